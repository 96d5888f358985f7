#include "app/win32/win32_api.h"
#include "app/win32/win32_app_settings.h"

namespace kiv {

// Interim until the shared settings lookup is merged: the variable, then the default.
ClockSetPassword LoadClockSetPassword() {
  char value[ClockSetPasswordMax + 2]{};
  SetLastError(0);
  const DWORD n = GetEnvironmentVariableA(ClockSetPasswordVariable, value, sizeof value);
  if (n > 0 && n < sizeof value) return ClockSetPassword({value, n});
  if (n >= sizeof value) return ClockSetPassword();  // too long: refused
  if (GetLastError() != ERROR_ENVVAR_NOT_FOUND) return ClockSetPassword("");
  return ClockSetPassword("8065ztbn");
}

}  // namespace kiv
