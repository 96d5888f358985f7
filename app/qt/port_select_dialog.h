// The "Port Select" dialog: one row per answering machine, chosen with "Select" or a
// double-click.
#pragma once

#include <QDialog>
#include <memory>

#include "app/device_connection.h"
#include "app/qt/message_boxes.h"
#include "app/window_seams.h"

class QColor;
class QTableWidget;

namespace Ui {
class PortSelectDialog;
}

namespace kiv {

// The contrast ratio of two colours as WCAG 2 measures it, 1 to 21.
double Contrast(const QColor& a, const QColor& b);

// Column 0 inserts a new row at row; other columns set a cell of an existing row.
void SetListCell(QTableWidget* list, int row, int column, const char* text);

class PortSelectDialog final : public QDialog, public PortSelectList {
  Q_OBJECT

 public:
  PortSelectDialog(DeviceConnection& connection, QWidget* parent = nullptr);
  ~PortSelectDialog() override;

  void SetListCell(int row, int column, const char* text) override;
  int SelectionMark() const override;

  QTableWidget* List() const;
  void OnSelect();
  void OnListDoubleClick();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OnInitDialog();
  void TakeAndClose();

  std::unique_ptr<Ui::PortSelectDialog> ui_;
  DeviceConnection& connection_;
};

}  // namespace kiv
