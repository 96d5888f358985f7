/*
 * Builds a PortLayer from two stubs, so the front end can run with no machine to find: the lister
 * has no entries and the backend refuses to open or use a port.
 */
#include <cerrno>
#include <memory>

#include "app/win32/interim_port_layer.h"

namespace kiv {

namespace {

class NoInterfaces final : public InterfaceLister {
 public:
  bool OpenSet() override { return false; }
  InterfaceLookup Interface(int, InterfaceRecord&) override { return InterfaceLookup::NoMoreItems; }
  void CloseSet() override {}
  // Empty, so finding nothing is not reported as a failure.
  std::string_view Error() const override { return {}; }
};

// Failures are returned as negative errno values.
class NoNodes final : public PortBackend {
 public:
  int Open(int) override { return -ENODEV; }
  std::int64_t Read(int, std::uint8_t*, std::uint32_t) override { return -ENODEV; }
  std::int64_t Write(int, const std::uint8_t*, std::uint32_t) override { return -ENODEV; }
  int Poll(int, unsigned, int) override { return -ENODEV; }
  void Close(int) override {}
};

}  // namespace

PortLayer MakeWindowsPortLayer(WriteTimeoutNotifier* notifier) {
  return PortLayer(std::make_unique<NoInterfaces>(), std::make_unique<NoNodes>(), notifier);
}

}  // namespace kiv
