// The few file operations the drift state and the metrics file need, once per platform:
// a lock held for one machine's state, small reads, and replacing a file atomically.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::drift {

// Holds an exclusive lock on a lock file (made when missing) until it is destroyed. Linux:
// flock; Windows: LockFileEx. Another process waiting for it waits up to waitMs.
class FileLock {
 public:
  virtual ~FileLock() = default;
};
std::unique_ptr<FileLock> LockFile(const std::string& path, int waitMs, std::string& error);

enum class ReadResult { Read, Missing, Failed };
// Reads up to max + 1 bytes, so that a longer file shows as longer.
ReadResult ReadSmallFile(const std::string& path, std::size_t max, std::string& text,
                         std::string& error);

// Empty when path names a regular file or nothing; else what stands there, in words ("a
// symbolic link", "a FIFO", "a character device", "a directory", ...). A link is not followed:
// what a link points at is never written through it. Windows: a reparse point (a symbolic link
// or junction), a directory, a device or a pipe.
std::string NonRegularAt(const std::string& path);

// Writes text to a temporary file beside path (its name starts with "." and does not end in
// the path's suffix), flushes it to the disk, renames it over path and flushes the directory.
// Only a regular file is replaced, and a missing one made: anything else at path (see
// NonRegularAt) is refused and left as it was. On any failure the temporary file goes and path
// is as it was. worldReadable: mode 0644 (others read it, e.g. an exporter), else 0600.
bool ReplaceFileAtomically(const std::string& path, std::string_view text, bool worldReadable,
                           std::string& error);

// Renames path to path + ".damaged" (replacing an earlier one).
bool SetAside(const std::string& path, std::string& error);

// Makes the directory and any missing parents (mode 0700 for those it makes).
bool MakeDirectories(const std::string& path, std::string& error);

// A name that starts with prefix and ends with suffix, with something between.
inline bool NameFits(std::string_view name, std::string_view prefix, std::string_view suffix) {
  return name.size() > prefix.size() + suffix.size() && name.starts_with(prefix) &&
         name.ends_with(suffix);
}

// The names in a directory that NameFits.
std::vector<std::string> ListNames(const std::string& directory, std::string_view prefix,
                                   std::string_view suffix);

// Removes the temporary files (".PREFIX...tmp-PID-N", as ReplaceFileAtomically names them) of
// runs that have ended: a run killed while it wrote leaves its file behind.
void RemoveStaleTemporaries(const std::string& directory, std::string_view prefix);

// The process id in a temporary file's name; 0 when the name is not one of prefix's.
inline unsigned long TemporaryOwner(std::string_view name, std::string_view prefix) {
  const std::size_t tmp = name.rfind(".tmp-");
  if (!name.starts_with(prefix) || tmp == std::string_view::npos) return 0;
  unsigned long pid = 0;
  std::size_t i = tmp + 5;
  for (; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i) {
    if (pid > 4'000'000'000UL) return 0;
    pid = pid * 10 + static_cast<unsigned long>(name[i] - '0');
  }
  if (i == tmp + 5 || i == name.size() || name[i] != '-' || i + 1 == name.size()) return 0;
  for (++i; i < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return 0;
  return pid;
}

// The directory separator of this platform.
extern const char PathSeparator;

}  // namespace kiv::drift
