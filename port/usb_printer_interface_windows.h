// Windows: the device interface class of USB printer-class devices, as a GUID (the path form
// is PrinterInterfaceClass in interface_path.h). Discovery walks it; the window watches it.
#pragma once

#include <windows.h>

namespace kiv {

inline constexpr GUID UsbPrinterInterface = {
    0x28d78fad, 0x5a12, 0x11d1, {0xae, 0x5b, 0x00, 0x00, 0xf8, 0x03, 0xa8, 0xc2}};

}  // namespace kiv
