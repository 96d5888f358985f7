#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "simulator/time_source.h"

namespace kiv {

namespace {
constexpr std::size_t ShiftBytes = 8;
}  // namespace

bool ShiftedTimeSource::Open(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(ShiftBytes)) {
    error =
        "--time-shift-file " + path + ": " + (fd < 0 ? std::strerror(errno) : "not 8 bytes long");
    if (fd >= 0) ::close(fd);
    return false;
  }
  void* view = ::mmap(nullptr, ShiftBytes, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  if (view == MAP_FAILED) {
    error = "--time-shift-file " + path + ": " + std::strerror(errno);
    return false;
  }
  mapping_ = view;
  shift_ = static_cast<const volatile unsigned char*>(view);
  return true;
}

ShiftedTimeSource::~ShiftedTimeSource() {
  if (mapping_ != nullptr) ::munmap(mapping_, ShiftBytes);
}

}  // namespace kiv
