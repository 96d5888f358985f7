#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/private_file.h"

namespace kiv::cli {

PrivateFileRead ReadPrivateFile(const std::string& path, std::span<char> buffer) {
  PrivateFileRead result;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    result.problem = std::strerror(errno);
    result.missing = errno == ENOENT;
    return result;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    result.problem = "it is no regular file";
  } else if ((status.st_mode & S_IRWXO) != 0) {
    result.problem = "other users may read it (make it mode 600)";
  } else if (static_cast<std::size_t>(status.st_size) > buffer.size()) {
    result.problem = "it is too large";
  } else {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0)
      result.problem = std::strerror(errno);
    else
      result.length = static_cast<std::size_t>(n);
  }
  ::close(fd);
  return result;
}

}  // namespace kiv::cli
