// How the files of a machine are reached. Under a test root nothing may lead out of the
// tree; on the real root only usblp's character devices count as a machine's node.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

namespace kiv {

inline constexpr unsigned UsblpMajor = 180;

// Closes its descriptor (when it holds one: -errno values are kept as they are).
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

enum class NodeKind {
  None,  // not a machine's node: skipped by discovery, refused by open
  Socket,
  CharacterDevice,
};

enum class TreeResolution {
  Kernel,  // openat2 with RESOLVE_BENEATH; the paths are used where the kernel lacks it
  Paths,   // realpath, a prefix check and O_NOFOLLOW on the last step
};

// A descriptor for relative (no leading '/') below root, a directory descriptor for rootPath,
// or -errno. confined: nothing on the way, no link and no "..", may leave the tree (EXDEV when
// something does).
int OpenInTree(int root, const char* rootPath, const char* relative, int flags, bool confined,
               TreeResolution resolution = TreeResolution::Kernel);

// What the file behind a dev/usb/lpN descriptor is for the port layer: under a test root a
// socket or a character device, on the real root only a usblp character device.
NodeKind MachineNodeKind(const struct stat& status, bool realRoot);

}  // namespace kiv
