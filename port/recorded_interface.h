// One interface as an earlier listing recorded it, listed again without asking the system:
// a port layer of its own can then open that machine and nothing else.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "port/interface_lister.h"

namespace kiv {

class RecordedInterface final : public InterfaceLister {
 public:
  RecordedInterface() = default;
  RecordedInterface(std::string_view interfacePath, std::uint8_t portNumber, int node,
                    std::string_view serial = {}) {
    Record(interfacePath, portNumber, node, serial);
  }

  // What the next listing gives; its buffers are kept, so a recording of a path that fits
  // them allocates nothing.
  void Record(std::string_view interfacePath, std::uint8_t portNumber, int node,
              std::string_view serial = {});

  bool OpenSet() override { return !path_.empty(); }
  InterfaceLookup Interface(int index, InterfaceRecord& record) override;
  void CloseSet() override {}
  std::string_view Error() const override { return {}; }

 private:
  std::string path_;
  std::string serial_;
  std::uint8_t portNumber_ = 0;
  int node_ = -1;
};

}  // namespace kiv
