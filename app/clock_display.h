// The running core of the main window: the four window timers that show the PC's and the
// machine's clocks in step with their second boundaries, "Sync Time", "Reset RTC", the
// machine's clock fault and its loss.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "settings/clock_set_password.h"
#include "app/device_connection.h"
#include "app/window_seams.h"
#include "protocol/clock_record.h"
#include "protocol/command_exchange.h"
#include "timing/clock_set_timing.h"

namespace kiv {

inline constexpr std::size_t DeviceTextFieldSize = 40;

// Told when the machine in use is lost.
class DeviceLossObserver {
 public:
  virtual ~DeviceLossObserver() = default;
  virtual void DeviceLost() = 0;
};

class ClockDisplay : public TimerSink {
 public:
  ClockDisplay(Link& link, DeviceConnection& connection, ClockSource& clock,
               const ClockSetPassword& password, WindowControls& window, WindowTimers& timers);
  ClockDisplay(const ClockDisplay&) = delete;
  // A set waits for its instant.
  bool SetPending() const { return setPending_; }
  const ClockSet& PendingSet() const { return set_; }
  ClockDisplay& operator=(const ClockDisplay&) = delete;

  // The end of the window's set-up: the machine's alignment only when connected.
  void StartTimers(bool connected);
  // A machine was connected later (plugged in, or back after a loss): its controls are
  // enabled again and its clock aligned afresh, as at start.
  void DeviceConnected();
  void SetLossObserver(DeviceLossObserver* observer) { lossObserver_ = observer; }

  void OnSyncTime();
  void OnResetRtc();
  bool OnTimer(int timerId) override;

  // False when the password was refused: nothing is ever sealed then.
  bool SyncAllowed() const { return password_.Usable(); }

  bool SyncRequested() const { return SyncRequested_; }
  std::int32_t TickCount() const { return TickCount_; }
  std::time_t FirstPcSecond() const { return FirstPcSecond_; }
  std::time_t LastPcSecond() const { return LastPcSecond_; }
  bool FirstDeviceClockTaken() const { return FirstDeviceClockTaken_; }
  const ClockRecord& FirstDeviceClock() const { return FirstDeviceClock_; }
  const ClockRecord& LastDeviceClock() const { return LastDeviceClock_; }
  const char* LastDeviceText() const { return LastDeviceText_; }

 private:
  void PcAlignTick();
  void DeviceAlignTick();
  void PcTick();
  void DeviceTick();
  // A requested synchronisation is due at the tick of count c.
  bool SyncDue(std::int32_t c) const;
  // Plans the set of the PC's next second and sets the one-shot timer to wake it.
  void Synchronise();
  bool PlanSet();
  // The one-shot's tick: the checks, the short wait to the instant, the set and its box.
  void SendTick();
  PcInstant PcNow() const;
  // A machine reading, its round trip noted for the set's lead.
  const ClockRecord* ReadClockTimed();
  // A reading now could hold the thread past the set's instant, or past the point where a
  // requested sync starts.
  bool ReadingWouldDelaySet() const;
  // One sealed SetRTCDirect of record; true only when the machine took it with status 0.
  bool SendClock(const ClockRecord& record);
  // The machine's new second began as the set arrived: its ticks follow that boundary from
  // the next one on; no reading comes before the set's box.
  void RealignDeviceTicks();
  void ShowDeviceClock(const ClockRecord& reading);
  void LoseDevice();

  Link& link_;
  DeviceConnection& connection_;
  ClockSource& clock_;
  const ClockSetPassword& password_;
  WindowControls& window_;
  WindowTimers& timers_;

  bool SyncRequested_ = false;
  std::int32_t TickCount_ = 0;
  std::time_t FirstPcSecond_ = 0;
  std::time_t LastPcSecond_ = 0;
  bool FirstDeviceClockTaken_ = false;
  ClockRecord FirstDeviceClock_{};
  ClockRecord LastDeviceClock_{};
  char LastDeviceText_[DeviceTextFieldSize]{};
  bool deviceTicking_ = false;      // DeviceTickTimer runs
  bool realigning_ = false;         // its next tick is the first after a set
  bool showFirstReading_ = false;   // the next first alignment reading is shown
  std::int64_t secondBeganAt_ = 0;  // the timers' clock when LastPcSecond began
  ClockSet set_;
  RoundTrips trips_;
  bool setPending_ = false;  // planned, its one-shot timer set
  int setPlans_ = 0;         // plans of this request
  char pcText_[ClockTextSize]{};
  DeviceLossObserver* lossObserver_ = nullptr;
};

}  // namespace kiv
