#include "app/qt/qt_machine_watcher.h"

namespace kiv {

QtMachineWatcher::QtMachineWatcher(std::unique_ptr<MachineMonitor> monitor)
    : monitor_(std::move(monitor)) {
  settle_.setSingleShot(true);
  settle_.setInterval(MachineSettleMilliseconds);
  connect(&settle_, &QTimer::timeout, this, &QtMachineWatcher::MachinesChanged);
}

QtMachineWatcher::~QtMachineWatcher() = default;

bool QtMachineWatcher::Start() {
  if (!monitor_->Start()) return false;
  notifier_ = std::make_unique<QSocketNotifier>(monitor_->Descriptor(), QSocketNotifier::Read);
  notifier_->setEnabled(false);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &QtMachineWatcher::Take);
  return true;
}

void QtMachineWatcher::Enable() {
  if (notifier_ == nullptr) return;
  notifier_->setEnabled(true);
  // What came while the window set itself up.
  Take();
}

void QtMachineWatcher::Take() {
  // Drained even when nothing in it concerns a machine, or the notifier would fire again.
  if (monitor_->TakeEvents()) settle_.start();
}

void QtMachineWatcher::AskAgainSoon() {
  settle_.start();
}

}  // namespace kiv
