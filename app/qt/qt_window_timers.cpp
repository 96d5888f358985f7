/*
 * Turns QTimer timeouts into ticks for a TimerSink in two steps: TimedOut posts a queued call, and
 * Deliver later decides whether that tick still counts. Each slot's generation rises whenever its
 * timer is set or killed, so a tick posted earlier is recognised as stale. All of this relies on
 * the thread's event loop running.
 */
#include "app/qt/qt_window_timers.h"

#include <QThread>

namespace kiv {

QtWindowTimers::QtWindowTimers(TimerSink& sink, QObject* parent) : QObject(parent), sink_(sink) {
  for (int id = 0; id < TimerIdLimit; ++id) {
    QTimer& timer = slots_[static_cast<std::size_t>(id)].timer;
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, this, [this, id] { TimedOut(id); });
  }
}

QtWindowTimers::Slot* QtWindowTimers::Find(int timerId) {
  if (timerId < 0 || timerId >= TimerIdLimit) return nullptr;
  return &slots_[static_cast<std::size_t>(timerId)];
}

const QtWindowTimers::Slot* QtWindowTimers::Find(int timerId) const {
  return const_cast<QtWindowTimers*>(this)->Find(timerId);
}

// Setting a running timer starts its interval afresh. A tick posted under generation 4 finds 5 in
// Deliver and is dropped, and clearing tickWaiting lets the new run post its own.
void QtWindowTimers::SetTimer(int timerId, unsigned milliseconds) {
  Slot* slot = Find(timerId);
  if (slot == nullptr) return;
  ++slot->generation;
  slot->tickWaiting = false;
  slot->oneShot = false;
  slot->timer.setSingleShot(false);
  slot->timer.start(static_cast<int>(milliseconds));
}

// The due time must be on the clock of NowMicroseconds(). Whole milliseconds are cut, not rounded:
// 2,500 microseconds ahead starts a 2 ms timer, and a time already past starts one of 0 ms.
void QtWindowTimers::SetOneShotAt(int timerId, std::int64_t dueUs) {
  Slot* slot = Find(timerId);
  if (slot == nullptr) return;
  ++slot->generation;
  slot->tickWaiting = false;
  slot->oneShot = true;
  slot->timer.setSingleShot(true);
  const std::int64_t left = dueUs - NowMicroseconds();
  slot->timer.start(static_cast<int>(left > 0 ? left / 1000 : 0));
}

// Blocks the thread, so no event is handled meanwhile. With 3,400 microseconds left it sleeps
// 2,400 and spins through the rest; a past due time returns at once.
void QtWindowTimers::WaitUntil(std::int64_t dueUs) {
  const std::int64_t left = dueUs - NowMicroseconds();
  // Sleeps all but the last millisecond, which a sleep could overshoot.
  if (left > 1000) QThread::usleep(static_cast<unsigned long>(left - 1000));
  while (NowMicroseconds() < dueUs) {
  }
}

void QtWindowTimers::KillTimer(int timerId) {
  Slot* slot = Find(timerId);
  if (slot == nullptr) return;
  slot->timer.stop();
  slot->oneShot = false;
  ++slot->generation;
  slot->tickWaiting = false;
}

void QtWindowTimers::KillAll() {
  for (int id = 0; id < TimerIdLimit; ++id) KillTimer(id);
}

bool QtWindowTimers::IsRunning(int timerId) const {
  const Slot* slot = Find(timerId);
  return slot != nullptr && slot->timer.isActive();
}

// Gives -1 for a stopped timer as well as for an id out of range.
int QtWindowTimers::Interval(int timerId) const {
  const Slot* slot = Find(timerId);
  return slot != nullptr && slot->timer.isActive() ? slot->timer.interval() : -1;
}

bool QtWindowTimers::TickWaiting(int timerId) const {
  const Slot* slot = Find(timerId);
  return slot != nullptr && slot->tickWaiting;
}

// Only the constructor's connections call this, with ids in range, so Find cannot give nullptr
// here.
void QtWindowTimers::TimedOut(int timerId) {
  Slot& slot = *Find(timerId);
  if (slot.tickWaiting) return;
  slot.tickWaiting = true;
  QMetaObject::invokeMethod(
      this, [this, timerId, generation = slot.generation] { Deliver(timerId, generation); },
      Qt::QueuedConnection);
}

void QtWindowTimers::Deliver(int timerId, unsigned generation) {
  Slot& slot = *Find(timerId);
  if (generation != slot.generation) return;
  // Cleared before the handler runs: a box it opens must not hold back the next tick.
  slot.tickWaiting = false;
  // A single-shot QTimer is no longer active once it has fired, so the isActive test below would
  // drop its tick. The flag is cleared before the handler, which may arm the same timer again.
  if (slot.oneShot) {
    slot.oneShot = false;
    sink_.OnTimer(timerId);
    return;
  }
  if (slot.timer.isActive()) sink_.OnTimer(timerId);
}

}  // namespace kiv
