#include "tests/cli/kivrtc_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

// POSIX leaves this declaration to the program.
extern char** environ;

namespace kiv::test {

namespace {

// A file that cannot be opened gives an empty string, as after a failed spawn.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string KivrtcBinary() {
  // A benchmark can hold another build against this one.
  if (const char* other = std::getenv("KIV_BENCH_KIVRTC")) return other;
  return KIVRTC_BINARY;
}

KivrtcRun RunKivrtc(const std::vector<std::string>& arguments, const std::vector<std::string>& env,
                    const WhileRunning& meanwhile) {
  return RunProgram(KivrtcBinary(), arguments, env, meanwhile);
}

KivrtcRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                     const std::vector<std::string>& env, const WhileRunning& meanwhile) {
  char directory[] = "/tmp/kivrtc-run-XXXXXX";
  KivrtcRun run;
  if (::mkdtemp(directory) == nullptr) return run;
  const std::string outPath = std::string(directory) + "/out";
  const std::string errPath = std::string(directory) + "/err";

  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  // The drift state of a test run stays in its own directory, unless the test names one.
  const std::string statePath = std::string(directory) + "/state";
  std::erase_if(environment, [](const std::string& item) {
    return item.starts_with("XDG_STATE_HOME=") || item.starts_with("STATE_DIRECTORY=");
  });
  environment.push_back("XDG_STATE_HOME=" + statePath);
  // Later entries replace earlier ones of the same name.
  for (const std::string& own : env) {
    const std::string name = own.substr(0, own.find('=') + 1);
    std::erase_if(environment, [&](const std::string& item) { return item.starts_with(name); });
    environment.push_back(own);
  }
  std::vector<char*> envp;
  for (std::string& item : environment) envp.push_back(item.data());
  envp.push_back(nullptr);

  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
    if (meanwhile) meanwhile(pid);
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const auto seconds = [](const timeval& t) {
      return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    run.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  run.out = Slurp(outPath);
  run.err = Slurp(errPath);
  ::unlink(outPath.c_str());
  ::unlink(errPath.c_str());
  std::error_code ignored;
  std::filesystem::remove_all(statePath, ignored);
  ::rmdir(directory);
  return run;
}

}  // namespace kiv::test
