// The port layer as the running tool uses it on Linux: sysfs and dev/usb under a sysroot.
#pragma once

#include "port/port_layer.h"
#include "port/sysroot.h"

namespace kiv {

// For the tool: MakeLinuxPortLayer(Sysroot::FromEnvironment(), &notifier).
PortLayer MakeLinuxPortLayer(const Sysroot& sysroot, WriteTimeoutNotifier* notifier = nullptr);

}  // namespace kiv
