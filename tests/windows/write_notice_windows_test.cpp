// The real write-timeout notice: a stalled write through the Windows port layer shows an
// ownerless "Write to USB Timeout" box and returns once it is closed. Needs a display
// (ctest runs it under scripts/with-xvfb.sh).
#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>

#include "port/windows_port_layer.h"
#include "tests/windows/sim_process_windows.h"

namespace kiv {
namespace {

struct SeenBox {
  std::string text;
  std::string caption;
  bool owned = false;
};

// Waits for a message box of this process, notes what it says and presses its OK.
void CloseBoxWhenShown(SeenBox& seen, std::atomic<bool>& done) {
  while (!done) {
    HWND box = FindWindowA("#32770", nullptr);
    char text[128] = {};
    // The box is found as soon as it is made; its text comes with it once it is shown.
    if (box != nullptr && IsWindowVisible(box) &&
        GetDlgItemTextA(box, 0xFFFF, text, sizeof text) > 0) {
      char caption[64] = {};
      GetWindowTextA(box, caption, sizeof caption);
      seen = {text, caption, GetWindow(box, GW_OWNER) != nullptr};
      PostMessageA(box, WM_COMMAND, IDOK, 0);
      return;
    }
    Sleep(10);
  }
}

TEST(WriteNoticeTest, AStalledWriteShowsTheOwnerlessNoticeAndReturnsWhenItIsClosed) {
  test::WindowsSim sim;
  ASSERT_TRUE(sim.Start({"--fault", "1:stop-reading"})) << sim.Output();
  MessageBoxWriteTimeoutNotifier notifier;
  PortLayer ports = MakeWindowsPortLayer(&notifier);
  ASSERT_EQ(ports.EnumeratePorts(), 1);
  ASSERT_GE(ports.OpenPort(0, DataStreamName), 0);

  SeenBox seen;
  std::atomic<bool> done{false};
  std::thread closer(CloseBoxWhenShown, std::ref(seen), std::ref(done));
  const std::array<std::uint8_t, 21> request{};
  bool stalled = false;
  for (int k = 0; k < 2000 && !stalled; ++k) {
    std::uint32_t count = request.size();
    stalled = ports.WritePort(0, request.data(), count) == 0;
    if (stalled) {
      EXPECT_EQ(count, 0u);
    }
  }
  done = true;
  closer.join();
  ASSERT_TRUE(stalled);
  EXPECT_EQ(seen.text, "Write to USB Timeout");
  EXPECT_FALSE(seen.owned);
  // The system's default caption (Wine's and Windows' is "Error").
  EXPECT_EQ(seen.caption, "Error");
}

}  // namespace
}  // namespace kiv
