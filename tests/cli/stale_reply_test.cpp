// Replies that come after their run gave up (timed out, or was killed mid-exchange) are still
// delivered to whoever reads the port next. The next run must never take one for its own.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/cli/kivrtc_process.h"
#include "tests/support/sim_process.h"

namespace kiv::test {
namespace {

// Longer than ReadRTC's 500 ms reply limit.
constexpr char LateReplies[] = "1:delay=600";
constexpr int KilledExit = 128 + 9;

class StaleReply : public ::testing::Test {
 protected:
  void StartSim(const std::string& fault) {
    ASSERT_TRUE(sim.Start({.args = {"--machines", "1", "--fault", fault}, .env = {"TZ=UTC"}}))
        << sim.Error();
  }
  std::vector<std::string> Env() const {
    return {"TZ=UTC", "KIV_RTC_SYSROOT=" + sim.Sysroot(),
            "XDG_CONFIG_HOME=" + sim.Sysroot() + "/no-config"};
  }
  KivrtcRun Run(const std::vector<std::string>& args) { return RunKivrtc(args, Env()); }
  // Killed while it waits for its reply: the request is out, the reply on its way.
  KivrtcRun RunKilledMidExchange() {
    return RunProgram("/usr/bin/timeout", {"-s", "KILL", "0.2", KivrtcBinary(), "read"}, Env());
  }

  // Long enough for every reply still on its way to have come.
  static void WaitForLateReplies() { std::this_thread::sleep_for(std::chrono::milliseconds(700)); }

  SimProcess sim;
};

TEST_F(StaleReply, TheRunAfterOneThatGaveUpNeverPrintsTheLateClock) {
  StartSim(LateReplies);
  // Every reply is late, so any clock printed here would be an earlier run's.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const KivrtcRun timedOut = Run({"read"});
    ASSERT_EQ(timedOut.exitCode, 1) << timedOut.err;
    const KivrtcRun afterTimeout = Run({"read"});
    EXPECT_EQ(afterTimeout.exitCode, 1) << afterTimeout.out;
    EXPECT_EQ(afterTimeout.out, "");

    WaitForLateReplies();  // taken by the next open, so that the kill finds it waiting
    ASSERT_EQ(RunKilledMidExchange().exitCode, KilledExit);
    const KivrtcRun afterKill = Run({"read"});
    EXPECT_EQ(afterKill.exitCode, 1) << afterKill.out;
    EXPECT_EQ(afterKill.out, "");
  }
}

TEST_F(StaleReply, OnceTheLateRepliesHaveComeEveryCommandWorks) {
  // Two runs killed in a row leave two late replies queued; the next open's drain must take
  // both, or the second is read as the answer to the first request.
  StartSim("1:delay=600,2");
  ASSERT_EQ(RunKilledMidExchange().exitCode, KilledExit);
  ASSERT_EQ(RunKilledMidExchange().exitCode, KilledExit);
  WaitForLateReplies();
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"offset"}, {"sync"}, {"reset", "--yes"}, {"read"}}) {
    const KivrtcRun run = Run(command);
    EXPECT_EQ(run.exitCode, 0) << command[0] << ": " << run.err;
    EXPECT_EQ(run.err.find("sequence"), std::string::npos) << command[0] << ": " << run.err;
  }
}

}  // namespace
}  // namespace kiv::test
