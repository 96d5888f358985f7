// The application object of the Windows build: the one port layer, link, clock and
// connection; runs the main window modally and closes the port and the link lock after it.
#pragma once

#include <memory>
#include <string_view>

#include "app/device_connection.h"
#include "app/drift_set_recorder.h"
#include "app/parallel_prober.h"
#include "app/window_seams.h"
#include "port/port_layer.h"
#include "protocol/clock_record.h"
#include "protocol/command_exchange.h"
#include "settings/settings_file.h"

namespace kiv {

class Win32TimeSyncApp final : public OwnerlessMessageBox,
                               public PortSelectRunner,
                               public WriteTimeoutNotifier,
                               public DiscoveryErrors {
 public:
  Win32TimeSyncApp();
  ~Win32TimeSyncApp() override;
  Win32TimeSyncApp(const Win32TimeSyncApp&) = delete;
  Win32TimeSyncApp& operator=(const Win32TimeSyncApp&) = delete;

  // False, as the tool ends when its window has closed.
  bool InitInstance();
  // 0, or 1 when the main window could not be made (said on stderr and in a box).
  int ExitCode() const { return exitCode_; }

  void ShowOwnerless(const char* text, const char* caption) override;
  void RunPortSelect() override;
  void NotifyWriteTimeout() override;
  std::string_view DiscoveryError() const override;
  std::int32_t MachinesBeyondTable() const override;

 private:
  void ReportNoWindow(unsigned long error);
  // A line on stderr, after the application's name.
  void SayOnStderr(const std::string& line) const;

  char appName_[64]{};
  int exitCode_ = 0;
  std::unique_ptr<PortLayer> ports_;
  ParallelProber prober_;
  Link link_;
  SystemClock clock_;
  ClockSetPasswordLookup setting_;
  DeviceConnection connection_;
  DriftSetRecorder recorder_;
};

// The program file's base name without its extension: the application name.
void ProgramBaseName(char* name, std::size_t size);

}  // namespace kiv
