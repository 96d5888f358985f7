// Interim, until the Windows port layer is merged: a port layer that lists no machines.
#pragma once

#include "port/port_layer.h"

namespace kiv {

PortLayer MakeWindowsPortLayer(WriteTimeoutNotifier* notifier);

}  // namespace kiv
