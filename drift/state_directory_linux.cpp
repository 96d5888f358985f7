#include <sys/timex.h>

#include <cstdlib>
#include <string_view>

#include "drift/state_store.h"

namespace kiv::drift {

std::string DefaultStateDirectory(std::string& why) {
  // systemd lists several directories with colons; the unit asks for one.
  if (const char* units = std::getenv("STATE_DIRECTORY"); units != nullptr && units[0] == '/') {
    const std::string_view list = units;
    return std::string(list.substr(0, list.find(':')));
  }
  // The XDG rule: a relative XDG_STATE_HOME is to be ignored.
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && xdg[0] == '/')
    return std::string(xdg) + "/kivrtc";
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
    return std::string(home) + "/.local/state/kivrtc";
  why = "no state directory: give --state-dir, or set XDG_STATE_HOME or HOME";
  return {};
}

PcClockState PcClockSyncState() {
  timex query{};
  const int state = ::adjtimex(&query);
  if (state < 0) return PcClockState::Unknown;
  return state == TIME_ERROR ? PcClockState::Unsynchronised : PcClockState::Synchronised;
}

}  // namespace kiv::drift
