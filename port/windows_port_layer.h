// The port layer as the running tool uses it on Windows: SetupAPI discovery and overlapped
// transfers, with the write-timeout notice in an ownerless message box.
#pragma once

#include "port/port_layer.h"

namespace kiv {

// "Write to USB Timeout", MB_OK, no owner and the system's default caption.
class MessageBoxWriteTimeoutNotifier final : public WriteTimeoutNotifier {
 public:
  void NotifyWriteTimeout() override;
};

PortLayer MakeWindowsPortLayer(WriteTimeoutNotifier* notifier = nullptr);

}  // namespace kiv
