/*
 * Runs the simulator as a child whose standard output comes back through a pipe. Start makes a new
 * directory and StartAgain keeps the old one; both hand over to Spawn, which succeeds once the
 * readiness line has been read. ReadSome cuts the output into lines_ and WaitForLine consumes
 * them; no thread does this, so output is taken in only during a wait or in Stop. Stop ends and
 * reaps the child and may be repeated, which the destructor and both starts rely on.
 */
#include "tests/support/sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace kiv::test {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll would take a negative timeout as no limit.
int MillisLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// A socket path must stay below 108 bytes, so a long TMPDIR is passed over.
std::string TempBase() {
  const char* tmp = std::getenv("TMPDIR");
  // At most 39 characters pass: with 15 for /kiv-sim-XXXXXX and 12 for /dev/usb/lp0 that makes 66.
  if (tmp != nullptr && *tmp != '\0' && std::strlen(tmp) < 40) return tmp;
  return "/tmp";
}

}  // namespace

std::string SimProcess::BinaryPath() {
  return KIV_RTC_SIM_BINARY;
}

SimProcess::~SimProcess() {
  Stop();
  RemoveDirectory();
}

std::string SimProcess::NodePath(int lpNumber) const {
  return sysroot_ + "/dev/usb/lp" + std::to_string(lpNumber);
}

bool SimProcess::Start(const Options& options) {
  Stop();
  RemoveDirectory();
  error_.clear();
  lines_.clear();
  pending_.clear();
  readyLine_.clear();

  std::string pattern = TempBase() + "/kiv-sim-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    error_ = std::string("mkdtemp: ") + std::strerror(errno);
    return false;
  }
  directory_ = pattern;
  sysroot_ = directory_;
  return Spawn(options);
}

// Needs a Start before it, as directory_ and sysroot_ are reused unchanged.
bool SimProcess::StartAgain(const Options& options) {
  Stop();
  error_.clear();
  lines_.clear();
  pending_.clear();
  readyLine_.clear();
  return Spawn(options);
}

bool SimProcess::Spawn(const Options& options) {
  std::vector<std::string> args = {BinaryPath()};
  if (options.gadget.empty()) {
    args.insert(args.end(), {"--sysroot", sysroot_});
  } else {
    args.insert(args.end(), {"--gadget", options.gadget});
  }
  if (options.trace) {
    args.push_back("--trace");
    args.push_back(TracePath());
  }
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of args, which must not change until posix_spawn has
  // returned; the same holds for env below.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    bool replaced = false;
    // Names are compared with their = included, so an added HOME=/x replaces HOME=/root but leaves
    // HOMEPAGE=y.
    for (const std::string& add : options.env)
      replaced =
          replaced || entry.substr(0, entry.find('=') + 1) == add.substr(0, add.find('=') + 1);
    if (!replaced) env.emplace_back(entry);
  }
  env.insert(env.end(), options.env.begin(), options.env.end());
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // dup2 gives the child a descriptor 1 without close-on-exec, while its other copies of the pipe
  // close at exec.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must go, or reading would never meet the end of the output after the
  // child exits.
  close(pipeFds[1]);
  output_ = pipeFds[0];
  if (spawned != 0) {
    pid_ = -1;
    error_ = "cannot start " + BinaryPath() + ": " + std::strerror(spawned);
    return false;
  }
  // A pidfd polls readable when the process ends, which gives Reap a wait with a timeout.
  pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));

  if (!WaitForLine("kiv-rtc-sim: ready", options.readyTimeoutMs, &readyLine_)) {
    const int status = Stop(2000);
    error_ = "kiv-rtc-sim did not become ready (exit status " + std::to_string(status) +
             "; its messages are on stderr)";
    return false;
  }
  return true;
}

// True only when bytes arrived. End of file or a read error also sets output_ to -1, which sets it
// apart from a mere timeout. Text after the last newline waits in pending_ for the rest of its
// line.
bool SimProcess::ReadSome(int timeoutMs) {
  if (output_ < 0) return false;
  pollfd entry{output_, POLLIN, 0};
  if (poll(&entry, 1, timeoutMs) <= 0) return false;
  char buffer[4096];
  const ssize_t n = read(output_, buffer, sizeof buffer);
  if (n <= 0) {
    close(output_);
    output_ = -1;
    return false;
  }
  pending_.append(buffer, static_cast<std::size_t>(n));
  for (std::size_t newline; (newline = pending_.find('\n')) != std::string::npos;) {
    lines_.push_back(pending_.substr(0, newline));
    pending_.erase(0, newline + 1);
  }
  return true;
}

bool SimProcess::WaitForLine(std::string_view prefix, int timeoutMs, std::string* line) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::size_t next = 0;
  while (true) {
    for (; next < lines_.size(); ++next) {
      if (lines_[next].rfind(prefix, 0) != 0) continue;
      if (line != nullptr) *line = lines_[next];
      // Drops the match and the lines before it, so the next call finds only later ones; a failed
      // wait drops nothing.
      lines_.erase(lines_.begin(), lines_.begin() + static_cast<long>(next) + 1);
      return true;
    }
    if (output_ < 0 || !ReadSome(MillisLeft(deadline))) {
      if (output_ < 0 || MillisLeft(deadline) == 0) return false;
    }
  }
}

// Gives -2 when poll does not see the child end in time and -1 when waitpid fails. Death by a
// signal adds 128, so SIGKILL (9) gives 137.
int SimProcess::Reap(int timeoutMs) {
  if (pidfd_ >= 0) {
    pollfd entry{pidfd_, POLLIN, 0};
    if (poll(&entry, 1, timeoutMs) <= 0) return -2;
  }
  int status = 0;
  if (waitpid(pid_, &status, 0) != pid_) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int SimProcess::Kill() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGKILL);
  // SIGKILL cannot be caught, so the SIGTERM that Stop sends changes nothing. The child is not
  // reaped before that, which keeps its pid from being reused.
  return Stop();
}

int SimProcess::Stop(int timeoutMs) {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = Reap(timeoutMs);
  if (status == -2) {
    kill(pid_, SIGKILL);
    status = Reap(-1);
  }
  pid_ = -1;
  if (pidfd_ >= 0) close(pidfd_);
  pidfd_ = -1;
  // What it printed until the end stays readable through WaitForLine.
  while (ReadSome(0)) {
  }
  if (output_ >= 0) close(output_);
  output_ = -1;
  return status;
}

void SimProcess::RemoveDirectory() {
  if (directory_.empty()) return;
  // The simulator removes its own tree; what is left here is the trace.
  unlink(TracePath().c_str());
  rmdir(directory_.c_str());
  // With directory_ empty, a second call does nothing.
  directory_.clear();
  sysroot_.clear();
}

}  // namespace kiv::test
