#include "cli/password.h"

#include <cstring>

#include "cli/private_file.h"
#include "settings/settings_file.h"

namespace kiv::cli {

namespace {

constexpr std::size_t PasswordFileMax = 4096;

PasswordResult Refused(std::string problem) {
  PasswordResult result;
  result.problem = std::move(problem);
  return result;
}

PasswordResult FileRefused(const std::string& path, const std::string& why) {
  return Refused("The password file " + path + " cannot be used: " + why + ".");
}

// The first line of a password file, refused when others than its owner and group may read
// it or when it is no regular file. missing: set when there is no such file.
PasswordResult ReadPasswordFile(const std::string& path, bool& missing) {
  char buffer[PasswordFileMax];
  const PrivateFileRead read = ReadPrivateFile(path, buffer);
  missing = read.missing;
  if (!read.problem.empty()) return FileRefused(path, read.problem);
  std::string_view text(buffer, read.length);
  text = text.substr(0, text.find('\n'));
  if (text.ends_with('\r')) text.remove_suffix(1);
  PasswordResult result;
  result.password = ClockSetPassword(text);
  std::memset(buffer, 0, sizeof buffer);
  if (!result.password.Usable()) return Refused(PasswordRefusedText);
  return result;
}

}  // namespace

PasswordResult LoadPassword(const std::vector<std::string>& passwordFiles) {
  for (std::size_t i = 0; i < passwordFiles.size(); ++i) {
    bool missing = false;
    PasswordResult result = ReadPasswordFile(passwordFiles[i], missing);
    if (!missing || i + 1 == passwordFiles.size()) return result;
  }
  ClockSetPasswordLookup lookup = LookUpClockSetPassword(UserSettingsPath(), ShippedSettingsPath());
  if (!lookup.problem.empty()) return Refused(std::move(lookup.problem));
  return {lookup.password, {}};
}

}  // namespace kiv::cli
