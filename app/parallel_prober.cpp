#include "app/parallel_prober.h"

#include <system_error>
#include <thread>

#include "port/open_failure.h"
#include "port/system_port_layer.h"

namespace kiv {

namespace {

std::unique_ptr<PortLayer> MakeSlotPorts(const ParallelProber::PortsMaker& makePorts,
                                         RecordedInterface*& interface,
                                         WriteTimeoutNotifier* notifier) {
  auto lister = std::make_unique<RecordedInterface>();
  // The raw pointer is taken before ownership moves on; through it the slot is pointed at another
  // port for each probe.
  interface = lister.get();
  return makePorts(std::move(lister), notifier);
}

// The device node as the user knows it; where the system has none to show (Windows), the
// port as "Port Select" names it.
std::string PortName(const PortLayer& ports, int index) {
  std::string node = ports.NodeName(index);
  if (!node.empty()) return node;
  return PortLabelOf(ports.GetPortEntry(index)).text;
}

}  // namespace

ParallelProber::Slot::Slot(const PortsMaker& makePorts, LinkSequence& sequence)
    : ports(MakeSlotPorts(makePorts, interface, this)), link(*ports, sequence) {}

void ParallelProber::Slot::Run(bool withName, ProbeResult& result) {
  writeTimeouts = 0;
  // The recorded interface is the slot's entry 0.
  if (ports->EnumeratePorts() != 1) {
    // Clears the whole result, so a reused one cannot show an earlier answer or failure.
    result = ProbeResult{};
    return;
  }
  ProbePort(*ports, link, 0, withName, result);
  const int error = ports->OpenError(0);
  result.openFailure = error != 0
                           ? DescribeOpenFailure(PortName(*ports, 0), error, NodeRole::MachinePort)
                           : std::string();
}

std::unique_ptr<PortLayer> ParallelProber::SystemPorts(std::unique_ptr<InterfaceLister> lister,
                                                       WriteTimeoutNotifier* notifier) {
  return MakeSystemPortLayer(std::move(lister), notifier, 1);
}

ParallelProber::ParallelProber(const PortLayer& table, const PortsMaker& makePorts,
                               WriteTimeoutNotifier* notifier, LinkSequence& sequence)
    : table_(table), notifier_(notifier) {
  for (auto& slot : slots_) slot = std::make_unique<Slot>(makePorts, sequence);
}

ParallelProber::~ParallelProber() {
  for (auto& slot : slots_) slot->link.CloseLinkLock();
}

void ParallelProber::ProbePorts(std::span<const std::int32_t> ports, bool withName,
                                std::span<ProbeResult> results) {
  // Results past the number of slots are left untouched.
  const std::size_t n = std::min(ports.size(), slots_.size());
  for (std::size_t i = 0; i < n; ++i) {
    Slot& slot = *slots_[i];
    const PortEntry* entry = table_.GetPortEntry(ports[i]);
    if (entry == nullptr) {
      slot.interface->Record({}, 0, -1);
      continue;
    }
    slot.interface->Record(entry->interfacePath, entry->portNumber, table_.Node(ports[i]),
                           table_.Serial(ports[i]));
  }
  // The first probe runs here; each other on a thread of its own, or here when no thread
  // can be had.
  std::array<std::thread, PortTableSize> threads;
  // All slots are recorded before the first thread starts. Each probe then uses its own slot and
  // results[i], so these need no lock.
  for (std::size_t i = 1; i < n; ++i) {
    try {
      threads[i] =
          std::thread([this, i, withName, &results] { slots_[i]->Run(withName, results[i]); });
    } catch (const std::system_error&) {
      slots_[i]->Run(withName, results[i]);
    }
  }
  if (n > 0) slots_[0]->Run(withName, results[0]);
  // An entry whose thread could not start is not joinable, and joining it would throw.
  for (std::size_t i = 1; i < n; ++i)
    if (threads[i].joinable()) threads[i].join();
  if (notifier_ == nullptr) return;
  // Read after the joins, when the counts are final: slots with 2 and 1 timeouts give three
  // notices.
  for (std::size_t i = 0; i < n; ++i)
    for (int k = 0; k < slots_[i]->writeTimeouts; ++k) notifier_->NotifyWriteTimeout();
}

}  // namespace kiv
