// The port layer's machine monitor on the Qt event loop: its descriptor behind a
// QSocketNotifier, and a short settling time so that a burst of events gives one look.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <memory>
#include <string_view>

#include "app/window_seams.h"
#include "port/machine_monitor.h"

namespace kiv {

class QtMachineWatcher final : public QObject, public MachineWatcher {
  Q_OBJECT

 public:
  explicit QtMachineWatcher(std::unique_ptr<MachineMonitor> monitor);
  ~QtMachineWatcher() override;

  // Opens the monitor; what comes from now on is kept until Enable. False, with Error()
  // saying why, when the platform gives no way to watch.
  bool Start();
  // From here on MachinesChanged is emitted.
  void Enable();
  std::string_view Error() const { return monitor_->Error(); }

  void AskAgainSoon() override;

 signals:
  // A machine may have come.
  void MachinesChanged();

 private:
  void Take();

  std::unique_ptr<MachineMonitor> monitor_;
  std::unique_ptr<QSocketNotifier> notifier_;
  QTimer settle_;
};

}  // namespace kiv
