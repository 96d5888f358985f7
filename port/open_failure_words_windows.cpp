#include <windows.h>

#include <cerrno>
#include <cstring>

#include "platform/wide_text.h"
#include "port/open_failure_words.h"

namespace kiv {

namespace {

// The system's own sentence for a Windows error, with its number.
std::string SystemMessage(unsigned long code) {
  const std::string message = SystemErrorText(code);
  if (message.empty()) return "Windows error " + std::to_string(code);
  return message + " (Windows error " + std::to_string(code) + ")";
}

}  // namespace

OpenFailureWords WordsForOpenFailure(int error, NodeRole) {
  if (error >= WindowsOpenErrorBase) return {SystemMessage(error - WindowsOpenErrorBase), ""};
  switch (error) {
    case EACCES:
    case EPERM:
      return {"access to it is denied",
              "Windows does not let this user account open the port. Log on as a user who may use "
              "the machine, or ask an administrator to give your account access to it."};
    case EBUSY:
      return {"it is in use",
              "Another program holds the port: the window kivRtcUtil, another kivrtc.exe, "
              "kivrtc-agent or the print spooler. Close that program or wait for it to end; if "
              "Windows set the machine up as a printer, remove that printer (Settings, Printers "
              "& scanners) or stop the Print Spooler service (services.msc), then plug the "
              "machine in again."};
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return {"the machine is gone", "It was unplugged while the tool looked at it."};
    default:
      return {std::strerror(error), ""};
  }
}

}  // namespace kiv
