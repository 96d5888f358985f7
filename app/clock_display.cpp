#include "app/clock_display.h"

#include <cstring>
#include <utility>

#include "app/app_texts.h"
#include "app/control_ids.h"

namespace kiv {

namespace {
constexpr unsigned ShownClockFlags = ClockTextDate | ClockTextTime;
// What shows the machine in use, besides the two buttons that set its clock.
constexpr int MachineFields[] = {FwTimeLabel, DeviceClockField, DiffTimeLabel, SpareField};
}  // namespace

ClockDisplay::ClockDisplay(Link& link, DeviceConnection& connection, ClockSource& clock,
                           const ClockSetPassword& password, WindowControls& window,
                           WindowTimers& timers)
    : link_(link),
      connection_(connection),
      clock_(clock),
      password_(password),
      window_(window),
      timers_(timers) {}

void ClockDisplay::StartTimers(bool connected) {
  if (connected) timers_.SetTimer(DeviceAlignTimer, DeviceAlignPeriod);
  timers_.SetTimer(PcAlignTimer, PcAlignPeriod);
}

void ClockDisplay::DeviceConnected() {
  // The old machine's ticks and readings say nothing of this one.
  timers_.KillTimer(DeviceTickTimer);
  timers_.KillTimer(DeviceAlignTimer);
  deviceTicking_ = false;
  FirstDeviceClockTaken_ = false;
  FirstDeviceClock_ = {};
  LastDeviceClock_ = {};
  LastDeviceText_[0] = '\0';
  // A machine taken up while the window runs shows its clock at once, not only after a
  // second of alignment.
  showFirstReading_ = true;
  for (int id : MachineFields) window_.EnableControl(id);
  // A refused password keeps them disabled for the run.
  if (SyncAllowed()) {
    window_.EnableControl(SyncTimeButton);
    window_.EnableControl(ResetRtcButton);
  }
  timers_.SetTimer(DeviceAlignTimer, DeviceAlignPeriod);
}

void ClockDisplay::OnSyncTime() {
  // Presses before the set, and while it goes out and its box is open, are the one set.
  if (stage_ == SyncStage::Idle) EnterStage(SyncStage::Requested);
}

void ClockDisplay::EnterStage(SyncStage stage) {
  stage_ = stage;
  timers_.HoldFineTicks(stage == SyncStage::Planned);
}

void ClockDisplay::PcClockChanged() {
  clock_.FollowZone();
  // The ticks keep their phase to the old second boundary: aligned afresh, as at start.
  fineWall_.Forget();
  timers_.KillTimer(PcTickTimer);
  FirstPcSecond_ = 0;
  TickCount_ = 0;
  timers_.SetTimer(PcAlignTimer, PcAlignPeriod);
  FollowPcClock(true);
}

void ClockDisplay::PcZoneMayHaveChanged() {
  clock_.FollowZone();
  FollowPcClock(false);
}

void ClockDisplay::OnResetRtc() {
  using Set = ClockSetObserver;
  const bool sendable = Sendable();
  if (sendable && setObserver_ != nullptr) setObserver_->SetComing(Set::Kind::Reset);
  const std::int64_t at = clock_.WallMicroseconds();
  const Set::Outcome outcome = SendClock(ResetRecord);
  if (sendable && setObserver_ != nullptr)
    setObserver_->SetDone(Set::Kind::Reset, outcome, outcome == Set::Outcome::NotSent ? 0 : at);
  window_.MessageBox(outcome == Set::Outcome::Taken ? ResetRtcOkText : ResetRtcErrorText);
}

bool ClockDisplay::OnTimer(int timerId) {
  switch (timerId) {
    case PcAlignTimer:
      PcAlignTick();
      return true;
    case DeviceAlignTimer:
      DeviceAlignTick();
      return true;
    case PcTickTimer:
      PcTick();
      return true;
    case SyncSendTimer:
      SendTick();
      return true;
    case DeviceTickTimer:
      if (realigning_) {
        realigning_ = false;
        timers_.SetTimer(DeviceTickTimer, TickPeriod);
      }
      DeviceTick();
      return true;
    default:
      return false;
  }
}

void ClockDisplay::PcAlignTick() {
  if (FirstPcSecond_ == 0) FirstPcSecond_ = clock_.Time();
  if (clock_.Time() == FirstPcSecond_) return;
  timers_.KillTimer(PcAlignTimer);
  timers_.SetTimer(PcTickTimer, TickPeriod);
}

void ClockDisplay::DeviceAlignTick() {
  // A tick run from a notice inside an exchange would fail on the lock and read as a loss.
  if (connection_.CurrentPort() < 0 || link_.ExchangeInProgress() || ReadingWouldDelaySet()) return;
  if (!FirstDeviceClockTaken_) {
    FirstDeviceClockTaken_ = true;
    const ClockRecord* first = ReadClockTimed();
    if (first == nullptr) {
      timers_.KillTimer(DeviceAlignTimer);
      LoseDevice();
      return;
    }
    FirstDeviceClock_ = *first;
    if (showFirstReading_ && first->weekday != ClockFaultWeekday) ShowDeviceClock(*first);
    showFirstReading_ = false;
  }
  const ClockRecord* reading = ReadClockTimed();
  if (reading == nullptr) {
    timers_.KillTimer(DeviceAlignTimer);
    LoseDevice();
    return;
  }
  if (*reading == FirstDeviceClock_) return;
  timers_.KillTimer(DeviceAlignTimer);
  timers_.SetTimer(DeviceTickTimer, TickPeriod);
  deviceTicking_ = true;
}

void ClockDisplay::PcTick() {
  // No platform tells every change of the zone (Linux tells none): each tick looks.
  PcZoneMayHaveChanged();
  const std::int32_t c = TickCount_;
  TickCount_ = c + 1;
  if (stage_ == SyncStage::Requested && SyncDue(c)) {
    // Inside a notice of a running exchange the request waits for a later tick.
    if (!link_.ExchangeInProgress()) Synchronise();
  }
  const std::time_t t = clock_.Time();
  if (t == LastPcSecond_) return;
  TickCount_ = 0;
  ShowPcSecond(t);
}

void ClockDisplay::ShowPcSecond(std::time_t t) {
  LastPcSecond_ = t;
  // The second began a little before the tick that sees it, more so when a slow machine
  // held the thread.
  secondBeganAt_ = timers_.NowMilliseconds() - clock_.MillisecondOfSecond();
  std::tm local{};
  if (!clock_.LocalTime(t, local)) return;
  pcShown_ = ClockRecord{};
  ClockFromLocalTime(pcShown_, local);
  window_.SetDlgItemText(PcClockField, FormatClock(pcShown_, ShownClockFlags, pcText_));
}

void ClockDisplay::FollowPcClock(bool changed) {
  if (LastPcSecond_ == 0) return;  // nothing shown yet, nothing planned
  std::tm local{};
  if (!changed && clock_.LocalTime(LastPcSecond_, local)) {
    ClockRecord record{};
    ClockFromLocalTime(record, local);
    changed = !(record == pcShown_);
  }
  if (!changed) return;
  ShowPcSecond(clock_.Time());
  // The record planned holds the old local time, or a second of the old clock.
  if (stage_ == SyncStage::Planned) {
    setPlans_ = 0;
    PlanAgain();
  }
}

bool ClockDisplay::SyncDue(std::int32_t c) const {
  if (c == SyncTickCount) return true;
  // Each machine reading holds the thread for its reply time; with a slow machine fewer
  // than seven ticks fit into a second and the seventh never comes. The first tick at or
  // after its point in the second, 0.7 s, then stands in for it, even one that sees the
  // next second begin.
  return c < SyncTickCount && LastPcSecond_ != 0 &&
         timers_.NowMilliseconds() - secondBeganAt_ >=
             (SyncTickCount + 1) * std::int64_t{TickPeriod};
}

void ClockDisplay::Synchronise() {
  setPlans_ = 0;
  // Before the set is planned: the record of what is coming takes its time.
  const bool sendable = Sendable();
  if (sendable && !syncComing_ && setObserver_ != nullptr) {
    setObserver_->SetComing(ClockSetObserver::Kind::Sync);
    syncComing_ = true;
  }
  // No machine in use, or a refused password: nothing is sealed.
  if (!sendable || !PlanSet()) {
    SyncNotSent();
    EnterStage(SyncStage::Sending);
    window_.MessageBox(TimeSyncErrorText);
    EnterStage(SyncStage::Idle);
  }
}

void ClockDisplay::SyncNotSent() {
  if (syncComing_ && setObserver_ != nullptr)
    setObserver_->SetDone(ClockSetObserver::Kind::Sync, ClockSetObserver::Outcome::NotSent, 0);
  syncComing_ = false;
}

bool ClockDisplay::PlanSet() {
  if (++setPlans_ > SetPlanAttempts) return false;
  set_.UseGrains(Grains());
  if (set_.Plan(PcNowFine(), trips_.LeadUs(), clock_, password_.Key()) != ClockSet::Planned::Ready)
    return false;
  EnterStage(SyncStage::Planned);
  timers_.SetOneShotAt(SyncSendTimer, set_.WakeAtSteadyUs());
  return true;
}

void ClockDisplay::PlanAgain() {
  // The record follows a step, or goes out at the next second: never a second off.
  if (PlanSet()) return;
  timers_.KillTimer(SyncSendTimer);
  SyncNotSent();
  EnterStage(SyncStage::Sending);
  window_.MessageBox(TimeSyncErrorText);
  EnterStage(SyncStage::Idle);
}

void ClockDisplay::SendTick() {
  if (stage_ != SyncStage::Planned) return;
  if (link_.ExchangeInProgress()) {
    // Inside a notice of a running exchange: the request waits for a later tick, as it would
    // have had it come due there.
    EnterStage(SyncStage::Requested);
    return;
  }
  switch (set_.CheckAt(PcNow())) {
    case ClockSet::Check::OnTime:
      break;
    case ClockSet::Check::Early:
      timers_.SetOneShotAt(SyncSendTimer, set_.WakeAtSteadyUs());
      return;
    case ClockSet::Check::Stepped:
    case ClockSet::Check::Late:
      PlanAgain();
      return;
  }
  timers_.WaitUntil(set_.SendAtSteadyUs());
  // A step during the wait, or a wait that overslept (this PC was busy), would set the machine
  // off or late.
  if (set_.CheckAt(PcNow()) != ClockSet::Check::OnTime) {
    PlanAgain();
    return;
  }
  EnterStage(SyncStage::Sending);
  using Set = ClockSetObserver;
  Set::Outcome outcome = Set::Outcome::NotSent;
  if (connection_.CurrentPort() >= 0) {
    std::uint32_t status = 0;
    const bool answered = set_.Send(link_, status) == 1;
    outcome = !answered     ? Set::Outcome::Unanswered
              : status == 0 ? Set::Outcome::Taken
                            : Set::Outcome::Refused;
    if (outcome == Set::Outcome::Taken) RealignDeviceTicks();
  }
  if (syncComing_ && setObserver_ != nullptr)
    setObserver_->SetDone(Set::Kind::Sync, outcome,
                          outcome == Set::Outcome::NotSent ? 0 : set_.TargetWallUs());
  syncComing_ = false;
  window_.MessageBox(outcome == Set::Outcome::Taken ? TimeSyncOkText : TimeSyncErrorText);
  EnterStage(SyncStage::Idle);
}

PcInstant ClockDisplay::Reader::ReadNow() {
  PcInstant now;
  now.steadyUs = timers_.NowMicroseconds();
  now.wallUs = clock_.WallMicroseconds();
  return now;
}

PcInstant ClockDisplay::PcNow() {
  return reader_.ReadNow();
}

PcInstant ClockDisplay::PcNowFine() {
  return fineWall_.Now(reader_, clock_.WallGrainUs());
}

PcClockGrains ClockDisplay::Grains() const {
  return {clock_.WallGrainUs(), timers_.OneShotGrainUs()};
}

const ClockRecord* ClockDisplay::ReadClockTimed() {
  const std::int64_t sent = timers_.NowMicroseconds();
  const ClockRecord* reading = link_.ReadClock();
  if (reading != nullptr) trips_.Note(timers_.NowMicroseconds() - sent);
  return reading;
}

bool ClockDisplay::ReadingWouldDelaySet() const {
  const std::int64_t busyUntil = timers_.NowMicroseconds() + trips_.SlowestUs() + SetWakeLeadUs;
  if (stage_ == SyncStage::Planned) return busyUntil >= set_.WakeAtSteadyUs();
  // A requested sync starts at its point of the PC's second (0.7 s); with a slow machine a
  // reading still running then would hold the starting tick past the time the set needs.
  return stage_ == SyncStage::Requested && LastPcSecond_ != 0 &&
         busyUntil >= (secondBeganAt_ + (SyncTickCount + 1) * std::int64_t{TickPeriod}) * 1000;
}

ClockSetObserver::Outcome ClockDisplay::SendClock(const ClockRecord& record) {
  using Outcome = ClockSetObserver::Outcome;
  // No machine in use: the link may still name a port that never answered or was lost.
  if (!Sendable()) return Outcome::NotSent;
  std::uint32_t status = 0;
  if (link_.SendSealed(SetRTCDirect, password_.Key(), {record.Bytes(), ClockRecordSize}, status) !=
      1)
    return Outcome::Unanswered;
  if (status != 0) return Outcome::Refused;
  RealignDeviceTicks();
  return Outcome::Taken;
}

void ClockDisplay::RealignDeviceTicks() {
  // Left at their old phase, the ticks could fall just before each new second and show every
  // second up to a tick period late. While aligning there is nothing to move.
  // The first tick comes at once, yet from the timer: the set's box opens before it, as
  // no tick runs between an exchange and its box. That tick shows the second the set began
  // and puts the timer back to its period.
  if (!deviceTicking_) return;
  timers_.SetTimer(DeviceTickTimer, RealignTickDelay);
  realigning_ = true;
}

void ClockDisplay::DeviceTick() {
  if (connection_.CurrentPort() < 0 || link_.ExchangeInProgress() || ReadingWouldDelaySet()) return;
  const ClockRecord* read = ReadClockTimed();
  if (read == nullptr) {
    LoseDevice();
    return;
  }
  const ClockRecord reading = *read;
  if (reading.weekday == ClockFaultWeekday) {
    if (std::strcmp(LastDeviceText_, RtcTimerErrorText) == 0) return;
    window_.DisableControl(SyncTimeButton);
    window_.DisableControl(ResetRtcButton);
    window_.SetDlgItemText(DeviceClockField, RtcTimerErrorText);
    std::strcpy(LastDeviceText_, RtcTimerErrorText);
    return;
  }
  if (reading == LastDeviceClock_) return;
  ShowDeviceClock(reading);
}

void ClockDisplay::ShowDeviceClock(const ClockRecord& reading) {
  LastDeviceClock_ = reading;
  FormatClock(reading, ShownClockFlags, LastDeviceText_);
  window_.SetDlgItemText(DeviceClockField, LastDeviceText_);
}

void ClockDisplay::LoseDevice() {
  connection_.CloseCurrentPort();
  connection_.ForgetDeviceId();
  window_.SetDlgItemText(DeviceClockField, "");
  window_.SetDlgItemText(SpareField, "");
  window_.DisableControl(SyncTimeButton);
  window_.DisableControl(ResetRtcButton);
  for (int id : MachineFields) window_.DisableControl(id);
  if (lossObserver_ != nullptr) lossObserver_->DeviceLost();
}

}  // namespace kiv
