#include "app/qt/main_window.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QIcon>
#include <QLabel>

#include "app/control_ids.h"
#include "app/main_window_set_up.h"
#include "app/qt/about_box.h"
#include "app/qt/accessibility.h"
#include "app/qt/dialog_fonts.h"
#include "app/qt/qt_catalog.h"
#include "app/window_rules.h"
#include "ui_main_window.h"

namespace kiv {

QIcon AppIconImages() {
  QIcon icon;
  icon.addFile(QStringLiteral(":/icons/app_icon_32.png"), QSize(32, 32));
  icon.addFile(QStringLiteral(":/icons/app_icon_16.png"), QSize(16, 16));
  return icon;
}

QString LoadResourceString(int id) {
  const CatalogText* entry = CatalogTextWithId(static_cast<unsigned>(id));
  if (entry == nullptr) return {};
  const std::string_view text = ShownTexts().Text(*entry);
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

namespace {

QString Shown(const char* text) {
  return QString::fromStdString(ShownTexts().Translate(text));
}

}  // namespace

MainWindow::MainWindow(const MainWindowParts& parts, QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::MainWindow>()),
      boxes_(parts.boxes),
      link_(parts.link),
      connection_(parts.connection),
      passwordProblem_(parts.passwordProblem),
      timers_(*this),
      clocks_(parts.link, parts.connection, parts.clock, parts.password, *this, timers_) {
  // Before the form makes its widgets, which may be asked for their interfaces at once.
  InstallAccessibility();
  ui_->setupUi(this);
  ApplyTemplateFont(*this);
  ApplyLanguageFont(*this);
  ApplyLanguageLayout(*this);
  // A window of its own in the task bar, with a close box but no minimise or maximise box.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  std::size_t n = 0;
  for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    const QVariant id = child->property("controlId");
    if (!id.isValid() || n == controls_.size()) continue;
    controls_[n++] = {id.toInt(), child};
  }
  // Each clock field is read by the name of the label before it (a label's buddy).
  for (const FieldLabel& pair : FieldLabels)
    if (auto* label = qobject_cast<QLabel*>(Control(pair.label)))
      label->setBuddy(Control(pair.field));
  connect(ui_->ctl1017, &QAbstractButton::clicked, this, [this] { clocks_.OnResetRtc(); });
  connect(ui_->ctl1016, &QAbstractButton::clicked, this, [this] { clocks_.OnSyncTime(); });
}

MainWindow::~MainWindow() = default;

bool MainWindow::OnInitDialog() {
  // Linux window managers offer no system menu to extend; the window's own menu stands in.
  const QString about = LoadResourceString(AboutMenuString);
  // Without the string the menu stays empty, and contextMenuEvent then opens nothing.
  if (!about.isEmpty()) {
    systemMenu_.addSeparator();
    QAction* entry = systemMenu_.addAction(about);
    entry->setData(AboutCommand);
    connect(entry, &QAction::triggered, this,
            [this, entry] { OnSysCommand(entry->data().toUInt()); });
  }
  setWindowIcon(AppIconImages());
  SetUpMainWindow(*this, link_, connection_, clocks_, passwordProblem_);
  ui_->ctl1016->setFocus();
  return true;
}

void MainWindow::OnSysCommand(unsigned command) {
  if (!IsAboutCommand(command)) return;
  AboutBox about(this);
  about.exec();
}

void MainWindow::contextMenuEvent(QContextMenuEvent* event) {
  if (!systemMenu_.isEmpty()) systemMenu_.exec(event->globalPos());
}

// Unused slots hold id 0 and a null widget; the null test keeps a lookup of 0 from matching one of
// them. An unknown number gives nullptr, which callers have to expect.
QWidget* MainWindow::Control(int controlId) const {
  for (const ControlSlot& slot : controls_)
    if (slot.widget != nullptr && slot.id == controlId) return slot.widget;
  return nullptr;
}

void MainWindow::SetWindowTitle(const char* text) {
  setWindowTitle(Shown(text));
}

void MainWindow::SetDlgItemText(int controlId, const char* text) {
  QWidget* control = Control(controlId);
  const QString value = Shown(text);
  if (auto* label = qobject_cast<QLabel*>(control)) {
    label->setText(value);
    if (LabelOfField(controlId) != 0) {
      // A field's text is its description; its name stays its label's.
      QAccessibleEvent changed(label, QAccessible::DescriptionChanged);
      QAccessible::updateAccessibility(&changed);
    }
  } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
    button->setText(value);
  }
  emit TextShown(controlId, value);
}

void MainWindow::DisableControl(int controlId) {
  if (QWidget* control = Control(controlId)) control->setEnabled(false);
}

void MainWindow::EnableControl(int controlId) {
  if (QWidget* control = Control(controlId)) control->setEnabled(true);
}

void MainWindow::MessageBox(const char* text) {
  // UTF-8: a settings file's sentence names its path.
  boxes_.Show(this, Shown(text), QCoreApplication::applicationName());
}

bool MainWindow::OnTimer(int timerId) {
  return clocks_.OnTimer(timerId);
}

// QDialog's accept(), reject() and close box all end up here, so each way of closing stops the
// timers. KillAll also voids ticks already posted, so none reaches clocks_ after the window has
// closed.
void MainWindow::done(int result) {
  // The timers stop with the window.
  timers_.KillAll();
  QDialog::done(result);
}

}  // namespace kiv
