#include <memory>

#include "port/device_node_backend.h"
#include "port/linux_port_layer.h"
#include "port/sysfs_interface_lister.h"

namespace kiv {

PortLayer MakeLinuxPortLayer(const Sysroot& sysroot, WriteTimeoutNotifier* notifier) {
  return PortLayer(std::make_unique<SysfsInterfaceLister>(sysroot),
                   std::make_unique<DeviceNodeBackend>(sysroot), notifier);
}

}  // namespace kiv
