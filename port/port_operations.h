// What the application needs of the port layer. The Linux implementation lives beside this
// header; application tests give a fake.
#pragma once

#include <cstdint>
#include <string_view>

#include "port/port_table.h"
#include "protocol/port_channel.h"

namespace kiv {

class PortOperations : public PortChannel {
 public:
  // Resets and refills the table; returns the new count.
  virtual std::int32_t EnumeratePorts() = 0;
  // The entry for 0 <= index < count; nullptr for any other index.
  virtual const PortEntry* GetPortEntry(std::int32_t index) const = 0;
  // The handle stored in the entry (-1 when the open fails); -1, handle untouched, when
  // the vendor gate refuses.
  virtual int OpenPort(int index, std::string_view streamName) = 0;
  // Bytes read and discarded; 0 when none.
  virtual std::uint32_t DrainPort(int index) = 0;
  virtual void ClosePort(int index) = 0;
};

// Shown when a write is not taken within its time limit; the application supplies the
// notice (a modal box), the port layer only calls it. Returns when the user closed it.
class WriteTimeoutNotifier {
 public:
  virtual ~WriteTimeoutNotifier() = default;
  virtual void NotifyWriteTimeout() = 0;
};

}  // namespace kiv
