#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "drift/file_ops.h"

namespace kiv::drift {

const char PathSeparator = '/';

namespace {

std::string ErrorText(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// Owns the descriptor. flock ties the lock to the open file, so closing it frees the lock; the
// lock file itself stays on the disk.
class FlockLock final : public FileLock {
 public:
  explicit FlockLock(int fd) : fd_(fd) {}
  ~FlockLock() override { ::close(fd_); }

 private:
  int fd_;
};

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::unique_ptr<FileLock> LockFile(const std::string& path, int waitMs, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error = ErrorText("cannot open the lock " + path, errno);
    return nullptr;
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  // flock has no time limit of its own, so the lock is tried without blocking, with pauses of 5
  // ms. The deadline is checked after a failed try, so a waitMs of 0 still tries once.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      error = ErrorText("cannot lock " + path, errno);
      ::close(fd);
      return nullptr;
    }
    if (std::chrono::steady_clock::now() >= until) {
      error = "another kivrtc held " + path + " for longer than " + std::to_string(waitMs) + " ms";
      ::close(fd);
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::make_unique<FlockLock>(fd);
}

ReadResult ReadSmallFile(const std::string& path, std::size_t max, std::string& text,
                         std::string& error) {
  text.clear();
  // O_NONBLOCK keeps the open from hanging on a pipe before the check below can refuse it.
  // O_NOFOLLOW makes a symbolic link at path fail.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return ReadResult::Missing;
    error = ErrorText("cannot open " + path, errno);
    return ReadResult::Failed;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = path + " is not a regular file";
    return ReadResult::Failed;
  }
  char buffer[4096];
  // Stops once text is longer than max, which is how ParseState sees that a file is too long. With
  // max 16384, a file of exactly that size needs one more read, which returns 0.
  while (text.size() <= max) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = ErrorText("cannot read " + path, errno);
      ::close(fd);
      return ReadResult::Failed;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ReadResult::Read;
}

std::string NonRegularAt(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (S_ISREG(st.st_mode)) return {};
  if (S_ISLNK(st.st_mode)) {
    struct stat target {};
    return ::stat(path.c_str(), &target) == 0 ? "a symbolic link" : "a dangling symbolic link";
  }
  if (S_ISDIR(st.st_mode)) return "a directory";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISCHR(st.st_mode)) return "a character device";
  if (S_ISBLK(st.st_mode)) return "a block device";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  return "no regular file";
}

bool ReplaceFileAtomically(const std::string& path, std::string_view text, bool worldReadable,
                           std::string& error) {
  const std::string directory = DirectoryOf(path);
  const std::string base = path.substr(path.rfind('/') + 1);
  const std::string temporary =
      directory + "/." + base + ".tmp-" + std::to_string(::getpid()) + "-" +
      std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()) % 1000000);
  const auto refuse = [&](const std::string& what) {
    error = path + " is " + what + "; only a regular file is replaced, and it is left as it is";
    return false;
  };
  if (const std::string what = NonRegularAt(path); !what.empty()) return refuse(what);
  const mode_t mode = worldReadable ? 0644 : 0600;
  // O_EXCL: nothing that stands at the temporary name (a FIFO, a link) is opened. One of ours
  // left there by a process of the same number is taken away first.
  int fd = -1;
  for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0 && errno == EEXIST && attempt == 0) ::unlink(temporary.c_str());
  }
  if (fd < 0) {
    error = ErrorText("cannot write " + temporary, errno);
    return false;
  }
  struct stat made {};
  // The unit's umask would take the others' read away.
  bool ok = ::fstat(fd, &made) == 0 && S_ISREG(made.st_mode) && ::fchmod(fd, mode) == 0 &&
            WriteAll(fd, text) && ::fsync(fd) == 0;
  int saved = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  // Looked at again just before the rename, and a missing file made only where still nothing
  // stands (RENAME_NOREPLACE); a regular file that came meanwhile is replaced after all.
  for (int attempt = 0; ok && attempt < 2; ++attempt) {
    if (const std::string what = NonRegularAt(path); !what.empty()) {
      ::unlink(temporary.c_str());
      return refuse(what);
    }
    struct stat present {};
    const bool exists = ::lstat(path.c_str(), &present) == 0;
    int moved =
        exists ? ::rename(temporary.c_str(), path.c_str())
               : ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
    // A file system without RENAME_NOREPLACE: the look just before has to do.
    if (moved != 0 && !exists && errno == EINVAL) moved = ::rename(temporary.c_str(), path.c_str());
    if (moved == 0) break;
    saved = errno;
    if (saved != EEXIST || attempt == 1) ok = false;
  }
  if (!ok) {
    ::unlink(temporary.c_str());
    error = ErrorText("cannot write " + path, saved);
    return false;
  }
  // The rename itself reaches the disk with its directory.
  if (const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

bool SetAside(const std::string& path, std::string& error) {
  if (::rename(path.c_str(), (path + ".damaged").c_str()) == 0) return true;
  error = ErrorText("cannot set " + path + " aside", errno);
  return false;
}

// For "/a/b" the rounds give "", "/a" and "/a/b"; the empty one is skipped. EEXIST is no failure,
// since another run may have made the directory, but it can also mean a plain file, so the stat at
// the end decides.
bool MakeDirectories(const std::string& path, std::string& error) {
  std::string partial;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    partial = path.substr(0, end);
    start = end + 1;
    if (partial.empty()) continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      error = ErrorText("cannot make " + partial, errno);
      return false;
    }
    if (slash == std::string::npos) break;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = path + " is not a directory";
    return false;
  }
  return true;
}

std::vector<std::string> ListNames(const std::string& directory, std::string_view prefix,
                                   std::string_view suffix) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (NameFits(name, prefix, suffix)) names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

void RemoveStaleTemporaries(const std::string& directory, std::string_view prefix) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir)) {
    const unsigned long pid = TemporaryOwner(entry->d_name, prefix);
    // EPERM: it runs, as another user.
    if (pid != 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
      stale.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  for (const std::string& name : stale) ::unlink((directory + "/" + name).c_str());
}

}  // namespace kiv::drift
