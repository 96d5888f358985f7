// list through the real port layer over a scripted platform: the states and reasons of ports
// that cannot be opened (as usblp says them: EACCES, EBUSY, ENOENT), of one that another program
// holds, and of a silent machine; and --wait for a port held a while.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "cli/exit_codes.h"
#include "cli/run.h"
#include "drift/state_store.h"
#include "port/interface_path.h"
#include "tests/port/port_fakes.h"
#include "tests/support/capture_file.h"
#include "tests/support/scripted_port.h"
#include "tests/support/temp_directory.h"

namespace kiv::cli {
namespace {

// What the machines of a scripted platform do: opens that fail with an errno, opens refused
// as busy before the port comes free, nodes that never answer (the others answer at once).
struct Script {
  std::map<int, int> failures{{0, EACCES}, {1, EBUSY}, {2, ENOENT}};
  std::set<int> silent{3};
  int busyOpens = 0;
  int opens = 0;
};

class NodeBackend final : public PortBackend {
 public:
  explicit NodeBackend(Script& script) : script_(script) {}
  int Open(int node) override {
    ++script_.opens;
    if (script_.busyOpens > 0) {
      --script_.busyOpens;
      return -EBUSY;
    }
    const auto it = script_.failures.find(node);
    node_ = node;
    return it == script_.failures.end() ? 10 + node : -it->second;
  }
  std::int64_t Read(int, std::uint8_t* buffer, std::uint32_t count) override {
    if (reply_.empty()) return -EAGAIN;
    const std::size_t n = std::min<std::size_t>(count, reply_.size());
    std::memcpy(buffer, reply_.data(), n);
    reply_.clear();
    return static_cast<std::int64_t>(n);
  }
  std::int64_t Write(int, const std::uint8_t* buffer, std::uint32_t count) override {
    if (script_.silent.count(node_) == 0) {
      const std::span<const std::uint8_t> request(buffer, count);
      const std::string text = "M" + std::to_string(node_);
      reply_ = test::ReplyFrame(test::ScriptedPort::SequenceOf(request),
                                static_cast<std::uint8_t>(test::ScriptedPort::CommandOf(request)),
                                {text.begin(), text.end()});
    }
    return count;
  }
  int Poll(int, unsigned events, int) override {
    if (events & PortWritable) return PortWritable;
    return reply_.empty() ? 0 : int{PortReadable};
  }
  void Close(int) override { reply_.clear(); }

