#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "settings/settings_file.h"

namespace kiv {

namespace {

std::string Because(const char* what, int error) {
  return std::string(what) + " (" + std::strerror(error) + ")";
}

// Fills file.text, or file.problem with why not.
void ReadOpenedFile(int fd, SettingsFileText& file) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    file.problem = Because("it cannot be read", errno);
  } else if (S_ISDIR(status.st_mode)) {
    file.problem = "it is a directory";
  } else if (!S_ISREG(status.st_mode)) {
    file.problem = "it is not a regular file";
  } else if (static_cast<std::uint64_t>(status.st_size) > SettingsFileMax) {
    file.problem = "it is larger than 64 KiB";
  }
  if (!file.problem.empty()) return;
  // One byte more than allowed shows a file that grew since fstat.
  file.text.resize(SettingsFileMax + 1);
  std::size_t got = 0;
  while (got < file.text.size()) {
    const ssize_t n = ::read(fd, file.text.data() + got, file.text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      file.problem = Because("it cannot be read", errno);
      got = 0;
      break;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > SettingsFileMax) {
    file.problem = "it is larger than 64 KiB";
    got = 0;
  }
  file.text.resize(got);
}

}  // namespace

std::string UserSettingsPath() {
  std::string base;
  // Only an absolute XDG_CONFIG_HOME counts; a relative one is to be ignored.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
      const passwd* user = ::getpwuid(::getuid());
      home = user != nullptr ? user->pw_dir : "";
    }
    base = std::string(home) + "/.config";
  }
  return base + "/kivRtcUtil/kivRtcUtil.conf";
}

std::string ShippedSettingsPath() {
  // The program's own file, links resolved: a link to it elsewhere finds its installation.
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof self || self[0] != '/') return {};
  std::string path(self, static_cast<std::size_t>(n));
  path.resize(path.rfind('/'));
  // Each "../" of the way from the programs' folder to the data's is a folder up, so that
  // the path the messages name reads as the installed file's.
  std::string_view way = KIV_SHIPPED_SETTINGS_FROM_BINDIR;
  while (!way.empty()) {
    const std::string_view part = way.substr(0, way.find('/'));
    way.remove_prefix(std::min(way.size(), part.size() + 1));
    if (part == "..") {
      const std::size_t up = path.rfind('/');
      path.resize(up == std::string::npos ? 0 : up);
    } else if (!part.empty() && part != ".") {
      path.append("/").append(part);
    }
  }
  return path + "/" + ShippedSettingsName;
}

SettingsFileText ReadSettingsFile(const std::string& path) {
  SettingsFileText file;
  // Non-blocking, so that a FIFO in the file's place cannot hold the start-up.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return file;
    file.exists = true;
    file.problem = Because("it cannot be opened", errno);
    return file;
  }
  file.exists = true;
  ReadOpenedFile(fd, file);
  ::close(fd);
  return file;
}

}  // namespace kiv
