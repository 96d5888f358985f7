// Probing every port at once: each probe has a port layer and a link of its own, so a
// machine that answers late, or not at all, holds up only its own probe.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "app/machine_probe.h"
#include "port/port_layer.h"
#include "port/port_table.h"
#include "port/recorded_interface.h"
#include "protocol/command_exchange.h"

namespace kiv {

class ParallelProber final : public MachineProber {
 public:
  // A probe's own port layer over the lister it is given (MakeSystemPortLayer for the tool).
  using PortsMaker = std::function<std::unique_ptr<PortLayer>(std::unique_ptr<InterfaceLister>,
                                                              WriteTimeoutNotifier*)>;

  // table: the window's port layer, whose last listing names the ports probed. notifier:
  // told of each write that timed out, on the calling thread once every probe has ended.
  // sequence: what every probe's link draws its numbers from, the window's own link's too,
  // so that a machine never sees a number twice.
  ParallelProber(const PortLayer& table, const PortsMaker& makePorts,
                 WriteTimeoutNotifier* notifier, LinkSequence& sequence);
  // The running system's port layer for one probe.
  static std::unique_ptr<PortLayer> SystemPorts(std::unique_ptr<InterfaceLister> lister,
                                                WriteTimeoutNotifier* notifier);
  ~ParallelProber() override;
  ParallelProber(const ParallelProber&) = delete;
  ParallelProber& operator=(const ParallelProber&) = delete;

  void ProbePorts(std::span<const std::int32_t> ports, bool withName,
                  std::span<ProbeResult> results) override;

 private:
  struct Slot final : WriteTimeoutNotifier {
    Slot(const PortsMaker& makePorts, LinkSequence& sequence);
    void NotifyWriteTimeout() override { ++writeTimeouts; }
    void Run(bool withName, ProbeResult& result);

    RecordedInterface* interface = nullptr;  // owned by ports
    std::unique_ptr<PortLayer> ports;
    Link link;
    int writeTimeouts = 0;
  };

  const PortLayer& table_;
  WriteTimeoutNotifier* notifier_;
  std::array<std::unique_ptr<Slot>, PortTableSize> slots_;
};

}  // namespace kiv
