// A failed open of a device node in words: what stands in the way and what the user can do
// about it. The tool's boxes and stderr lines and kiv-rtc-sim's gadget mode say the same.
#pragma once

#include <string>
#include <string_view>

namespace kiv {

enum class NodeRole {
  MachinePort,  // dev/usb/lpN of a machine, opened by the tool
  GadgetNode,   // the printer gadget's node, opened by kiv-rtc-sim
};

// An open error that has no errno: this plus the system's own error number (Windows: the
// Win32 error of CreateFile), said in the system's words.
inline constexpr int WindowsOpenErrorBase = 0x40000000;

// One or two sentences naming node; empty for error 0. The causes and remedies are the
// platform's (open_failure_words_*.cpp).
std::string DescribeOpenFailure(std::string_view node, int error, NodeRole role);

}  // namespace kiv
