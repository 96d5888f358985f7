#include "agent/agent_log.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <system_error>

namespace kiv::agent {

namespace {

// The log is read with Windows' own tools.
constexpr std::string_view LineEnd = "\r\n";

std::uintmax_t SizeOf(const std::filesystem::path& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

}  // namespace

AgentLog::AgentLog(std::filesystem::path path, std::uintmax_t maxBytes)
    : path_(std::move(path)), half_(maxBytes / 2) {
  older_ = path_;
  older_ += ".1";
  // Files left larger (by someone else) would break the bound: they go.
  std::error_code error;
  if (SizeOf(older_) > half_) std::filesystem::remove(older_, error);
  if (SizeOf(path_) > half_) std::filesystem::remove(path_, error);
}

bool AgentLog::Rotate() {
  std::error_code error;
  std::filesystem::remove(older_, error);
  std::filesystem::rename(path_, older_, error);
  if (!error) return true;
  // A file that cannot be moved aside is emptied instead.
  std::ofstream(path_, std::ios::binary | std::ios::trunc);
  return SizeOf(path_) == 0;
}

bool AgentLog::Write(std::string_view line) {
  // Cut to fit a file by itself, line end included.
  const std::size_t room = static_cast<std::size_t>(std::min<std::uintmax_t>(
      AgentLogLineMax, half_ > LineEnd.size() ? half_ - LineEnd.size() : 0));
  std::string text(line.substr(0, std::min(line.size(), room)));
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  text += LineEnd;
  if (SizeOf(path_) + text.size() > half_ && !Rotate()) return false;
  std::ofstream file(path_, std::ios::binary | std::ios::app);
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  return static_cast<bool>(file.flush());
}

}  // namespace kiv::agent
