#include "cli/password.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/app_texts.h"
#include "app/settings_file.h"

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

}  // namespace

PasswordResult ReadPasswordFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return FileRefused(path, std::strerror(errno));
  struct stat status {};
  char buffer[PasswordFileMax];
  ssize_t n = -1;
  std::string problem;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    problem = "it is no regular file";
  } else if ((status.st_mode & S_IRWXO) != 0) {
    problem = "other users may read it (make it mode 600)";
  } else if (static_cast<std::size_t>(status.st_size) > PasswordFileMax) {
    problem = "it is too large";
  } else {
    n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) problem = std::strerror(errno);
  }
  ::close(fd);
  if (!problem.empty()) return FileRefused(path, problem);
  std::string_view text(buffer, static_cast<std::size_t>(n));
  text = text.substr(0, text.find('\n'));
  if (text.ends_with('\r')) text.remove_suffix(1);
  PasswordResult result;
  result.password = ClockSetPassword(text);
  std::memset(buffer, 0, sizeof buffer);
  if (!result.password.Usable()) return Refused("it must be ASCII text of at most 20 characters");
  return result;
}

PasswordResult LoadPassword(const std::optional<std::string>& passwordFile) {
  if (passwordFile) return ReadPasswordFile(*passwordFile);
  ClockSetPasswordLookup lookup = LookUpClockSetPassword(UserSettingsPath());
  if (!lookup.problem.empty()) return Refused(std::move(lookup.problem));
  return {lookup.password, {}};
}

}  // namespace kiv::cli
