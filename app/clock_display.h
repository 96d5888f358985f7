// The running core of the main window: the four window timers that show the PC's and the
// machine's clocks in step with their second boundaries, "Sync Time", "Reset RTC", the
// machine's clock fault and its loss.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "app/device_connection.h"
#include "app/window_seams.h"
#include "drift/set_journal.h"
#include "protocol/clock_record.h"
#include "protocol/command_exchange.h"
#include "settings/clock_set_password.h"
#include "timing/clock_set_timing.h"

namespace kiv {

inline constexpr std::size_t DeviceTextFieldSize = 40;

// Told when the machine in use is lost.
class DeviceLossObserver {
 public:
  virtual ~DeviceLossObserver() = default;
  virtual void DeviceLost() = 0;
};

// Told of each set of the machine's clock: before it is planned (a sync) or sent (a reset),
// and how it went, so that the machine's drift knows where its clock jumped.
class ClockSetObserver {
 public:
  enum class Kind { Sync, Reset };
  using Outcome = drift::SetResult;
  virtual ~ClockSetObserver() = default;
  virtual void SetComing(Kind kind) = 0;
  // atWallUs: the PC's time (UTC microseconds) at which the machine was to take it; 0 when
  // nothing was sent.
  virtual void SetDone(Kind kind, Outcome outcome, std::int64_t atWallUs) = 0;
};

class ClockDisplay : public TimerSink {
 public:
  ClockDisplay(Link& link, DeviceConnection& connection, ClockSource& clock,
               const ClockSetPassword& password, WindowControls& window, WindowTimers& timers);
  ClockDisplay(const ClockDisplay&) = delete;
  // A set waits for its instant.
  bool SetPending() const { return stage_ == SyncStage::Planned; }
  const ClockSet& PendingSet() const { return set_; }
  ClockDisplay& operator=(const ClockDisplay&) = delete;

  // The end of the window's set-up: the machine's alignment only when connected.
  void StartTimers(bool connected);
  // A machine was connected later (plugged in, or back after a loss): its controls are
  // enabled again and its clock aligned afresh, as at start.
  void DeviceConnected();
  void SetLossObserver(DeviceLossObserver* observer) { lossObserver_ = observer; }
  void SetSetObserver(ClockSetObserver* observer) { setObserver_ = observer; }

  // Taken as the one set while a set is requested, planned or under way (until its box closes).
  void OnSyncTime();
  void OnResetRtc();
  bool OnTimer(int timerId) override;
  // The platform's notice that the PC's clock was set (Windows: WM_TIMECHANGE): its zone is
  // taken up afresh, field 1023 shows the time at once, the PC ticks align to the new second
  // boundary and a set planned is planned again.
  void PcClockChanged();
  // The platform's notice that the zone may have changed (Windows: WM_SETTINGCHANGE); every PC
  // tick looks as well. A change shows at once and a set planned is planned again.
  void PcZoneMayHaveChanged();

  // False when the password was refused: nothing is ever sealed then.
  bool SyncAllowed() const { return password_.Usable(); }

  bool SyncRequested() const { return stage_ == SyncStage::Requested; }
  // The set of the last press is planned or under way, or its box is open.
  bool SyncUnderWay() const { return stage_ == SyncStage::Planned || stage_ == SyncStage::Sending; }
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
  // A set planned that cannot go at its instant: planned again, or its error box.
  void PlanAgain();
  // The one-shot's tick: the checks, the short wait to the instant, the set and its box.
  void SendTick();
  // The sync's stage; the timers tick finely while a set is planned.
  enum class SyncStage { Idle, Requested, Planned, Sending };
  void EnterStage(SyncStage stage);
  // The PC's clocks as they read now (a coarse wall clock up to a grain behind), and read finely.
  PcInstant PcNow();
  PcInstant PcNowFine();
  PcClockGrains Grains() const;
  // Puts second t into field 1023 as local time.
  void ShowPcSecond(std::time_t t);
  // After a change of the PC's clock (changed), or when the local time of the second shown
  // changed with the zone: the time shows anew and a set planned is planned again.
  void FollowPcClock(bool changed);
  // A machine reading, its round trip noted for the set's lead.
  const ClockRecord* ReadClockTimed();
  // A reading now could hold the thread past the set's instant, or past the point where a
  // requested sync starts.
  bool ReadingWouldDelaySet() const;
  // One sealed SetRTCDirect of record; Taken only when the machine took it with status 0.
  // A machine is in use and the password can seal a record for it.
  bool Sendable() const { return connection_.CurrentPort() >= 0 && password_.Usable(); }
  ClockSetObserver::Outcome SendClock(const ClockRecord& record);
  // A sync that ends with its error box before anything went out.
  void SyncNotSent();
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
  SyncStage stage_ = SyncStage::Idle;
  int setPlans_ = 0;  // plans of this request
  char pcText_[ClockTextSize]{};
  ClockRecord pcShown_{};  // the local time field 1023 shows, as it was converted
  class Reader final : public PcClockReader {
   public:
    Reader(ClockSource& clock, WindowTimers& timers) : clock_(clock), timers_(timers) {}
    PcInstant ReadNow() override;

   private:
    ClockSource& clock_;
    WindowTimers& timers_;
  };
  Reader reader_{clock_, timers_};
  FineWall fineWall_;
  DeviceLossObserver* lossObserver_ = nullptr;
  ClockSetObserver* setObserver_ = nullptr;
  bool syncComing_ = false;  // the observer was told of the sync now under way
};

}  // namespace kiv
