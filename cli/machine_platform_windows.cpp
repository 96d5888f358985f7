#include <memory>

#include "cli/machine_session.h"
#include "port/windows_port_layer.h"

namespace kiv::cli {

namespace {

class WindowsPlatform final : public MachinePlatform {
 public:
  // No notifier: a write that times out is this machine's error, never a box to click away.
  std::unique_ptr<PortLayer> MakePorts() override {
    return std::unique_ptr<PortLayer>(new PortLayer(MakeWindowsPortLayer()));
  }

  // A machine is reached through its interface path; there is no device node to name.
  std::string NodeOf(const PortEntry&) override { return {}; }
};

}  // namespace

std::unique_ptr<MachinePlatform> MakeSystemPlatform() {
  return std::make_unique<WindowsPlatform>();
}

}  // namespace kiv::cli
