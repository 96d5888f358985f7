/*
 * Puts a PortLayer together from a lister and a DeviceNodeBackend, both of which the layer then
 * owns. MakeLinuxPortLayer gives the two the same sysroot, so a listed node is opened in the tree
 * it was found in.
 */
#include <memory>

#include "port/device_node_backend.h"
#include "port/linux_port_layer.h"
#include "port/sysfs_interface_lister.h"
#include "port/system_port_layer.h"

namespace kiv {

PortLayer MakeLinuxPortLayer(const Sysroot& sysroot, WriteTimeoutNotifier* notifier) {
  return PortLayer(std::make_unique<SysfsInterfaceLister>(sysroot),
                   std::make_unique<DeviceNodeBackend>(sysroot), notifier);
}

std::unique_ptr<PortLayer> MakeSystemPortLayer(std::unique_ptr<InterfaceLister> lister,
                                               WriteTimeoutNotifier* notifier, int capacity) {
  // The lister is the caller's; the backend's root comes from the environment.
  return std::make_unique<PortLayer>(
      std::move(lister), std::make_unique<DeviceNodeBackend>(Sysroot::FromEnvironment()), notifier,
      capacity);
}

}  // namespace kiv
