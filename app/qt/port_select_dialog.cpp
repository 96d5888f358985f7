#include "app/qt/port_select_dialog.h"

#include <QEvent>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>

#include "app/app_texts.h"
#include "app/control_ids.h"
#include "app/qt/dialog_fonts.h"
#include "app/qt/qt_catalog.h"
#include "ui_port_select_dialog.h"

namespace kiv {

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
  ui_->ctl2->setFocus();
}

void PortSelectDialog::SetListCell(int row, int column, const char* text) {
  kiv::SetListCell(List(), row, column, text);
}

int PortSelectDialog::SelectionMark() const {
  const QTableWidget* list = List();
  // Single selection: at most one row is selected.
  const QModelIndexList rows = list->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.first().row();
}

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
  return QDialog::eventFilter(watched, event);
}

}  // namespace kiv
