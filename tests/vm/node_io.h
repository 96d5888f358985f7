// Small helpers for the device nodes of both ends of a gadget link, for the VM's tests.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kiv::vm {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }
  void Reset(int fd = -1);
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// Read-write, non-blocking, close-on-exec; -1 with errno on failure.
int OpenNode(const std::string& path);
// The revents that came within ms; 0 when none.
short PollFor(int fd, short events, int ms);
// A read that waits at most ms for data: the count, or -1 with errno (ETIMEDOUT when none came).
ssize_t ReadWithin(int fd, void* buffer, std::size_t size, int ms);
// Reads and drops whatever comes within a short while.
void Drain(int fd);
// Bytes that tell their position, so a misplaced or lost byte shows.
std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed);

}  // namespace kiv::vm
