#include "app/qt/port_select_dialog.h"

#include <QColor>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>

#include "app/app_texts.h"
#include "app/control_ids.h"
#include "app/focus_frame.h"
#include "app/qt/accessibility.h"
#include "app/qt/dialog_fonts.h"
#include "app/qt/qt_catalog.h"
#include "ui_port_select_dialog.h"

namespace kiv {

namespace {

Rgb RgbOf(const QColor& c) {
  return {static_cast<std::uint8_t>(c.red()), static_cast<std::uint8_t>(c.green()),
          static_cast<std::uint8_t>(c.blue())};
}

}  // namespace

double Contrast(const QColor& a, const QColor& b) {
  return ContrastRatio(RgbOf(a), RgbOf(b));
}

// The style's own mark of the focused cell is a faint frame in the highlight's hue (1.5:1 on
// white, 1.26:1 on a marked row): the focused row gets the frame of focus_frame.h instead.
class FocusFrameDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem plain(option);
    plain.state &= ~QStyle::State_HasFocus;
    QStyledItemDelegate::paint(painter, plain, index);
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    if (view == nullptr || !view->hasFocus() || view->currentIndex().row() != index.row()) return;
    const bool selected = option.state & QStyle::State_Selected;
    const QColor background = option.palette.color(selected ? QPalette::Highlight : QPalette::Base);
    const Rgb frameRgb =
        FocusFrameColour(RgbOf(background), RgbOf(option.palette.color(QPalette::Text)),
                         RgbOf(option.palette.color(QPalette::HighlightedText)));
    const QColor frame(frameRgb.r, frameRgb.g, frameRgb.b);
    // Two pixels, along the row's outer edges only.
    const QRect r = option.rect;
    const int last = index.model()->columnCount(index.parent()) - 1;
    painter->save();
    painter->fillRect(QRect(r.left(), r.top(), r.width(), FocusFrameWidth), frame);
    painter->fillRect(QRect(r.left(), r.bottom() - FocusFrameWidth + 1, r.width(), FocusFrameWidth),
                      frame);
    if (index.column() == 0)
      painter->fillRect(QRect(r.left(), r.top(), FocusFrameWidth, r.height()), frame);
    if (index.column() == last)
      painter->fillRect(
          QRect(r.right() - FocusFrameWidth + 1, r.top(), FocusFrameWidth, r.height()), frame);
    painter->restore();
  }
};

void SetListCell(QTableWidget* list, int row, int column, const char* text) {
  auto* item = new QTableWidgetItem(QString::fromUtf8(text));
  item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  if (column == 0) {
    list->insertRow(row);
  } else if (row < 0 || row >= list->rowCount() || column >= list->columnCount()) {
    delete item;  // like the list control, a cell of a missing row is not set
    return;
  }
  list->setItem(row, column, item);
}

PortSelectDialog::PortSelectDialog(DeviceConnection& connection, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::PortSelectDialog>()), connection_(connection) {
  // Before the form makes its widgets, which may be asked for their interfaces at once.
  InstallAccessibility();
  ui_->setupUi(this);
  ApplyTemplateFont(*this);
  ApplyLanguageFont(*this);
  ApplyLanguageLayout(*this);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  connect(ui_->ctl2, &QPushButton::clicked, this, &QDialog::reject);
  connect(ui_->ctl1046, &QPushButton::clicked, this, &PortSelectDialog::OnSelect);
  // A double-click anywhere in the list, on a row or not, asks for the marked row.
  ui_->ctl1047->viewport()->installEventFilter(this);
  // Enter in the list chooses its row.
  ui_->ctl1047->installEventFilter(this);
  ui_->ctl1047->setItemDelegate(new FocusFrameDelegate(ui_->ctl1047));
  ui_->ctl1047->setAccessibleName(QString::fromStdString(ShownTexts().Translate(PortListName)));
  OnInitDialog();
}

PortSelectDialog::~PortSelectDialog() = default;

QTableWidget* PortSelectDialog::List() const {
  return ui_->ctl1047;
}

void PortSelectDialog::OnInitDialog() {
  connection_.BeginPortSelect();
  setWindowTitle(QString::fromStdString(connection_.PortSelectTitle(ShownTexts())));
  QTableWidget* list = List();
  list->setColumnCount(3);
  QStringList titles;
  for (const char* title : {PortColumnTitle, DevIdColumnTitle, DevNameColumnTitle})
    titles.append(QString::fromStdString(ShownTexts().Translate(title)));
  list->setHorizontalHeaderLabels(titles);
  for (int c = 0; c < 3; ++c)
    list->horizontalHeaderItem(c)->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  list->setColumnWidth(0, PortColumnWidth);
  list->setColumnWidth(1, DevIdColumnWidth);
  list->setColumnWidth(2, DevNameColumnWidth);
  list->horizontalHeader()->setStretchLastSection(false);
  list->horizontalHeader()->setHighlightSections(false);
  list->verticalHeader()->hide();
  list->verticalHeader()->setDefaultSectionSize(list->fontMetrics().height() + 4);
  // Full-row select and grid lines, nothing else.
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setShowGrid(true);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setWordWrap(false);
  list->setCornerButtonEnabled(false);
  connection_.FillPortSelectRows(*this);
  // The first row is marked and is the list's current row, so that the keys start from it.
  if (list->rowCount() > 0) list->setCurrentCell(0, 0);
  ui_->ctl2->setFocus();
}

void PortSelectDialog::SetListCell(int row, int column, const char* text) {
  // The kiv:: is needed: the bare name would find this member function, which takes no list.
  kiv::SetListCell(List(), row, column, text);
}

// Gives the row index counted from 0, or -1 when no row is selected.
int PortSelectDialog::SelectionMark() const {
  const QTableWidget* list = List();
  // Single selection: at most one row is selected.
  const QModelIndexList rows = list->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.first().row();
}

// The connection reads the mark through SelectionMark and keeps the result. If its current port is
// still negative afterwards, the dialog stays open for another choice.
void PortSelectDialog::TakeAndClose() {
  connection_.TakeMarkedPort(*this);
  if (connection_.CurrentPort() >= 0) accept();
}

void PortSelectDialog::OnSelect() {
  TakeAndClose();
}

void PortSelectDialog::OnListDoubleClick() {
  TakeAndClose();
}

bool PortSelectDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == List()->viewport() && event->type() == QEvent::MouseButtonDblClick) {
    // The first click of the pair has marked the row already.
    OnListDoubleClick();
    return true;
  }
  if (watched == List() && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      OnSelect();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace kiv
