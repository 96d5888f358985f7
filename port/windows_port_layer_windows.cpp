/*
 * Puts a port layer together from a lister, an overlapped transfer and a notifier: one factory
 * brings the SetupAPI lister, the other takes the caller's lister and a table capacity.
 */
#include <windows.h>

#include <memory>

#include "port/overlapped_transfer.h"
#include "port/setupapi_interface_lister.h"
#include "port/system_port_layer.h"
#include "port/windows_port_layer.h"

namespace kiv {

void MessageBoxWriteTimeoutNotifier::NotifyWriteTimeout() {
  // MessageBoxA returns only when the box is dismissed, so the calling thread waits here.
  MessageBoxA(nullptr, "Write to USB Timeout", nullptr, MB_OK);
}

PortLayer MakeWindowsPortLayer(WriteTimeoutNotifier* notifier) {
  return PortLayer(std::make_unique<SetupApiInterfaceLister>(),
                   std::make_unique<OverlappedTransfer>(), notifier);
}

std::unique_ptr<PortLayer> MakeSystemPortLayer(std::unique_ptr<InterfaceLister> lister,
                                               WriteTimeoutNotifier* notifier, int capacity) {
  return std::make_unique<PortLayer>(std::move(lister), std::make_unique<OverlappedTransfer>(),
                                     notifier, capacity);
}

}  // namespace kiv
