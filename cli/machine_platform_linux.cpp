/*
 * Supplies the Linux side of the platform seam: interfaces listed through sysfs, the system port
 * layer over a given lister, and device node paths. The lister and the node paths use the same
 * sysroot, so a redirected root applies to both.
 */
#include <memory>

#include "cli/machine_session.h"
#include "port/sysfs_interface_lister.h"
#include "port/sysroot.h"
#include "port/system_port_layer.h"

namespace kiv::cli {

namespace {

class LinuxPlatform final : public MachinePlatform {
 public:
  // The environment is read once, at construction; later changes to it have no effect on this
  // platform.
  LinuxPlatform() : sysroot_(Sysroot::FromEnvironment()) {}

  std::unique_ptr<InterfaceLister> MakeLister() override {
    return std::make_unique<SysfsInterfaceLister>(sysroot_);
  }

  std::unique_ptr<PortLayer> MakePorts(std::unique_ptr<InterfaceLister> lister,
                                       int capacity) override {
    return MakeSystemPortLayer(std::move(lister), nullptr, capacity);
  }

  // The lister names port N after lpN, and reaches it through dev/usb/lpN.
  std::string NodeOf(const PortEntry& entry) override {
    return sysroot_.PathOf("dev/usb/lp" + std::to_string(entry.portNumber));
  }

 private:
  Sysroot sysroot_;
};

}  // namespace

std::unique_ptr<MachinePlatform> MakeSystemPlatform() {
  return std::make_unique<LinuxPlatform>();
}

}  // namespace kiv::cli
