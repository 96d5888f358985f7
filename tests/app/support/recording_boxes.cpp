/*
 * Shows real modal boxes and keeps a record of each. Show lists its stack-allocated box as open
 * only until its event loop ends, so IsOpen and CloseBox find it from steps delivered inside that
 * loop.
 */
#include "tests/app/support/recording_boxes.h"

#include <QTimer>
#include <algorithm>

namespace kiv::test {

void RecordingBoxes::Show(QWidget* owner, const QString& text, const QString& caption) {
  QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, owner);
  records_.push_back({text, caption, owner ? owner->objectName() : QString(), box.windowTitle()});
  open_.push_back(&box);
  if (onShow) onShow(text);
  // The timer fires once exec runs. Hold is looked up only here, so it must come first.
  if (!held_.contains(text)) QTimer::singleShot(0, &box, &QDialog::accept);
  box.exec();
  open_.erase(std::find(open_.begin(), open_.end(), &box));
}

bool RecordingBoxes::IsOpen(const QString& text) const {
  return std::any_of(open_.begin(), open_.end(), [&](const QMessageBox* box) {
    return box->text() == text && box->isVisible();
  });
}

bool RecordingBoxes::CloseBox(const QString& text) {
  for (QMessageBox* box : open_) {
    if (box->text() == text) {
      box->accept();
      return true;
    }
  }
  return false;
}

QStringList RecordingBoxes::Texts() const {
  QStringList texts;
  for (const Record& r : records_) texts.append(r.text);
  return texts;
}

}  // namespace kiv::test
