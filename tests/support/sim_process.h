// Runs kiv-rtc-sim as a child process in a fresh temporary sysroot, for tests that want
// real machines behind real sockets:
//
//   kiv::test::SimProcess sim;
//   ASSERT_TRUE(sim.Start({.args = {"--machines", "2"}})) << sim.Error();
//   setenv("KIV_RTC_SYSROOT", sim.Sysroot().c_str(), 1);   // what the port layer looks at
//   ... connect to sim.NodePath(0) ...
//   EXPECT_EQ(sim.Stop(), 0);
//
// The destructor stops the simulator and removes the directory.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace kiv::test {

class SimProcess {
 public:
  struct Options {
    std::vector<std::string> args{};  // after "--sysroot DIR", e.g. {"--machines", "2"}
    std::string gadget{};             // serve this device node (--gadget) instead of a sysroot
    std::vector<std::string> env{};   // "NAME=value", added to (or replacing in) the child's
    bool trace = false;               // adds --trace TracePath()
    int readyTimeoutMs = 10000;
  };

  SimProcess() = default;
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;
  ~SimProcess();

  // Makes the directory, starts the simulator and waits for its readiness line. False
  // (with Error() saying why) when it did not become ready; it is then stopped.
  bool Start(const Options& options);
  // Starts it again on the same directory, as a user would after a crash.
  bool StartAgain(const Options& options);

  const std::string& Sysroot() const { return sysroot_; }
  std::string NodePath(int lpNumber) const;
  std::string TracePath() const { return directory_ + "/trace.log"; }
  const std::string& ReadyLine() const { return readyLine_; }
  const std::string& Error() const { return error_; }
  pid_t Pid() const { return pid_; }
  bool Running() const { return pid_ > 0; }

  // Waits for the next line of its standard output that starts with prefix (lines before
  // it are passed over). False when none came in time or the simulator ended.
  bool WaitForLine(std::string_view prefix, int timeoutMs, std::string* line = nullptr);

  // SIGTERM and wait (SIGKILL after timeoutMs). The exit status, 128 + signal when killed
  // by one, -1 when nothing was running.
  int Stop(int timeoutMs = 10000);
  // SIGKILL and wait: it removes nothing. The exit status, as Stop gives it.
  int Kill();

  // The simulator that the build made.
  static std::string BinaryPath();

 private:
  bool Spawn(const Options& options);
  bool ReadSome(int timeoutMs);
  int Reap(int timeoutMs);
  void RemoveDirectory();

  std::string directory_;
  std::string sysroot_;
  std::string readyLine_;
  std::string error_;
  std::string pending_;  // output not yet cut into lines
  std::vector<std::string> lines_;
  pid_t pid_ = -1;
  int output_ = -1;
  int pidfd_ = -1;
};

}  // namespace kiv::test
