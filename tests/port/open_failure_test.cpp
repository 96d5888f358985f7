// Failed opens in words, as the tool's boxes and kiv-rtc-sim's gadget mode say them.
#include "port/open_failure.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace kiv {
namespace {

TEST(OpenFailureTest, NamesTheNodeTheCauseAndTheRemedy) {
  const struct {
    int error;
    NodeRole role;
    const char* text;
  } rows[] = {
      {EACCES, NodeRole::MachinePort,
       "Cannot open /dev/usb/lp0: no permission to open it. Install the udev rule "
       "60-kiv-rtc.rules from dist/ in /etc/udev/rules.d/ and plug the machine in again, or add "
       "your user to group lp and log in again."},
      {EBUSY, NodeRole::MachinePort,
       "Cannot open /dev/usb/lp0: it is in use. Another program holds the port: the window "
       "kivRtcUtil, another kivrtc (a script, the hourly sync or the metrics timer) or a "
       "printing system such as CUPS. Close that program or wait for it to end; if CUPS set the "
       "machine up as a printer, remove that printer and plug the machine in again."},
      {ENODEV, NodeRole::MachinePort,
       "Cannot open /dev/usb/lp0: the machine is gone. It was unplugged while the tool looked "
       "at it."},
      {EACCES, NodeRole::GadgetNode,
       "Cannot open /dev/usb/lp0: no permission to open it. Run kiv-rtc-sim as root, or give "
       "your user read and write access to the gadget's node."},
      {EBUSY, NodeRole::GadgetNode,
       "Cannot open /dev/usb/lp0: it is in use. Another program holds the gadget's node; end it "
       "first."},
      {ENOENT, NodeRole::GadgetNode,
       "Cannot open /dev/usb/lp0: there is no such gadget node. Load the printer gadget "
       "(g_printer, or a printer function in configfs) first."},
      {ECONNREFUSED, NodeRole::MachinePort, "Cannot open /dev/usb/lp0: Connection refused."},
  };
  for (const auto& row : rows)
    EXPECT_EQ(DescribeOpenFailure("/dev/usb/lp0", row.error, row.role), row.text) << row.error;
  // EPERM reads as EACCES, ENXIO as ENODEV: the user can do the same about them.
  EXPECT_EQ(DescribeOpenFailure("n", EPERM, NodeRole::MachinePort),
            DescribeOpenFailure("n", EACCES, NodeRole::MachinePort));
  EXPECT_EQ(DescribeOpenFailure("n", ENXIO, NodeRole::MachinePort),
            DescribeOpenFailure("n", ENODEV, NodeRole::MachinePort));
  EXPECT_EQ(DescribeOpenFailure("n", 0, NodeRole::MachinePort), "");
}

}  // namespace
}  // namespace kiv
