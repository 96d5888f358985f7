// Interface paths as discovery records them, spelt out apart from the port layer's builder.
#pragma once

#include <string>

namespace kiv::testing {

// What ends every path: the printer interface class.
inline constexpr char PrinterGuid[] = "#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";

inline std::string PrinterPath(const std::string& vendor, const std::string& product,
                               const std::string& serial) {
  return "\\\\?\\usb#vid_" + vendor + "&pid_" + product + "#" + serial + PrinterGuid;
}

}  // namespace kiv::testing
