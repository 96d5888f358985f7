// The window as installed: tests/dist/installed_settings_test.sh copies this program into an
// install prefix's bin/ beside kivRtcUtil, so that the tool's own set-up (the real port layer,
// the settings lookup from the program's folder) runs there. It waits for the machine's clock,
// presses "Sync Time" when it can be pressed, and prints what the window showed:
//   sync: enabled|disabled
//   box: TEXT              each message box in order, its line ends as "\n"
// Exit 0 once the window was up and, when Sync Time was pressed, its box came; 1 otherwise.
#include <QApplication>
#include <cstdio>

#include "app/app_texts.h"
#include "app/control_ids.h"
#include "app/qt/time_sync_app.h"
#include "tests/app/support/recording_boxes.h"
#include "tests/app/support/ui_driver.h"
#include "tests/app/support/window_probe.h"

int main(int argc, char** argv) {
  using namespace kiv;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  test::RecordingBoxes boxes;
  TimeSyncApp app(boxes);
  bool ran = false;
  bool enabled = false;
  test::UiDriver::Run(
      [&] { app.InitInstance(); },
      [&](test::UiDriver& d) {
        if (!test::WaitForMachineClock(d, app)) return;
        enabled = d.Get([&] { return test::ControlEnabled(*app.Window(), SyncTimeButton); });
        const auto count = [&] { return boxes.Records().size(); };
        const std::size_t before = d.Get(count);
        if (enabled) {
          // The box is answered at once: the click returns when it closed.
          d.Do([&] { test::Click(*app.Window(), SyncTimeButton); });
          ran = d.WaitFor([&] { return count() > before; }, "the sync's box");
        } else {
          ran = true;
        }
        d.Do([&] { app.Window()->close(); });
      });
  std::printf("sync: %s\n", enabled ? "enabled" : "disabled");
  for (const test::RecordingBoxes::Record& record : boxes.Records())
    std::printf("box: %s\n", qPrintable(QString(record.text).replace('\n', QStringLiteral("\\n"))));
  return ran ? 0 : 1;
}
