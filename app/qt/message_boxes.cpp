/*
 * Runs a nested event loop until the box closes, so timers and queued calls continue meanwhile.
 */
#include "app/qt/message_boxes.h"

#include <QMessageBox>

namespace kiv {

void MessageBoxes::Show(QWidget* owner, const QString& text, const QString& caption) {
  QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, owner);
  box.exec();
}

}  // namespace kiv
