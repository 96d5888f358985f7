// How discovery learns of the platform's printer-class interfaces, one index at a time.
#pragma once

#include <cstdint>
#include <string_view>

namespace kiv {

struct InterfaceRecord {
  std::string_view interfacePath;  // valid until the next Interface() call
  std::uint8_t portNumber = 0;
  // Which device node the interface is reached through; only the backend reads it. It is
  // kept beside the table so that an open never has to derive a file name from the path.
  int node = -1;
  // The device's own serial, where the path holds it escaped or not at all; empty when the
  // path's instance field is all there is to know. Valid as interfacePath is.
  std::string_view serial;
  // For Unusable: why a machine's interface cannot be used; valid as interfacePath is.
  std::string_view problem;
};

enum class InterfaceLookup {
  Found,
  Skipped,      // this index cannot be taken or read; the walk goes on
  Unusable,     // its path is known but it cannot be used (problem says why); the walk goes on
  NoMoreItems,  // past the last interface
};

class InterfaceLister {
 public:
  virtual ~InterfaceLister() = default;
  // Takes the set of present interfaces. False when there is none; Error() is then empty
  // for a plain absence and says what is wrong otherwise.
  virtual bool OpenSet() = 0;
  virtual InterfaceLookup Interface(int index, InterfaceRecord& record) = 0;
  virtual void CloseSet() = 0;
  virtual std::string_view Error() const = 0;
};

}  // namespace kiv
