#include <windows.h>

#include <cerrno>
#include <cstring>

#include "platform/wide_text.h"
#include "port/open_failure_words.h"

namespace kiv {

namespace {

// The system's own sentence for a Windows error, without its closing full stop.
std::string SystemMessage(unsigned long code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = Utf8FromWide({text, n});
  LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.'))
    message.pop_back();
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
