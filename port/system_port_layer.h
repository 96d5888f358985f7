// The running system's port layer over a lister of the caller's: device nodes (under
// KIV_RTC_SYSROOT when it is set) on Linux, overlapped transfers on Windows.
#pragma once

#include <memory>

#include "port/interface_lister.h"
#include "port/port_layer.h"

namespace kiv {

// capacity: the entries of its port table.
std::unique_ptr<PortLayer> MakeSystemPortLayer(std::unique_ptr<InterfaceLister> lister,
                                               WriteTimeoutNotifier* notifier, int capacity);

}  // namespace kiv
