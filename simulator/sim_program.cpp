/*
 * Prepares what a run needs before it serves: passwords from files, an opened trace, settings for
 * the layout entries and one common start moment. The steps that can fail return false with a
 * message in error and leave the ending of the run to their caller. EntrySettings relies on calls
 * in layout order that share one counter.
 */
#include "simulator/sim_program.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include "platform/wide_text.h"
#endif

namespace kiv {

namespace {
constexpr std::size_t kPasswordFileMax = 4096;

// A UTF-8 path; on Windows through the wide call, so that any name works.
std::FILE* OpenFile(const std::string& path, const char* mode) {
#ifdef _WIN32
  return _wfopen(WideFromUtf8(path).c_str(), WideFromUtf8(mode).c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}
}  // namespace

bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error) {
  std::FILE* file = OpenFile(path, "rb");
  if (file == nullptr) {
    error = "cannot read password file " + path + ": " + std::strerror(errno);
    return false;
  }
  char text[kPasswordFileMax + 1];
  // One byte more than the limit is asked for, so a file of exactly 4096 bytes passes and one of
  // 4097 is refused.
  const std::size_t used = std::fread(text, 1, sizeof text, file);
  std::fclose(file);
  if (used > kPasswordFileMax) {
    error = "password file " + path + " is longer than 4096 bytes";
    return false;
  }
  std::string value(text, used);
  // The newline is cut first: "abc\r\nxyz" becomes "abc\r", and only then is the carriage return
  // the last character and can go.
  if (const auto newline = value.find('\n'); newline != std::string::npos) value.resize(newline);
  if (!value.empty() && value.back() == '\r') value.pop_back();
  password = value;
  return true;
}

bool ReadPasswordFiles(SimOptions& options, std::string& error) {
  for (std::size_t k = 0; k < options.machines.size(); ++k) {
    // passwordFiles runs parallel to machines; an empty path keeps the password already in the
    // settings.
    if (options.passwordFiles[k].empty()) continue;
    if (!ReadPasswordFile(options.passwordFiles[k], options.machines[k].password, error))
      return false;
  }
  return true;
}

bool AttachTraceFile(const std::string& path, std::uint64_t maxBytes, TraceLog& trace,
                     std::FILE*& file, std::string& error) {
  if (path.empty()) return true;
#ifdef _WIN32
  file = OpenFile(path, "w");
#else
  file = OpenFile(path, "we");  // not inherited by children
#endif
  if (file == nullptr) error = "cannot write trace " + path + ": " + std::strerror(errno);
  trace.Attach(file, maxBytes);
  return file != nullptr;
}

MachineSettings EntrySettings(EntryKind kind, const SimOptions& options, std::size_t& nextMachine) {
  // For the entries machine, other, machine the calls give machines[0], a silent entry and
  // machines[1]; options.machines must hold one for each machine entry.
  if (IsMachineEntry(kind)) return options.machines[nextMachine++];
  MachineSettings settings;
  settings.number = 0;
  settings.answers = false;
  return settings;
}

void StartMachines(const std::vector<std::unique_ptr<MachineService>>& services,
                   SimTimeSource& time) {
  const Instant now = time.Now();
  const std::int64_t local = time.LocalCivilMicros(now.wallMicros);
  for (const auto& service : services) service->Start(now, local);
}

void SayUnplugged(const MachineService& service) {
  std::printf("%s: unplugged machine %d\n", SimProgramName, service.Number());
  // Into a pipe stdout is fully buffered; the flush lets a reader there see the line at once.
  std::fflush(stdout);
}

void SayPlugged(const MachineService& service) {
  std::printf("%s: plugged machine %d\n", SimProgramName, service.Number());
  std::fflush(stdout);
}

}  // namespace kiv
