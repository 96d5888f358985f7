// The agent's log: lines appended to one file, which becomes NAME.1 (the older one goes)
// before it would pass half the bound, so that the two files never hold more than the bound.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kiv::agent {

inline constexpr std::uintmax_t AgentLogMaxBytes = 1024 * 1024;
// A longer line is cut here, so that one line never fills a file by itself.
inline constexpr std::size_t AgentLogLineMax = 2048;

class AgentLog {
 public:
  AgentLog(std::filesystem::path path, std::uintmax_t maxBytes = AgentLogMaxBytes);

  // Appends one line (its end is added); false when the file cannot be written.
  bool Write(std::string_view line);

  const std::filesystem::path& Path() const { return path_; }
  const std::filesystem::path& OlderPath() const { return older_; }

 private:
  bool Rotate();

  std::filesystem::path path_;
  std::filesystem::path older_;
  std::uintmax_t half_;
};

}  // namespace kiv::agent
