#include <memory>

#include "cli/machine_session.h"
#include "port/overlapped_transfer.h"
#include "port/setupapi_interface_lister.h"

namespace kiv::cli {

namespace {

class WindowsPlatform final : public MachinePlatform {
 public:
  std::unique_ptr<InterfaceLister> MakeLister() override {
    return std::make_unique<SetupApiInterfaceLister>();
  }

  // No notifier: a write that times out is this machine's error, never a box to click away.
  // A port waking from selective suspend is given its moment (nothing waits on this thread).
  std::unique_ptr<PortLayer> MakePorts(std::unique_ptr<InterfaceLister> lister,
                                       int capacity) override {
    return std::make_unique<PortLayer>(
        std::move(lister),
        std::make_unique<OverlappedTransfer>(OverlappedCalls{},
                                             OverlappedTransfer::NotReady::RetriedOnce),
        nullptr, capacity);
  }

  // A machine is reached through its interface path; there is no device node to name.
  std::string NodeOf(const PortEntry&) override { return {}; }
};

}  // namespace

std::unique_ptr<MachinePlatform> MakeSystemPlatform() {
  return std::make_unique<WindowsPlatform>();
}

}  // namespace kiv::cli
