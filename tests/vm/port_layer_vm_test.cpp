// The port layer on the real sysfs and real usblp nodes, no KIV_RTC_SYSROOT: discovery of
// printer gadgets, and timed transfers with the test itself answering on the gadget side.
// Runs inside the test VM only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "port/linux_port_layer.h"
#include "tests/vm/node_io.h"
#include "tests/vm/usb_gadget.h"

namespace kiv::vm {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Bounds both the gadget side's wait for a request and the tool side's wait for a reply, in
// milliseconds.
constexpr int ReplyWaitMs = 1000;
// A transfer's time limit is met by poll; TCG on a busy host may add this much.
constexpr auto Slack = 1000ms;

std::string PathOf(const char* vendor, const char* product, const std::string& instance) {
  return std::string("\\\\?\\usb#vid_") + vendor + "&pid_" + product + "#" + instance +
         "#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
}

// Takes the digits after the last "lp", so a node ending in lp1 gives 1. stoi throws if no number
// follows.
int LpNumber(const std::string& hostNode) {
  return std::stoi(hostNode.substr(hostNode.rfind("lp") + 2));
}

PortLayer RealPortLayer(WriteTimeoutNotifier* notifier = nullptr) {
  return MakeLinuxPortLayer(Sysroot::FromEnvironment(), notifier);
}

// Lets a test tell a write that timed out, which must be reported once, from one that failed
// because the port was gone.
struct CountingNotifier : WriteTimeoutNotifier {
  int notices = 0;
  void NotifyWriteTimeout() override { ++notices; }
};

TEST(RealSysfs, RunsWithoutASysroot) {
  EXPECT_TRUE(Sysroot::FromEnvironment().IsRealRoot());
}

// Discovery ---------------------------------------------------------------------------------

struct Plugged {
  GadgetSpec spec;
  std::size_t udc;
};

// The gadget index counts within the row's gadgets, not within its entries: when another vendor's
// printer is plugged in first, entry 0 belongs to gadget 1.
struct Expected {
  std::string path;
  int gadget;  // the row's gadget whose lpN gives the port number
};

struct DiscoveryRow {
  const char* name;
  std::vector<Plugged> gadgets;  // bound in this order, so lp0 is the first
  std::vector<Expected> entries;
};

const GadgetSpec Machine = MachineGadget(1);
const GadgetSpec SecondMachine = MachineGadget(2);
const GadgetSpec NoSerial{"noserial", 0x5e2d, 0xa003, "", "MFG:KIV;MDL:RTC;"};
const GadgetSpec OtherVendor{"other", 0x1234, 0x5678, "OTHER0001", "MFG:OTHER;MDL:X;"};

class RealDiscovery : public ::testing::TestWithParam<DiscoveryRow> {};

// Plugs in the row's gadgets, enumerates once, and compares each entry with the gadget it should
// stand for. The gadgets stay plugged in until the vector goes at the end of the test, so the
// nodes are still there for the opens.
TEST_P(RealDiscovery, RecordsTheMakersPrintersOnly) {
  const DiscoveryRow& row = GetParam();
  const auto udcs = UdcNames();
  std::vector<std::unique_ptr<UsbGadget>> gadgets;
  for (const Plugged& plugged : row.gadgets) {
    // Checks that the guest offers enough device controllers; a row naming controller 1 needs at
    // least two.
    ASSERT_LT(plugged.udc, udcs.size());
    gadgets.push_back(std::make_unique<UsbGadget>(plugged.spec));
    ASSERT_TRUE(gadgets.back()->Create()) << gadgets.back()->Error();
    ASSERT_TRUE(gadgets.back()->Bind(udcs[plugged.udc])) << gadgets.back()->Error();
  }
  PortLayer layer = RealPortLayer();
  ASSERT_EQ(layer.EnumeratePorts(), static_cast<std::int32_t>(row.entries.size()));
  EXPECT_EQ(layer.DiscoveryError(), "");
  for (std::size_t i = 0; i < row.entries.size(); ++i) {
    const PortEntry* entry = layer.GetPortEntry(static_cast<std::int32_t>(i));
    ASSERT_NE(entry, nullptr) << i;
    const UsbGadget& gadget = *gadgets[static_cast<std::size_t>(row.entries[i].gadget)];
    EXPECT_EQ(entry->interfacePath, row.entries[i].path) << "entry " << i;
    EXPECT_EQ(entry->portNumber, LpNumber(gadget.HostNode())) << "entry " << i;
    // Enumeration only records ports; -1 marks an entry that has not been opened.
    EXPECT_EQ(entry->handle, -1) << "entry " << i;
    char product[8];
    // Four lower-case hex digits, as the entry stores them: 0xa001 is compared as "a001".
    std::snprintf(product, sizeof product, "%04x", gadget.Spec().product);
    EXPECT_STREQ(entry->productId, product) << "entry " << i;
  }
  // One past the last entry must give null. In the row with no entries this checks index 0.
  EXPECT_EQ(layer.GetPortEntry(static_cast<std::int32_t>(row.entries.size())), nullptr);
  // Opening each entry shows that what was recorded leads to a usable node, not just to the right
  // text.
  for (std::size_t i = 0; i < row.entries.size(); ++i)
    EXPECT_GE(layer.OpenPort(static_cast<int>(i), "pipe01"), 0)
        << "entry " << i << ": " << std::strerror(layer.LastOpenError());
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, RealDiscovery,
    ::testing::Values(DiscoveryRow{"OtherVendorBeforeTheMachine",
                                   {{OtherVendor, 0}, {Machine, 1}},
                                   {{PathOf("5e2d", "a001", "KIVVM0001"), 1}}},
                      DiscoveryRow{"TwoMachines",
                                   {{Machine, 0}, {SecondMachine, 1}},
                                   {{PathOf("5e2d", "a001", "KIVVM0001"), 0},
                                    {PathOf("5e2d", "a002", "KIVVM0002"), 1}}},
                      // Without a serial the USB device's directory tells the machines apart.
                      DiscoveryRow{"MachineWithoutSerial",
                                   {{OtherVendor, 0}, {NoSerial, 1}},
                                   {{PathOf("5e2d", "a003", "2-1"), 1}}},
                      DiscoveryRow{"OtherVendorOnly", {{OtherVendor, 1}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Transfers ---------------------------------------------------------------------------------

class RealPort : public ::testing::Test {
 protected:
  // The order matters: the gadget must be bound before enumeration can find it, and the port must
  // be found before it can be opened. Each transfer test therefore starts with port 0 open and the
  // gadget side drained.
  void SetUp() override {
    udcs_ = UdcNames();
    ASSERT_FALSE(udcs_.empty());
    ASSERT_TRUE(gadget_.Create()) << gadget_.Error();
    ASSERT_TRUE(gadget_.Bind(udcs_[0])) << gadget_.Error();
    ASSERT_EQ(layer_.EnumeratePorts(), 1);
    ASSERT_GE(layer_.OpenPort(0, "pipe01"), 0) << std::strerror(layer_.LastOpenError());
    OpenGadgetSide();
  }

  // The gadget queues its buffers for the host's writes only when it is read or polled, as
  // the simulated machine's loop does all the time.
  void OpenGadgetSide() {
    device_.Reset(OpenNode(gadget_.GadgetNode()));
    ASSERT_GE(device_.get(), 0) << std::strerror(errno);
    Drain(device_.get());
  }

  // The request as the machine receives it.
  std::vector<std::uint8_t> Send(std::size_t size, std::uint8_t seed) {
    const auto request = Pattern(size, seed);
    std::uint32_t count = static_cast<std::uint32_t>(size);
    // The count goes in as the bytes to send and comes back as the bytes sent, so both the result
    // and the count are checked.
    EXPECT_NE(layer_.WritePort(0, request.data(), count), 0);
    EXPECT_EQ(count, size);
    std::vector<std::uint8_t> received(4096);
    const ssize_t n = ReadWithin(device_.get(), received.data(), received.size(), ReplyWaitMs);
    // A time-out or error becomes an empty vector, which fails the caller's comparison; a negative
    // count must not reach resize.
    received.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return received;
  }

  void Answer(const std::vector<std::uint8_t>& reply) {
    // The node is non-blocking, so a reply that does not fit at once shows as a short or failed
    // write and stops here.
    ASSERT_EQ(write(device_.get(), reply.data(), reply.size()), static_cast<ssize_t>(reply.size()))
        << std::strerror(errno);
  }

  std::vector<std::string> udcs_;
  UsbGadget gadget_{Machine};
  CountingNotifier notifier_;
  // The notifier is declared first because the layer is given its address and must not outlive it.
  // The descriptor below comes after the gadget, so it is closed before the gadget is destroyed.
  PortLayer layer_ = RealPortLayer(&notifier_);
  Fd device_;
  std::uint8_t buffer_[4096] = {};
};

TEST_F(RealPort, ARequestReachesTheMachineWhole) {
  EXPECT_EQ(layer_.OpenName(), PathOf("5e2d", "a001", "KIVVM0001") + "\\pipe01");
  EXPECT_EQ(Send(21, 1), Pattern(21, 1));
  EXPECT_EQ(Send(279, 2), Pattern(279, 2)) << "the SetRTCDirect request's size";
}

class RealReply : public RealPort, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(RealReply, ReachesTheToolInOneRead) {
  const std::size_t size = GetParam();
  // The size also seeds the pattern, cut to 8 bits: 1025 starts at 1 and 1100 at 76, so most sizes
  // carry different bytes.
  const auto reply = Pattern(size, static_cast<std::uint8_t>(size));
  ASSERT_EQ(Send(21, 3).size(), 21u);
  Answer(reply);
  layer_.SetReadTimeout(ReplyWaitMs);
  // In, the room in the buffer; out, the bytes read. It has to be set again before the next read.
  std::uint32_t count = sizeof buffer_;
  ASSERT_NE(layer_.ReadPort(0, buffer_, count), 0);
  ASSERT_EQ(count, size);
  EXPECT_TRUE(std::equal(reply.begin(), reply.end(), buffer_));
  // Nothing of it is left behind, not even the empty transfer after a full one.
  layer_.SetReadTimeout(100);
  count = sizeof buffer_;
  EXPECT_EQ(layer_.ReadPort(0, buffer_, count), 0);
  EXPECT_EQ(count, 0u);
}

// The sizes step around 1024, which like 2048 is a whole number of USB bulk packets; there the
// sender marks the end with an empty packet.
INSTANTIATE_TEST_SUITE_P(Sizes, RealReply,
                         ::testing::Values(9, 27, 1023, 1024, 1025, 1100, 1298, 2048),
                         [](const auto& info) { return "Bytes" + std::to_string(info.param); });

TEST_F(RealPort, ASilentMachineCostsOneReadTimeout) {
  // A drain waits only for quiet, not for the read limit.
  layer_.SetReadTimeout(500);
  auto start = Clock::now();
  EXPECT_EQ(layer_.DrainPort(0), 0u);
  auto took = Clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(DrainQuietMilliseconds));
  EXPECT_LT(took, std::chrono::milliseconds(DrainQuietMilliseconds) + Slack);
  // Draining also leaves the write limit at 50 ms, which the write time-out test relies on.
  EXPECT_EQ(layer_.WriteTimeout(), 50u);

  layer_.SetReadTimeout(300);
  std::uint32_t count = sizeof buffer_;
  start = Clock::now();
  EXPECT_EQ(layer_.ReadPort(0, buffer_, count), 0);
  took = Clock::now() - start;
  EXPECT_EQ(count, 0u);
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 300ms + Slack);
  EXPECT_NE(layer_.Table().entries[0].handle, -1) << "a timed-out read leaves the port open";

  // Bytes sent without a request stand in for a late reply left over from an earlier exchange.
  Answer(Pattern(27, 4));
  EXPECT_EQ(layer_.DrainPort(0), 27u) << "a drain takes what was queued";
}

TEST_F(RealPort, AMachineThatStopsReadingTimesTheWriteOut) {
  layer_.DrainPort(0);  // the write limit becomes 50 ms
  // The gadget side takes this many writes without anyone reading: its queue and one more. With a
  // queue of 10, eleven writes pass and the twelfth times out.
  const unsigned taken = Machine.queueLength + 1;
  const auto request = Pattern(21, 5);
  for (unsigned i = 0; i < taken; ++i) {
    std::uint32_t count = 21;
    ASSERT_NE(layer_.WritePort(0, request.data(), count), 0) << "write " << i;
  }
  std::uint32_t count = 21;
  const auto start = Clock::now();
  EXPECT_EQ(layer_.WritePort(0, request.data(), count), 0);
  const auto took = Clock::now() - start;
  EXPECT_EQ(count, 0u);
  // Exactly one notice: the writes that went through reported nothing, and the failed one was not
  // reported twice.
  EXPECT_EQ(notifier_.notices, 1);
  EXPECT_GE(took, 50ms);
  EXPECT_LT(took, 50ms + Slack);
}

TEST_F(RealPort, AnotherProgramHoldingThePortMakesTheOpenFail) {
  // usblp lets a node be open only once, so the layer must give it up before another descriptor
  // can take it.
  layer_.ClosePort(0);
  Fd other(OpenNode(gadget_.HostNode()));
  ASSERT_GE(other.get(), 0);
  EXPECT_EQ(layer_.OpenPort(0, "pipe01"), -1);
  EXPECT_EQ(layer_.LastOpenError(), EBUSY);
  EXPECT_EQ(layer_.Table().entries[0].handle, -1);
  // Closing the other descriptor frees the node, and the same entry opens again without a new
  // enumeration.
  other.Reset();
  EXPECT_GE(layer_.OpenPort(0, "pipe01"), 0);
}

TEST_F(RealPort, UnplugFailsTransfersAtOnceAndReplugIsFoundAgain) {
  // Longer than the slack, so a read that waited for its limit would break the bound below.
  layer_.SetReadTimeout(3000);
  ASSERT_TRUE(gadget_.Unbind()) << gadget_.Error();
  std::uint32_t count = sizeof buffer_;
  auto start = Clock::now();
  EXPECT_EQ(layer_.ReadPort(0, buffer_, count), 0);
  EXPECT_LT(Clock::now() - start, Slack) << "an unplugged port fails without waiting";
  EXPECT_EQ(count, 0u);
  count = 21;
  start = Clock::now();
  EXPECT_EQ(layer_.WritePort(0, buffer_, count), 0);
  EXPECT_LT(Clock::now() - start, Slack);
  EXPECT_EQ(notifier_.notices, 0) << "a dead port is no write time-out";
  // The dead handle is closed first, so the failing open tests the vanished node and not a port
  // still held.
  layer_.ClosePort(0);
  EXPECT_EQ(layer_.OpenPort(0, "pipe01"), -1);

  EXPECT_EQ(layer_.EnumeratePorts(), 0);
  device_.Reset();  // before the rebind: the kernel must not see it open across it
  ASSERT_TRUE(gadget_.Bind(udcs_[0])) << gadget_.Error();
  // The old entry is gone after the empty enumeration, so the port must be found and opened anew
  // before the gadget side is opened for the exchange.
  ASSERT_EQ(layer_.EnumeratePorts(), 1);
  ASSERT_GE(layer_.OpenPort(0, "pipe01"), 0);
  OpenGadgetSide();
  EXPECT_EQ(Send(21, 6), Pattern(21, 6));
}

}  // namespace
}  // namespace kiv::vm
