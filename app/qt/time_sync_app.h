// The application object: builds the tool's parts, runs the main window, and closes the
// port and the link lock when the window has closed.
#pragma once

#include <memory>
#include <string_view>

#include "app/device_connection.h"
#include "app/drift_set_recorder.h"
#include "app/parallel_prober.h"
#include "app/qt/main_window.h"
#include "app/qt/message_boxes.h"
#include "app/qt/qt_machine_watcher.h"
#include "app/window_seams.h"
#include "port/port_layer.h"
#include "protocol/clock_record.h"
#include "protocol/command_exchange.h"
#include "settings/clock_set_password.h"
#include "settings/settings_file.h"

namespace kiv {

class TimeSyncApp final : public OwnerlessMessageBox,
                          public PortSelectRunner,
                          public WriteTimeoutNotifier,
                          public DiscoveryErrors {
 public:
  // The tool: the Linux port layer (under KIV_RTC_SYSROOT when set) and the user's setting.
  explicit TimeSyncApp(MessageBoxes& boxes);
  // Another port layer and password. discovery: nullptr when the port layer reports none.
  TimeSyncApp(MessageBoxes& boxes, PortOperations& ports, const ClockSetPassword& password,
              const DiscoveryErrors* discovery = nullptr);
  ~TimeSyncApp() override;
  TimeSyncApp(const TimeSyncApp&) = delete;
  TimeSyncApp& operator=(const TimeSyncApp&) = delete;

  // Runs the main window modally, then closes the port and the link lock; false, as the
  // tool ends when its window has closed.
  bool InitInstance();

  // A box with the caption "Warning" is also said on stderr.
  void ShowOwnerless(const char* text, const char* caption) override;
  void RunPortSelect() override;
  void NotifyWriteTimeout() override;
  std::string_view DiscoveryError() const override;
  std::int32_t MachinesBeyondTable() const override;

  // A second start asked for the window: it comes to the front (the box or dialog open in
  // it first).
  void RaiseWindow();

  const Link& GetLink() const { return link_; }
  const DeviceConnection& Connection() const { return connection_; }
  // The window while InitInstance runs it; nullptr before and after.
  MainWindow* Window() const { return window_; }

 private:
  MessageBoxes& boxes_;
  std::unique_ptr<PortLayer> ownPorts_;
  std::unique_ptr<ParallelProber> prober_;     // over the tool's own port layer only
  std::unique_ptr<QtMachineWatcher> watcher_;  // the tool's own port layer only
  PortOperations& ports_;
  const DiscoveryErrors* discovery_;
  Link link_;
  SystemClock clock_;
  ClockSetPasswordLookup setting_;
  DeviceConnection connection_;
  // The tool's own port layer only: it tells the machines' serials.
  std::unique_ptr<DriftSetRecorder> recorder_;
  MainWindow* window_ = nullptr;
};

}  // namespace kiv
