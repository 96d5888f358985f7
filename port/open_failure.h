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

// One or two sentences naming node; empty for error 0.
std::string DescribeOpenFailure(std::string_view node, int error, NodeRole role);

}  // namespace kiv
