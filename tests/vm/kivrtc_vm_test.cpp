// kivrtc over the real usblp link, the simulated machine serving the printer gadget, and udev
// running in the guest with kivrtc's rule (scripts/vm/kivrtc_udev.sh starts it). Runs inside
// the test VM.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/round_trip_figures.h"
#include "tests/cli/kivrtc_process.h"
#include "tests/cli/kivrtc_trace.h"
#include "tests/support/sim_process.h"
#include "tests/vm/command_output.h"
#include "tests/vm/usb_gadget.h"

namespace kiv::vm {
namespace {

constexpr char Password[] = "vm-kivrtc-key";
// Given to the simulator and to the tool alike, so both ends work in the same time zone whatever
// the guest is set to.
const std::vector<std::string> UtcEnv = {"TZ=UTC"};

std::string Basename(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

// The unit's ExecStart for an instance, split into words, run with the built kivrtc.
std::vector<std::string> UnitCommand(const std::string& instance, const std::string& credentials) {
  std::ifstream unit(KIVRTC_SYNC_UNIT);
  std::string line;
  while (std::getline(unit, line) && !line.starts_with("ExecStart=")) {
  }
  line = line.substr(std::string("ExecStart=").size());
  // Each pass searches from the start and the loop ends when no placeholder is left, so the
  // instance must not contain "%i" itself. For lp0, every "%i" in the line becomes "lp0".
  for (std::size_t at; (at = line.find("%i")) != std::string::npos;) line.replace(at, 2, instance);
  const std::string variable = "${CREDENTIALS_DIRECTORY}";
  for (std::size_t at; (at = line.find(variable)) != std::string::npos;)
    line.replace(at, variable.size(), credentials);
  // Words are cut at white space alone, without systemd's quoting rules, so this fits an ExecStart
  // whose arguments hold no spaces or quotes.
  std::istringstream words(line);
  std::vector<std::string> command;
  for (std::string word; words >> word;) command.push_back(word);
  return command;
}

class KivrtcVm : public ::testing::Test {
 protected:
  // The gadget has to exist and be bound before the simulator starts, because the simulator is
  // told to serve the gadget's node. Tracing is on since the tests count sets and take the true
  // offsets from that trace.
  void Plug(const std::vector<std::string>& extra = {}) {
    const auto udcs = UdcNames();
    ASSERT_FALSE(udcs.empty());
    ASSERT_TRUE(gadget_.Create()) << gadget_.Error();
    ASSERT_TRUE(gadget_.Bind(udcs[0])) << gadget_.Error();
    std::vector<std::string> env = UtcEnv;
    env.push_back(std::string("KIV_SIM_PASSWORD=") + Password);
    ASSERT_TRUE(
        sim_.Start({.args = extra, .gadget = gadget_.GadgetNode(), .env = env, .trace = true}))
        << sim_.Error();
  }
  // Passes the password in the environment. The udev test calls RunKivrtc directly instead, so
  // that there the password can come only from the credential file.
  test::KivrtcRun Kivrtc(const std::vector<std::string>& args) {
    std::vector<std::string> env = UtcEnv;
    env.push_back(std::string("KIV_CLOCK_SET_PASSWORD=") + Password);
    return test::RunKivrtc(args, env);
  }

  // Members are destroyed in reverse order, so the simulator goes before the gadget whose node it
  // serves.
  UsbGadget gadget_{MachineGadget(1)};
  test::SimProcess sim_;
};

TEST_F(KivrtcVm, UdevAsksForTheUnitAndItsCommandSetsTheMachine) {
  Plug({"--clock", "1:2001-05-05T05:05:05"});
  ASSERT_EQ(std::system("udevadm settle -t 10"), 0);
  const std::string node = gadget_.HostNode();
  const std::string properties = CommandOutput("udevadm info --query=property --name=" + node);
  EXPECT_NE(properties.find("SYSTEMD_WANTS=kivrtc-sync@" + Basename(node) + ".service"),
            std::string::npos)
      << properties;
  EXPECT_NE(properties.find(":systemd:"), std::string::npos) << properties;

  // The unit's own command, with the credential systemd would hand over for the site's file in
  // /etc/kivrtc (the packaged default that follows it is not there, and not needed).
  char directory[] = "/tmp/kivrtc-credentials-XXXXXX";
  ASSERT_NE(::mkdtemp(directory), nullptr);
  const std::string credential = std::string(directory) + "/site_clock-set-password";
  std::ofstream(credential) << Password << "\n";
  ::chmod(credential.c_str(), 0400);
  std::vector<std::string> command = UnitCommand(Basename(node), directory);
  ASSERT_GE(command.size(), 2u);
  EXPECT_NE(std::find(command.begin(), command.end(), node), command.end())
      << "the unit works on the node that appeared";
  const std::vector<std::string> args(command.begin() + 1, command.end());
  const test::KivrtcRun set = test::RunKivrtc(args, UtcEnv);
  EXPECT_EQ(set.exitCode, 0) << set.err;
  const int sets = test::CountInTrace(sim_.TracePath(), "status 0 set");
  EXPECT_GE(sets, 1);
  EXPECT_EQ(test::CountInTrace(sim_.TracePath(), "SetRTCDirect"), sets);
  // Run again it finds the machine within its limit and leaves it.
  const test::KivrtcRun again = test::RunKivrtc(args, UtcEnv);
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_NE(again.out.find("within limit, not set"), std::string::npos) << again.out;
  EXPECT_EQ(test::CountInTrace(sim_.TracePath(), "SetRTCDirect"), sets);
  ::unlink(credential.c_str());
  ::rmdir(directory);
}

TEST_F(KivrtcVm, ListReadOffsetAndSyncOverUsblp) {
  Plug();
  const test::KivrtcRun list = Kivrtc({"list", "--json"});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  EXPECT_NE(list.out.find("\"node\":\"" + gadget_.HostNode() + "\""), std::string::npos)
      << list.out;
  EXPECT_NE(list.out.find("\"serial\":\"KIVVM0001\""), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("\"state\":\"answers\",\"reason\":null,\"device_id\":\"KIV-RTC-SIM-1\""),
            std::string::npos)
      << list.out;
  EXPECT_EQ(Kivrtc({"read", "--machine", "KIVVM0001"}).exitCode, 0);

  // Absolute errors in milliseconds. If the trace gives +1.5 and the tool reports +1.2, residual
  // gets 1.5 and reportError gets 0.3.
  std::vector<double> residual, reportError, offsetError;
  int setTwice = 0;
  for (int i = 0; i < 20; ++i) {
    // The test's own loose bound, below, judges; the emulated machine can stall.
    const test::KivrtcRun sync = Kivrtc({"sync", "--json", "--tolerance", "20"});
    ASSERT_EQ(sync.exitCode, 0) << sync.err;
    const std::vector<double> reported = test::JsonNumbers(sync.out, "residual_ms");
    // The truth comes from the simulator's own trace, not from the tool, so a wrong report cannot
    // hide itself. It is read after each run, while the latest sync is the last thing recorded.
    const std::optional<double> truth = test::TrueOffsetsMs(sim_.TracePath(), 1)[1];
    // Guards the uses of reported[0] and *truth below; exactly one number also shows that exactly
    // one machine was reported.
    ASSERT_TRUE(reported.size() == 1 && truth) << sync.out;
    residual.push_back(std::fabs(*truth));
    std::printf("sync %2d: true %+.3f ms, reported %+.3f ms +/- %.3f ms, sets %.0f\n", i, *truth,
                reported[0], test::JsonNumbers(sync.out, "residual_uncertainty_ms").at(0),
                test::JsonNumbers(sync.out, "sets").at(0));
    // The comparison adds 1 only when the output holds a single "sets" value and it is 2.
    setTwice += test::JsonNumbers(sync.out, "sets") == std::vector<double>{2};
    reportError.push_back(std::fabs(reported[0] - *truth));
  }
  // Offset only measures, so these rounds judge the measurement by itself on the clock the last
  // sync left.
  for (int i = 0; i < 5; ++i) {
    const test::KivrtcRun offset = Kivrtc({"offset", "--json"});
    ASSERT_EQ(offset.exitCode, 0) << offset.err;
    const std::vector<double> measured = test::JsonNumbers(offset.out, "offset_ms");
    const std::optional<double> truth = test::TrueOffsetsMs(sim_.TracePath(), 1)[1];
    ASSERT_TRUE(measured.size() == 1 && truth);
    offsetError.push_back(std::fabs(measured[0] - *truth));
  }
  const bench::Figures left = bench::Summarise(residual);
  const bench::Figures reportedError = bench::Summarise(reportError);
  const bench::Figures offsetFigures = bench::Summarise(offsetError);
  char figure[200];
  std::snprintf(figure, sizeof figure,
                "kivrtc sync over usblp, |true offset left| over 20: median %.3f ms, p99 %.3f ms "
                "(%d set twice); |reported - true| p99 %.3f ms; offset error over 5: max %.3f ms",
                left.median, left.p99, setTwice, reportedError.p99,
                *std::max_element(offsetError.begin(), offsetError.end()));
  ReportFigure(figure);
  // Loose bounds: the emulated machine can stall; the figure above is the measure.
  EXPECT_LT(left.p99, 20.0);
  EXPECT_LT(offsetFigures.p99, 20.0);
}

}  // namespace
}  // namespace kiv::vm
