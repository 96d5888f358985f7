#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "port/tree_node.h"

namespace kiv {

namespace {

int OpenByPaths(const char* rootGiven, const char* relative, int flags) {
  char rootPath[PATH_MAX];
  if (::realpath(rootGiven, rootPath) == nullptr) return -errno;
  char wanted[PATH_MAX];
  if (std::snprintf(wanted, sizeof wanted, "%s/%s", rootPath, relative) >=
      static_cast<int>(sizeof wanted))
    return -ENAMETOOLONG;
  char resolved[PATH_MAX];
  if (::realpath(wanted, resolved) == nullptr) return -errno;
  const std::size_t prefix = std::strlen(rootPath);
  const bool inside =
      std::strncmp(resolved, rootPath, prefix) == 0 &&
      (resolved[prefix] == '/' || resolved[prefix] == '\0' || (prefix == 1 && rootPath[0] == '/'));
  if (!inside) return -EXDEV;
  // A link put in place of the last step since realpath is not followed.
  const int fd = ::open(resolved, flags | O_NOFOLLOW | O_CLOEXEC);
  return fd < 0 ? -errno : fd;
}

constexpr int OpenInTreeAttempts = 16;

}  // namespace

int OpenInTree(int root, const char* rootPath, const char* relative, int flags, bool confined,
               TreeResolution resolution) {
  if (!confined) {
    const int fd = ::openat(root, relative, flags | O_CLOEXEC);
    return fd < 0 ? -errno : fd;
  }
  if (resolution == TreeResolution::Kernel) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // EAGAIN: a rename anywhere on the system raced a ".." of this walk, and the kernel asks
    // for the walk again. Under a busy system that can go on; the path walk below is the
    // same check done by hand.
    for (int attempt = 0; attempt < OpenInTreeAttempts; ++attempt) {
      const long fd = ::syscall(SYS_openat2, root, relative, &how, sizeof how);
      if (fd >= 0) return static_cast<int>(fd);
      if (errno == EAGAIN || errno == EINTR) continue;
      // Kernels before 5.6, and sandboxes that filter the call, answer ENOSYS or EPERM.
      if (errno != ENOSYS && errno != EPERM) return -errno;
      break;
    }
  }
  return OpenByPaths(rootPath, relative, flags);
}

NodeKind MachineNodeKind(const struct stat& status, bool realRoot) {
  if (S_ISCHR(status.st_mode)) {
    if (!realRoot || major(status.st_rdev) == UsblpMajor) return NodeKind::CharacterDevice;
    return NodeKind::None;
  }
  if (S_ISSOCK(status.st_mode) && !realRoot) return NodeKind::Socket;
  return NodeKind::None;
}

}  // namespace kiv
