// The kivRtcUtil program as a user starts it: its command line, its stdout when it is
// killed, and a second start for the same machines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kiv/version.h"
#include "tests/support/file_text.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_directory.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One run of the tool, its output in files.
class Tool {
 public:
  Tool(const std::vector<std::string>& args, const std::vector<std::string>& env,
       const fs::path& outputs, const std::string& name)
      : out_(outputs / (name + ".out")), err_(outputs / (name + ".err")) {
    pid_ = ::fork();
    if (pid_ != 0) return;
    const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(err, 2);
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv{const_cast<char*>(KIV_TOOL_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(KIV_TOOL_PATH, argv.data());
    ::_exit(127);
  }
  ~Tool() {
    if (pid_ > 0) Kill(SIGKILL);
  }
  Tool(const Tool&) = delete;
  Tool& operator=(const Tool&) = delete;

  // The exit status once it ended within the time; -1 while it runs.
  int WaitForExit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return -1;
  }
  // SIGSTOP: it keeps what it holds and answers nothing; the destructor still kills it.
  void Stop() { ::kill(pid_, SIGSTOP); }
  void Kill(int signal) {
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  std::string Out() const { return test::FileText(out_); }
  std::string Err() const { return test::FileText(err_); }

 private:
  fs::path out_, err_;
  pid_t pid_ = -1;
};

class ProgramTest : public ::testing::Test {
 protected:
  std::vector<std::string> Env(const std::string& sysroot) const {
    return {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + runtime_.Path(),
            "KIV_RTC_SYSROOT=" + sysroot};
  }
  // Waits until what holds the lock for sysroot's machines listens for a second start.
  bool WaitForListener() const {
    for (int i = 0; i < 500; ++i) {
      for (const auto& entry : fs::directory_iterator(runtime_.Path()))
        if (entry.path().extension() == ".socket" && fs::is_socket(entry.status())) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  test::TempDirectory runtime_{"kiv-program"};
  test::TempDirectory outputs_{"kiv-program"};
};

TEST_F(ProgramTest, AnswersItsCommandLineAndKeepsQtsOwnOptions) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;  // what stdout holds, or starts with
    std::string err;  // what stderr holds somewhere
  } rows[] = {
      {{"--version"}, 0, std::string("kivRtcUtil ") + ProjectVersion + "\n", ""},
      {{"-v"}, 0, std::string("kivRtcUtil ") + ProjectVersion + "\n", ""},
      {{"--help"}, 0, "Usage: ", ""},
      {{"-platform", "offscreen", "--version"}, 0, "kivRtcUtil ", ""},
      {{"--bogus"}, 2, "", "Unknown option 'bogus'."},
      {{"stray"}, 2, "", "Unexpected argument 'stray'."},
      // Qt's options are taken; only what is neither Qt's nor ours is refused.
      {{"-platform", "offscreen", "-style", "Fusion", "--bogus"}, 2, "", "Unknown option 'bogus'."},
  };
  int n = 0;
  for (const auto& row : rows) {
    Tool tool(row.args, Env("/nonexistent"), outputs_.Path(), "run" + std::to_string(n++));
    const int status = tool.WaitForExit(10s);
    const std::string args = ::testing::PrintToString(row.args);
    EXPECT_EQ(status, row.status) << args << ": " << tool.Err();
    EXPECT_EQ(tool.Out().rfind(row.out, 0), 0u) << args << ": " << tool.Out();
    EXPECT_NE(tool.Err().find(row.err), std::string::npos) << args << ": " << tool.Err();
    if (row.status == 2) {
      EXPECT_NE(tool.Err().find("Usage: "), std::string::npos) << args;
      for (const char* qts : {"'platform'", "'style'", "'offscreen'", "'Fusion'"})
        EXPECT_EQ(tool.Err().find(qts), std::string::npos) << args << ": " << tool.Err();
    }
  }
  Tool help({"--help"}, Env("/nonexistent"), outputs_.Path(), "help");
  ASSERT_EQ(help.WaitForExit(10s), 0);
  for (const char* option : {"--help", "--version", "KIV_RTC_SYSROOT"})
    EXPECT_NE(help.Out().find(option), std::string::npos) << option;
}

// --help in the user's language, Qt's own words from Qt's catalog; under the C locale, or with no
// locale set at all, English whatever LANGUAGE asks for.
TEST_F(ProgramTest, TheHelpIsInTheUsersLanguageAndTheCLocaleIsEnglish) {
  const struct {
    std::vector<std::string> locale;
    const char* first;  // how the help's first line starts
    const char* description;
  } rows[] = {
      {{"LANG=ja_JP.UTF-8"},
       "\xE4\xBD\xBF\xE3\x81\x84\xE6\x96\xB9: ",
       "KIV \xE3\x83\x87\xE3\x83\x90"},
      {{"LANG=en_US.UTF-8", "LANGUAGE=de"}, "Aufruf: ", "H\xC3\xA4lt die Echtzeituhr"},
      {{"LC_MESSAGES=es_ES.UTF-8", "LANG=C"}, "Uso: ", "Mantiene el reloj"},
      {{"LANG=C.UTF-8", "LANGUAGE=de"}, "Usage: ", "Keeps the real-time clock"},
      {{"LC_ALL=POSIX", "LANG=de_DE.UTF-8"}, "Usage: ", "Keeps the real-time clock"},
      {{"LANGUAGE=de"}, "Usage: ", "Keeps the real-time clock"},
  };
  int n = 0;
  for (const auto& row : rows) {
    std::vector<std::string> env = {"LANG", "LC_ALL", "LC_MESSAGES", "LANGUAGE"};
    for (const std::string& e : Env("/nonexistent")) env.push_back(e);
    for (const std::string& e : row.locale) env.push_back(e);
    Tool help({"--help"}, env, outputs_.Path(), "help" + std::to_string(n++));
    const std::string where = ::testing::PrintToString(row.locale);
    ASSERT_EQ(help.WaitForExit(10s), 0) << where;
    EXPECT_EQ(help.Out().rfind(row.first, 0), 0u) << where << ": " << help.Out();
    EXPECT_NE(help.Out().find(row.description), std::string::npos) << where << ": " << help.Out();
  }
}

TEST_F(ProgramTest, ABadCommandLineIsNamedWithoutADisplay) {
  // A name without '=' takes the variable out of the child's environment.
  const std::vector<std::string> noDisplay = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY",
                                              "XDG_RUNTIME_DIR=" + runtime_.Path(),
                                              "KIV_RTC_SYSROOT=/nonexistent"};
  const struct {
    std::vector<std::string> args;
    const char* err;
  } rows[] = {
      {{"--bogus"}, "Unknown option 'bogus'."},
      {{"stray"}, "Unexpected argument 'stray'."},
      {{"-style", "Fusion", "--platformtheme=x", "-reverse", "--bogus"}, "Unknown option 'bogus'."},
      {{"-reverse=1"}, "Unknown options: r, e, "},
  };
  int n = 0;
  for (const auto& row : rows) {
    Tool tool(row.args, noDisplay, outputs_.Path(), "nodisplay" + std::to_string(n++));
    const std::string args = ::testing::PrintToString(row.args);
    EXPECT_EQ(tool.WaitForExit(10s), 2) << args << ": " << tool.Err();
    EXPECT_NE(tool.Err().find(row.err), std::string::npos) << args << ": " << tool.Err();
    EXPECT_NE(tool.Err().find("Usage: "), std::string::npos) << args;
  }
}

TEST_F(ProgramTest, AProtocolDiagnosticIsOnStdoutWhenTheToolIsKilled) {
  test::SimProcess sim;
  ASSERT_TRUE(sim.Start({.args = {"--fault", "1:bad-crc"}})) << sim.Error();
  Tool tool({}, Env(sim.Sysroot()), outputs_.Path(), "diagnostic");
  // The probe's reply fails its CRC; the tool then waits in "No KIV Device Found".
  std::string out;
  for (int i = 0; i < 500 && out.find('\n') == std::string::npos; ++i) {
    std::this_thread::sleep_for(20ms);
    out = tool.Out();
  }
  tool.Kill(SIGKILL);
  EXPECT_EQ(tool.Out().rfind("CRC ", 0), 0u) << tool.Out();
  EXPECT_NE(tool.Out().find(" Error!!!\n"), std::string::npos) << tool.Out();
}

TEST_F(ProgramTest, ASecondStartForTheSameMachinesRaisesTheFirstAndEnds) {
  test::SimProcess sim;
  ASSERT_TRUE(sim.Start({.args = {"--machines", "1"}})) << sim.Error();
  auto first = std::make_unique<Tool>(std::vector<std::string>{}, Env(sim.Sysroot()),
                                      outputs_.Path(), "first");
  ASSERT_TRUE(WaitForListener());
  Tool second({}, Env(sim.Sysroot()), outputs_.Path(), "second");
  EXPECT_EQ(second.WaitForExit(10s), 0) << second.Err();
  EXPECT_EQ(first->WaitForExit(0ms), -1) << "the first run ended";

  // Another tree is another set of machines: that run goes on beside the first.
  test::TempDirectory otherTree("kiv-program");
  Tool other({}, Env(otherTree.Path()), outputs_.Path(), "other");
  EXPECT_EQ(other.WaitForExit(1500ms), -1) << other.Err();

  // A crashed run leaves its lock file and socket behind; neither blocks the next run.
  first->Kill(SIGKILL);
  first.reset();
  Tool next({}, Env(sim.Sysroot()), outputs_.Path(), "next");
  EXPECT_EQ(next.WaitForExit(1500ms), -1) << next.Err();
  Tool asking({}, Env(sim.Sysroot()), outputs_.Path(), "asking");
  EXPECT_EQ(asking.WaitForExit(10s), 0) << asking.Err();
  EXPECT_EQ(next.WaitForExit(0ms), -1);
}

// What holds the lock but does not answer as the tool does: the second start says so.
TEST_F(ProgramTest, ASecondStartSaysWhyTheFirstCouldNotBeRaised) {
  test::SimProcess sim;
  ASSERT_TRUE(sim.Start({.args = {"--machines", "1"}})) << sim.Error();
  auto first = std::make_unique<Tool>(std::vector<std::string>{}, Env(sim.Sysroot()),
                                      outputs_.Path(), "first");
  ASSERT_TRUE(WaitForListener());
  fs::path lock, socket;
  for (const auto& entry : fs::directory_iterator(runtime_.Path())) {
    if (entry.path().extension() == ".lock") lock = entry.path();
    if (entry.path().extension() == ".socket") socket = entry.path();
  }
  ASSERT_FALSE(lock.empty() || socket.empty());

  // A first run that has stopped: its socket takes the connection, nothing answers.
  first->Stop();
  Tool silent({}, Env(sim.Sysroot()), outputs_.Path(), "silent");
  EXPECT_EQ(silent.WaitForExit(15s), 1) << silent.Err();
  EXPECT_NE(silent.Err().find(" and does not answer on " + socket.string() + " within 5000 ms\n"),
            std::string::npos)
      << silent.Err();
  first.reset();

  // Something else that holds the lock and answers with bytes of its own.
  const int lockFd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lockFd, 0);
  ASSERT_EQ(::flock(lockFd, LOCK_EX | LOCK_NB), 0);
  ::unlink(socket.c_str());
  const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
  ASSERT_EQ(::bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(server, 4), 0);
  std::thread answering([server] {
    const int peer = ::accept(server, nullptr, nullptr);
    if (peer < 0) return;
    char request[64];
    static_cast<void>(::read(peer, request, sizeof request));
    static constexpr char Garbage[] = "\x1b[2Jnot kivRtcUtil\n";
    static_cast<void>(::write(peer, Garbage, sizeof Garbage - 1));
    std::this_thread::sleep_for(200ms);
    ::close(peer);
  });
  Tool garbled({}, Env(sim.Sysroot()), outputs_.Path(), "garbled");
  EXPECT_EQ(garbled.WaitForExit(10s), 1) << garbled.Err();
  answering.join();
  EXPECT_NE(garbled.Err().find(", but what answers on " + socket.string() +
                               " is not kivRtcUtil (19 bytes that are no answer to a raise "
                               "request)\n"),
            std::string::npos)
      << garbled.Err();
  EXPECT_EQ(garbled.Err().find('\x1b'), std::string::npos);
  ::close(server);
  ::close(lockFd);
}

}  // namespace
}  // namespace kiv
