// Finding a window's controls by their numeric ids, as the forms give them.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QString>
#include <QTableWidget>
#include <QWidget>
#include <string>
#include <vector>

#include "app/control_ids.h"
#include "app/qt/time_sync_app.h"
#include "tests/app/support/ui_driver.h"

namespace kiv::test {

inline QWidget* FindControl(const QWidget& root, int id) {
  for (QWidget* child : root.findChildren<QWidget*>()) {
    const QVariant value = child->property("controlId");
    if (value.isValid() && value.toInt() == id) return child;
  }
  return nullptr;
}

inline QString ControlText(const QWidget& root, int id) {
  QWidget* control = FindControl(root, id);
  if (auto* label = qobject_cast<QLabel*>(control)) return label->text();
  if (auto* button = qobject_cast<QAbstractButton*>(control)) return button->text();
  return QStringLiteral("<no control %1>").arg(id);
}

inline bool ControlEnabled(const QWidget& root, int id) {
  QWidget* control = FindControl(root, id);
  return control != nullptr && control->isEnabled();
}

inline void Click(const QWidget& root, int id) {
  if (auto* button = qobject_cast<QAbstractButton*>(FindControl(root, id))) button->click();
}

using ListRows = std::vector<std::vector<std::string>>;

// Every cell of a report list, row by row.
inline ListRows RowsOf(const QTableWidget& list) {
  ListRows rows;
  for (int row = 0; row < list.rowCount(); ++row) {
    rows.emplace_back();
    for (int column = 0; column < list.columnCount(); ++column) {
      const QTableWidgetItem* item = list.item(row, column);
      rows.back().push_back(item != nullptr ? item->text().toStdString() : "<no item>");
    }
  }
  return rows;
}

// What "Port Select" lists for the simulated machines 1 and 2 on lp0 and lp1.
inline const ListRows TwoSimulatedMachineRows = {{"USB000", "KIV-RTC-SIM-1", "Simulated RTC 1"},
                                                 {"USB001", "KIV-RTC-SIM-2", "Simulated RTC 2"}};

// The visible top-level window of class T, nullptr when there is none.
template <class T>
T* VisibleWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* window = qobject_cast<T*>(widget); window && window->isVisible()) return window;
  return nullptr;
}

// Waits until the tool's main window is up and shown.
inline bool WaitForWindow(UiDriver& d, const TimeSyncApp& app) {
  return d.WaitFor([&] { return app.Window() != nullptr && app.Window()->isVisible(); },
                   "the main window");
}

// Waits until the main window is up and shows the machine's clock.
inline bool WaitForMachineClock(UiDriver& d, const TimeSyncApp& app) {
  return WaitForWindow(d, app) &&
         d.WaitFor([&] { return !ControlText(*app.Window(), DeviceClockField).isEmpty(); },
                   "the machine's clock");
}

}  // namespace kiv::test
