#include <windows.h>

#include <memory>

#include "port/overlapped_transfer.h"
#include "port/setupapi_interface_lister.h"
#include "port/windows_port_layer.h"

namespace kiv {

void MessageBoxWriteTimeoutNotifier::NotifyWriteTimeout() {
  MessageBoxA(nullptr, "Write to USB Timeout", nullptr, MB_OK);
}

PortLayer MakeWindowsPortLayer(WriteTimeoutNotifier* notifier) {
  return PortLayer(std::make_unique<SetupApiInterfaceLister>(),
                   std::make_unique<OverlappedTransfer>(), notifier);
}

}  // namespace kiv
