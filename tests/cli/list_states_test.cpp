// list through the real port layer over a scripted platform: the states and reasons of ports
// that cannot be opened (as usblp says them: EACCES, EBUSY, ENOENT) and of a silent machine.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "cli/exit_codes.h"
#include "cli/run.h"
#include "drift/state_store.h"
#include "port/interface_path.h"
#include "tests/port/port_fakes.h"
#include "tests/support/capture_file.h"
#include "tests/support/temp_directory.h"

namespace kiv::cli {
namespace {

// Opens fail with the errno given for their node; an opened port never has anything to read.
class NodeBackend final : public PortBackend {
 public:
  explicit NodeBackend(const std::map<int, int>& failures) : failures_(failures) {}
  int Open(int node) override {
    const auto it = failures_.find(node);
    return it == failures_.end() ? 10 + node : -it->second;
  }
  std::int64_t Read(int, std::uint8_t*, std::uint32_t) override { return -EAGAIN; }
  std::int64_t Write(int, const std::uint8_t*, std::uint32_t count) override { return count; }
  int Poll(int, unsigned, int) override { return 0; }
  void Close(int) override {}

 private:
  std::map<int, int> failures_;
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
    return std::make_unique<PortLayer>(std::move(lister), std::make_unique<NodeBackend>(failures),
                                       nullptr, capacity);
  }
  std::string NodeOf(const PortEntry& entry) override {
    return "/dev/usb/lp" + std::to_string(entry.portNumber);
  }
  std::map<int, int> failures{{0, EACCES}, {1, EBUSY}, {2, ENOENT}};
  std::vector<std::string> serials{"SER0", "SER1", "SER2", "SER3"};
  int listings = 0;  // of the system's interfaces
};

// The window's sentence for a port in use.
const std::string InUse =
    "Cannot open /dev/usb/lp1: it is in use. A printing system (CUPS) or another program holds "
    "the port; stop it or remove the printer it set up, then plug the machine in again.";

TEST(ListStates, SaysWhyAPortCannotBeOpenedAndWhichDoNotAnswer) {
  ScriptedPlatform platform;
  SystemClock localTime;
  test::CaptureFile out, err;
  const RunEnvironment env{platform, SystemPcClock(), localTime, out.get(), err.get()};
  ASSERT_EQ(RunKivrtc({"list"}, env), ExitSuccess) << err.Text();
  // One listing for the run; each machine is opened from it.
  EXPECT_EQ(platform.listings, 1);
  const std::string text = out.Take();
  for (const std::string& line : std::vector<std::string>{
           std::string("USB000 /dev/usb/lp0: cannot be opened (permission)\n"),
           "USB001 /dev/usb/lp1: cannot be opened (in use)\n",
           "USB002 /dev/usb/lp2: cannot be opened (gone)\n",
           "USB003 /dev/usb/lp3: does not answer\n", "  why        " + InUse + "\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in:\n" << text;

  ASSERT_EQ(RunKivrtc({"list", "--json"}, env), ExitSuccess);
  const std::string json = out.Take();
  for (const std::string& part : std::vector<std::string>{
           "\"serial\":\"SER1\",\"product\":\"a001\",\"ok\":false,\"failure\":\"cannot-open\","
           "\"error\":\"" +
               InUse +
               "\",\"state\":\"cannot-open\","
               "\"reason\":\"in use\",\"device_id\":null,\"name\":null,\"last_sync\":null,"
               "\"drift_ppm\":null,\"drift_uncertainty_ppm\":null,\"predicted_offset_ms\":null}",
           std::string("\"reason\":\"permission\""), "\"reason\":\"gone\"",
           "\"serial\":\"SER3\",\"product\":\"a001\",\"ok\":false,\"failure\":\"no-answer\""})
    EXPECT_NE(json.find(part), std::string::npos) << part << " in:\n" << json;

  // Reading the one that is in use is a failure of that machine, said in words.
  ASSERT_EQ(RunKivrtc({"read", "--machine", "SER1"}, env), ExitMachineFailed);
  EXPECT_EQ(err.Take(), "kivrtc: USB001 /dev/usb/lp1: " + InUse + "\n");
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
