// A small file that only its owner and group may read (a password file), read into a buffer
// of the caller's, which the caller wipes.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace kiv::cli {

struct PrivateFileRead {
  std::size_t length = 0;
  std::string problem;   // why it cannot be used, without the path; empty when it was read
  bool missing = false;  // there is no such file (nor the folder it would be in)
};

// Refused when it is no regular file, when others may read it, or when it does not fit.
PrivateFileRead ReadPrivateFile(const std::string& path, std::span<char> buffer);

}  // namespace kiv::cli
