// Finding a window's controls by their numeric ids, as the forms give them.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QString>
#include <QWidget>

#include "app/time_sync_app.h"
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

}  // namespace kiv::test
