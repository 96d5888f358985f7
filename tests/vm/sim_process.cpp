/*
 * Spawns the simulator with stdout and stderr joined in one pipe and gathers what it prints into
 * output_. Start blocks until the ready text shows up there, and Stop ends the child, reaps it and
 * closes the pipe. Only these two read the pipe, so text printed after Start returns reaches
 * output_ during Stop.
 */
#include "tests/vm/sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace kiv::vm {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto ReadyLimit = std::chrono::seconds(10);
constexpr auto StopLimit = std::chrono::seconds(5);

}  // namespace

const char* SimulatorPath() {
  return KIV_VM_SIMULATOR;
}

bool SimProcess::Start(const std::string& gadgetNode, const std::vector<std::string>& extra,
                       const std::vector<std::string>& environment) {
  Stop();
  output_.clear();
  error_.clear();
  std::vector<std::string> args{SimulatorPath(), "--gadget", gadgetNode};
  args.insert(args.end(), extra.begin(), extra.end());
  // argv and envp point into the strings of args and envText, so both vectors must stay unchanged
  // until the spawn.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The caller's entries come first because getenv takes the first match: TZ=UTC given here wins
  // over an inherited TZ.
  std::vector<std::string> envText(environment);
  for (char** e = environ; *e != nullptr; ++e) envText.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& entry : envText) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // While this process holds the write end, the read end would never report end of output.
  close(pipeFds[1]);
  out_ = pipeFds[0];
  // posix_spawn returns the error number itself rather than setting errno.
  if (spawned != 0) {
    pid_ = -1;
    error_ = std::string("cannot run ") + argv[0] + ": " + std::strerror(spawned);
    return false;
  }
  const auto deadline = Clock::now() + ReadyLimit;
  // Searching all the text so far finds the marker even when two reads split it.
  while (output_.find(": ready ") == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      error_ = "the simulator did not say it was ready within 10 s; it said: " + output_;
      Stop();
      return false;
    }
    if (ReadOutput(static_cast<int>(left)) == 0) {  // end of its output: it has ended
      error_ = "the simulator ended before it was ready; it said: " + output_;
      Stop();
      return false;
    }
  }
  return true;
}

int SimProcess::ReadOutput(int waitMs) {
  if (out_ < 0) return 0;
  pollfd p{out_, POLLIN, 0};
  // A timeout and a failed poll both give -1, so callers try again until their own deadline.
  if (poll(&p, 1, waitMs) <= 0) return -1;
  char text[4096];
  const ssize_t n = read(out_, text, sizeof text);
  if (n > 0) output_.append(text, static_cast<std::size_t>(n));
  return n < 0 ? -1 : static_cast<int>(n);
}

int SimProcess::Stop() {
  int result = -1;
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + StopLimit;
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
      ReadOutput(20);  // also keeps its pipe from filling while it ends
    }
    // Still 0 means the child outlived StopLimit; SIGKILL cannot be caught, so the blocking wait
    // can follow.
    if (done == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    } else if (done > 0 && WIFEXITED(status)) {
      result = WEXITSTATUS(status);
    }
    pid_ = -1;
  }
  if (out_ >= 0) {
    ReadOutput(0);
    close(out_);
    out_ = -1;
  }
  return result;
}

}  // namespace kiv::vm
