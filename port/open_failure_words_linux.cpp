#include <cerrno>
#include <cstring>

#include "port/open_failure_words.h"

namespace kiv {

OpenFailureWords WordsForOpenFailure(int error, NodeRole role) {
  const bool gadget = role == NodeRole::GadgetNode;
  switch (error) {
    case EACCES:
    case EPERM:
      return {"no permission to open it",
              gadget ? "Run kiv-rtc-sim as root, or give your user read and write access to the "
                       "gadget's node."
                     : "Install the udev rule 60-kiv-rtc.rules from dist/ in /etc/udev/rules.d/ "
                       "and plug the machine in again, or add your user to group lp and log in "
                       "again."};
    case EBUSY:
      return {"it is in use",
              gadget ? "Another program holds the gadget's node; end it first."
                     : "Another program holds the port: the window kivRtcUtil, another kivrtc (a "
                       "script, the hourly sync or the metrics timer) or a printing system such as "
                       "CUPS. Close that program or wait for it to end; if CUPS set the machine up "
                       "as a printer, remove that printer and plug the machine in again."};
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return {gadget ? "there is no such gadget node" : "the machine is gone",
              gadget ? "Load the printer gadget (g_printer, or a printer function in configfs) "
                       "first."
                     : "It was unplugged while the tool looked at it."};
    default:
      return {std::strerror(error), ""};
  }
}

}  // namespace kiv
