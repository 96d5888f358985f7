// kivRtcUtil: keeps a KIV machine's real-time clock in step with the PC's clock.
#include <QApplication>

#include "app/qt/message_boxes.h"
#include "app/qt/time_sync_app.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  kiv::MessageBoxes boxes;
  kiv::TimeSyncApp app(boxes);
  app.InitInstance();
  return 0;
}
