// Probing a port for a machine: open it, take what it holds, ask for the machine's ID (and
// name), close it again. The window's own port layer and link do it one port after another;
// a prober of several links does it for all the ports at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "port/port_operations.h"
#include "port/port_table.h"
#include "protocol/command_exchange.h"

namespace kiv {

// 20 characters and a terminator.
inline constexpr std::size_t DeviceTextSize = 21;
inline constexpr char PortStreamName[] = "pipe01";

struct ProbeResult {
  bool answered = false;  // a GetDevID reply that was not empty
  char id[DeviceTextSize]{};
  char name[DeviceTextSize]{};  // asked for only after an ID came
  // Why the port could not be opened, as a sentence with what to do; empty when it opened.
  std::string openFailure;
};

class MachineProber {
 public:
  virtual ~MachineProber() = default;
  // Probes ports[i] into results[i] (results holds as many); withName: GetDevName as well.
  // Returns when every probe has ended; every probed port is closed again.
  virtual void ProbePorts(std::span<const std::int32_t> ports, bool withName,
                          std::span<ProbeResult> results) = 0;
};

// A port as "Port Select" names it ("USB000"); a missing entry is port 0.
struct PortLabel {
  char text[sizeof "USB255"];
};
PortLabel PortLabelOf(const PortEntry* entry);

// One probe over any port layer and link; result.openFailure is left to the caller.
void ProbePort(PortOperations& ports, Link& link, std::int32_t index, bool withName,
               ProbeResult& result);

}  // namespace kiv
