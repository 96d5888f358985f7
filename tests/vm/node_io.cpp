/*
 * Every timed wait here goes through PollFor, because OpenNode's descriptors never block:
 * ReadWithin polls before reading, and Drain repeats ReadWithin until 20 ms pass without data, or
 * a read fails or returns nothing.
 */
#include "tests/vm/node_io.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace kiv::vm {

void Fd::Reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

int OpenNode(const std::string& path) {
  return open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

short PollFor(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  const int n = poll(&p, 1, ms);
  return n > 0 ? p.revents : 0;
}

ssize_t ReadWithin(int fd, void* buffer, std::size_t size, int ms) {
  if (!PollFor(fd, POLLIN, ms)) {
    errno = ETIMEDOUT;
    return -1;
  }
  return read(fd, buffer, size);
}

void Drain(int fd) {
  std::uint8_t scratch[4096];
  while (ReadWithin(fd, scratch, sizeof scratch, 20) > 0) {
  }
}

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  // Values wrap at 256 and repeat only after 256 bytes; seed 1 gives 1, 8, 15.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

}  // namespace kiv::vm
