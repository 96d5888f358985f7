// Shows the tool's modal message boxes. Tests derive from it to record and answer them.
#pragma once

#include <QString>

class QWidget;

namespace kiv {

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // A modal box with an OK button; returns when it has been closed. owner nullptr: a box
  // without an owner window. A null caption leaves the caption to the platform.
  virtual void Show(QWidget* owner, const QString& text, const QString& caption);
};

}  // namespace kiv
