// Message boxes for window tests: every box is a real modal QMessageBox, so the nested
// event loop runs as it does for the user; each is recorded, and answered at once unless
// its text is held open until the test closes it.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "app/qt/message_boxes.h"

namespace kiv::test {

class RecordingBoxes final : public MessageBoxes {
 public:
  struct Record {
    QString text;
    QString caption;     // null: the platform's default
    QString ownerName;   // objectName of the owner window, empty for an ownerless box
    QString shownTitle;  // the box's window title as it was shown
  };

  void Show(QWidget* owner, const QString& text, const QString& caption) override;

  // Boxes with this text stay open until CloseBox.
  void Hold(const QString& text) { held_.append(text); }
  bool IsOpen(const QString& text) const;
  // Closes the open box with this text; false when none is open.
  bool CloseBox(const QString& text);

  const std::vector<Record>& Records() const { return records_; }
  // Runs as each box is shown, before its event loop runs anything.
  std::function<void(const QString& text)> onShow;
  QStringList Texts() const;

 private:
  std::vector<Record> records_;
  std::vector<QMessageBox*> open_;
  QStringList held_;
};

}  // namespace kiv::test
