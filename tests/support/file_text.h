// The whole of a file as text, for checking what a program wrote; empty when it cannot be
// read.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kiv::test {

inline std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace kiv::test
