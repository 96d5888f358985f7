// Window timers on the Qt event loop with the semantics the clock display relies on.
#pragma once

#include <QObject>
#include <QTimer>
#include <array>

#include "app/control_ids.h"
#include "app/window_seams.h"

namespace kiv {

// A QTimer is not delivered again while an earlier timeout of it is still inside a nested
// event loop (a modal box opened by the handler), so its own timeout only posts the tick.
// At most one posted tick waits per timer: a timer that came due while the thread was busy
// gives one tick, not a backlog. Precise timers keep their phase to the second boundary.
class QtWindowTimers final : public QObject, public WindowTimers {
 public:
  explicit QtWindowTimers(TimerSink& sink, QObject* parent = nullptr);

  void SetTimer(int timerId, unsigned milliseconds) override;
  void KillTimer(int timerId) override;
  // A precise single-shot QTimer, whole milliseconds: it fires up to a millisecond late, so
  // callers set it early and wait the rest.
  void SetOneShotAt(int timerId, std::int64_t dueUs) override;
  void WaitUntil(std::int64_t dueUs) override;
  void KillAll();

  bool IsRunning(int timerId) const;
  int Interval(int timerId) const;
  bool TickWaiting(int timerId) const;

 private:
  struct Slot {
    QTimer timer;
    bool tickWaiting = false;
    bool oneShot = false;
    unsigned generation = 0;  // ticks posted under an older one are void
  };
  Slot* Find(int timerId);
  const Slot* Find(int timerId) const;
  void TimedOut(int timerId);
  void Deliver(int timerId, unsigned generation);

  TimerSink& sink_;
  std::array<Slot, TimerIdLimit> slots_;
};

}  // namespace kiv