 private:
  Script& script_;
  int node_ = -1;
  std::vector<std::uint8_t> reply_;
};

// Each reading takes 10 us; a sleep goes to its time at once.
class JumpingClock final : public PcClock {
 public:
  std::int64_t NowUs() override { return 1'798'000'000'000'000 + SteadyUs(); }
  std::int64_t SteadyUs() override { return steady += 10; }
  void SleepUntilSteadyUs(std::int64_t time) override { steady = std::max(steady, time); }
  void WaitUntilSteadyUs(std::int64_t time) override { SleepUntilSteadyUs(time); }
  std::int64_t LocalUs(std::int64_t time) override { return time; }
  int ProcessorsAvailable() override { return 1; }
  static constexpr std::int64_t Start = 5'000'000'000;
  std::int64_t steady = Start;
};

class ScriptedPlatform final : public MachinePlatform {
 public:
  std::unique_ptr<InterfaceLister> MakeLister() override {
    ++listings;
    auto lister = std::make_unique<testing::FakeLister>();
    for (int n = 0; n < 4; ++n) {
      std::string path;
      BuildInterfacePath(path, "5e2d", "a001", serials[static_cast<std::size_t>(n)]);
      lister->interfaces.push_back({path, static_cast<std::uint8_t>(n), n});
    }
    return lister;
  }
  std::unique_ptr<PortLayer> MakePorts(std::unique_ptr<InterfaceLister> lister,
                                       int capacity) override {
    return std::make_unique<PortLayer>(std::move(lister), std::make_unique<NodeBackend>(script),
                                       nullptr, capacity);
  }
  std::string NodeOf(const PortEntry& entry) override {
    return "/dev/usb/lp" + std::to_string(entry.portNumber);
  }
  Script script;
  std::vector<std::string> serials{"SER0", "SER1", "SER2", "SER3"};
  int listings = 0;  // of the system's interfaces
};

// The window's sentence for a port in use: the likely holders, and what to do.
const std::string InUse =
    "Cannot open /dev/usb/lp1: it is in use. Another program holds the port: the window "
    "kivRtcUtil, another kivrtc (a script, the hourly sync or the metrics timer) or a printing "
    "system such as CUPS. Close that program or wait for it to end; if CUPS set the machine up "
    "as a printer, remove that printer and plug the machine in again.";

TEST(ListStates, SaysWhyAPortCannotBeOpenedAndWhichDoNotAnswer) {
  ScriptedPlatform platform;
  SystemClock localTime;
  test::CaptureFile out, err;
  const RunEnvironment env{platform, SystemPcClock(), localTime, out.get(), err.get()};
  ASSERT_EQ(RunKivrtc({"list"}, env), ExitSuccess) << err.Text();
  // One listing for the run; each machine is opened from it. The silent one only ran out of
  // time, so nothing is listed again to see whether it went.
  EXPECT_EQ(platform.listings, 1);
  const std::string text = out.Take();
  for (const std::string& line : std::vector<std::string>{
           std::string("USB000 /dev/usb/lp0: cannot be opened (permission)\n"),
           "USB001 /dev/usb/lp1: in use\n  why        " + InUse + "\n",
           "USB002 /dev/usb/lp2: unplugged\n", "USB003 /dev/usb/lp3: does not answer\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in:\n" << text;

  ASSERT_EQ(RunKivrtc({"list", "--json"}, env), ExitSuccess);
  const std::string json = out.Take();
  for (const std::string& part : std::vector<std::string>{
           "\"serial\":\"SER1\",\"product\":\"a001\",\"ok\":false,\"failure\":\"in-use\","
           "\"error\":\"" +
               InUse +
               "\",\"state\":\"in-use\","
               "\"reason\":null,\"device_id\":null,\"name\":null,\"last_sync\":null,"
               "\"drift_ppm\":null,\"drift_uncertainty_ppm\":null,\"predicted_offset_ms\":null}",
           std::string("\"failure\":\"cannot-open\",\"error\":\"Cannot open /dev/usb/lp0: no "
                       "permission to open it."),
           "\"state\":\"cannot-open\",\"reason\":\"permission\"",
           "\"failure\":\"unplugged\",\"error\":\"Cannot open /dev/usb/lp2: the machine is gone. "
           "It was unplugged while the tool looked at "
           "it.\",\"state\":\"unplugged\",\"reason\":null",
           "\"serial\":\"SER3\",\"product\":\"a001\",\"ok\":false,\"failure\":\"no-answer\","
           "\"error\":\"the machine does not answer\",\"state\":\"no-answer\""})
    EXPECT_NE(json.find(part), std::string::npos) << part << " in:\n" << json;

  // Reading the one that is in use is a failure of that machine, said in words; its JSON
  // says the state too.
  ASSERT_EQ(RunKivrtc({"read", "--machine", "SER1"}, env), ExitMachineFailed);
  EXPECT_EQ(err.Take(), "kivrtc: USB001 /dev/usb/lp1: " + InUse + "\n");
  ASSERT_EQ(RunKivrtc({"offset", "--machine", "SER1", "--json"}, env), ExitMachineFailed);
  EXPECT_NE(out.Take().find("\"failure\":\"in-use\",\"error\":\"" + InUse +
                            "\",\"state\":\"in-use\",\"offset_ms\":null"),
            std::string::npos);
}

// A port held for a while: with --wait the open is tried again until it comes free (on the
// steady clock, not counted in the command's limit), and only past the wait is it in use.
TEST(ListStates, WaitTriesAHeldPortAgainUntilItComesFree) {
  struct Case {
    int busyOpens;    // opens refused with EBUSY before the port comes free
    int waitSeconds;  // --wait
    const char* state;
  };
  const Case cases[] = {
      {0, 0, "answers"},
      {1, 0, "in-use"},
      {3, 1, "answers"},
      {1000, 1, "in-use"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.busyOpens) + " busy opens, --wait " +
                 std::to_string(c.waitSeconds));
    ScriptedPlatform platform;
    platform.script.failures.clear();
    platform.script.busyOpens = c.busyOpens;
    JumpingClock clock;
    SystemClock localTime;
    test::CaptureFile out, err;
    const RunEnvironment env{platform, clock, localTime, out.get(), err.get()};
    RunKivrtc({"list", "--machine", "SER0", "--json", "--wait", std::to_string(c.waitSeconds)},
              env);
    const std::string json = out.Take();
    EXPECT_NE(json.find(std::string("\"state\":\"") + c.state + "\""), std::string::npos) << json;
    // Tried every 5 ms while the wait lasts, and once more when it comes free.
    const int tries = std::min(c.busyOpens + 1, 1 + c.waitSeconds * 1000000 / 5000);
    EXPECT_NEAR(platform.script.opens, tries, 1);
    EXPECT_LE(clock.steady - JumpingClock::Start, c.waitSeconds * 1000000 + 20000);
    EXPECT_EQ(platform.listings, 1);
  }
}

// Two machines with one serial: each is told apart by its port, and kivrtc says so.
TEST(ListStates, MachinesThatShareASerialKeepDriftStatesOfTheirOwn) {
  ScriptedPlatform platform;
  platform.serials = {"SER0", "SER0", "SER2", "SER3"};
  test::TempDirectory state("kiv-shared-serial");
  // The serial's file is the first machine's (it names USB000).
  drift::StateStore store(state.Path());
  std::string notes;
  ASSERT_TRUE(store.Update(
      drift::StateStore::KeyOf("SER0"),
      [](drift::DriftState& s) {
        s.port = "USB000";
        for (int i = 0; i < 3; ++i)
          drift::AddSample(s, {i * 60'000'000LL, 50.0 * 60 * i, 10, false}, 0);
      },
      notes));
  SystemClock localTime;
  test::CaptureFile out, err;
  const RunEnvironment env{platform, SystemPcClock(), localTime, out.get(), err.get()};
  ASSERT_EQ(RunKivrtc({"drift", "--all", "--state-dir", state.Path()}, env), ExitSuccess)
      << err.Text();
  EXPECT_NE(err.Take().find("kivrtc: the machines on USB000, USB001 share the serial SER0; each "
                            "keeps a drift state of its own, told apart by its port\n"),
            std::string::npos);
  const std::string text = out.Take();
  EXPECT_NE(text.find("USB000 /dev/usb/lp0: drift +50.000 ppm"), std::string::npos) << text;
  EXPECT_NE(text.find("USB001 /dev/usb/lp1: no drift known yet"), std::string::npos) << text;
}

}  // namespace
}  // namespace kiv::cli
