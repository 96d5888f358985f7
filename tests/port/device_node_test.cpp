// The port layer on real device nodes: SOCK_SEQPACKET sockets played by the test, and
// the kernel's own character devices.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "port/linux_port_layer.h"
#include "protocol/command_exchange.h"
#include "tests/port/port_fakes.h"
#include "tests/support/fake_sysroot.h"

namespace kiv {
namespace {

using testing::AcceptWithin;
using testing::CountingNotifier;
using testing::FakeSysroot;
using testing::ReceiveMessage;
using testing::SendMessage;
using Clock = std::chrono::steady_clock;

// Time limits are checked from below exactly and from above with room for a loaded machine.
constexpr int Slack = 60;

int MillisecondsSince(Clock::time_point start) {
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  std::iota(bytes.begin(), bytes.end(), seed);
  return bytes;
}

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

class DeviceNodeTest : public ::testing::Test {
 protected:
  // Two machines, lp0 and lp1, each a listening socket. lp0's serial looks like a way to
  // lp1's node: it must never be taken for a path.
  DeviceNodeTest() {
    root_.Add({.serial = "../../../../dev/usb/lp1"});
    root_.Add({.product = "a002", .serial = "SIM0002"});
    listeners_[0] = root_.Listen(0);
    listeners_[1] = root_.Listen(1);
    EXPECT_EQ(layer_.EnumeratePorts(), 2);
  }

  // Opens entry 0 and takes the machine's side of the connection.
  void Connect() {
    ASSERT_GE(layer_.OpenPort(0, "pipe01"), 0) << std::strerror(layer_.LastOpenError());
    machine_.reset(AcceptWithin(listeners_[0], 1000));
    ASSERT_GE(machine_.get(), 0);
  }

  int Read(std::uint32_t& count) { return layer_.ReadPort(0, buffer_, count); }

  FakeSysroot root_;
  CountingNotifier notifier_;
  PortLayer layer_ = MakeLinuxPortLayer(Sysroot(root_.Root()), &notifier_);
  int listeners_[2] = {-1, -1};
  Descriptor machine_;
  std::uint8_t buffer_[ReplyFrameMax] = {};
};

TEST_F(DeviceNodeTest, OpenReachesTheNodeRecordedForTheEntry) {
  ASSERT_GE(layer_.OpenPort(0, "pipe01"), 0);
  Descriptor zero(AcceptWithin(listeners_[0], 1000));
  EXPECT_GE(zero.get(), 0);
  EXPECT_LT(AcceptWithin(listeners_[1], 0), 0) << "lp0's serial led to lp1";
  ASSERT_GE(layer_.OpenPort(1, ""), 0);
  Descriptor one(AcceptWithin(listeners_[1], 1000));
  EXPECT_GE(one.get(), 0);
  EXPECT_LT(AcceptWithin(listeners_[0], 0), 0);
}

TEST_F(DeviceNodeTest, EachWriteIsOneMessageAndEachMessageOneRead) {
  Connect();
  const std::vector<std::uint8_t> request = Pattern(279, 1);
  std::uint32_t count = 21;
  ASSERT_EQ(layer_.WritePort(0, request.data(), count), 1);
  EXPECT_EQ(count, 21u);
  count = 279;
  ASSERT_EQ(layer_.WritePort(0, request.data(), count), 1);
  EXPECT_EQ(count, 279u);
  EXPECT_EQ(ReceiveMessage(machine_.get(), 1000),
            std::vector(request.begin(), request.begin() + 21));
  EXPECT_EQ(ReceiveMessage(machine_.get(), 1000), request);

  const std::vector<std::uint8_t> first = Pattern(30, 7);
  const std::vector<std::uint8_t> second = Pattern(9, 90);
  ASSERT_TRUE(SendMessage(machine_.get(), first));
  ASSERT_TRUE(SendMessage(machine_.get(), second));
  count = sizeof buffer_;
  ASSERT_EQ(Read(count), 1);
  EXPECT_EQ(std::vector(buffer_, buffer_ + count), first);
  count = sizeof buffer_;
  ASSERT_EQ(Read(count), 1);
  EXPECT_EQ(std::vector(buffer_, buffer_ + count), second);
}

TEST_F(DeviceNodeTest, SilentMachineFailsTheReadAfterReadTimeout) {
  Connect();
  for (std::uint32_t limit : {50u, 120u}) {
    layer_.SetReadTimeout(limit);
    std::uint32_t count = sizeof buffer_;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(Read(count), 0);
    const int elapsed = MillisecondsSince(start);
    EXPECT_GE(elapsed, static_cast<int>(limit) - 1) << limit;
    EXPECT_LE(elapsed, static_cast<int>(limit) + Slack) << limit;
    EXPECT_EQ(count, 0u);
  }
  // The port stays open: a reply that comes now is read.
  ASSERT_TRUE(SendMessage(machine_.get(), Pattern(9, 0)));
  std::uint32_t count = sizeof buffer_;
  EXPECT_EQ(Read(count), 1);
  EXPECT_EQ(count, 9u);
}

struct SplitCase {
  const char* name;
  std::vector<std::size_t> messages;  // as the machine sends them
  std::uint32_t expected;
};

class SplitReplyTest : public DeviceNodeTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(SplitReplyTest, OneReadGivesTheWholeReply) {
  const SplitCase& c = GetParam();
  Connect();
  const std::vector<std::uint8_t> reply = Pattern(ReplyFrameMax, 3);
  std::size_t sent = 0;
  for (std::size_t size : c.messages) {
    ASSERT_TRUE(SendMessage(machine_.get(), {reply.data() + sent, size}));
    sent += size;
  }
  std::uint32_t count = sizeof buffer_;
  ASSERT_EQ(Read(count), 1);
  ASSERT_EQ(count, c.expected);
  EXPECT_EQ(std::vector(buffer_, buffer_ + count),
            std::vector(reply.begin(), reply.begin() + count));
  // Nothing of it is left for the next read.
  layer_.SetReadTimeout(0);
  count = sizeof buffer_;
  EXPECT_EQ(Read(count), 0);
}

INSTANTIATE_TEST_SUITE_P(Replies, SplitReplyTest,
                         ::testing::Values(SplitCase{"largest_as_1024_and_rest", {1024, 274}, 1298},
                                           SplitCase{"just_over_1024", {1024, 1}, 1025},
                                           SplitCase{"exactly_1024_then_empty", {1024, 0}, 1024},
                                           SplitCase{"under_1024", {1023}, 1023},
                                           SplitCase{"whole_in_one_message", {1298}, 1298}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceNodeTest, RestOfASplitReplyThatComesLaterIsWaitedFor) {
  Connect();
  const std::vector<std::uint8_t> reply = Pattern(ReplyFrameMax, 5);
  ASSERT_TRUE(SendMessage(machine_.get(), {reply.data(), 1024}));
  std::thread slowMachine([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    SendMessage(machine_.get(), {reply.data() + 1024, 274});
  });
  layer_.SetReadTimeout(1000);
  std::uint32_t count = sizeof buffer_;
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(Read(count), 1);
  EXPECT_LT(MillisecondsSince(start), 1000);
  slowMachine.join();
  EXPECT_EQ(std::vector(buffer_, buffer_ + count), reply);
}

TEST_F(DeviceNodeTest, MachineGoneDuringAReadFailsItAtOnceAndLaterWritesToo) {
  Connect();
  layer_.SetReadTimeout(3000);
  std::thread unplug([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    machine_.reset();
  });
  std::uint32_t count = sizeof buffer_;
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(Read(count), 0);
  EXPECT_LT(MillisecondsSince(start), 1000);
  unplug.join();
  EXPECT_EQ(count, 0u);
  // Writing to it gives EPIPE, not a SIGPIPE that would end this process.
  const std::vector<std::uint8_t> request = Pattern(21, 0);
  count = 21;
  EXPECT_EQ(layer_.WritePort(0, request.data(), count), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(notifier_.notices, 0);
  EXPECT_NE(layer_.Table().entries[0].handle, -1) << "only ClosePort closes";

  // Unplugged for good: the node is gone and the reopen fails.
  layer_.ClosePort(0);
  ASSERT_EQ(::unlink(root_.NodePath(0).c_str()), 0);
  count = 21;
  EXPECT_EQ(layer_.WritePort(0, request.data(), count), 0);
  EXPECT_EQ(layer_.LastOpenError(), ENOENT);
}

TEST_F(DeviceNodeTest, ClosedEntryIsReopenedWithTheEmptyStreamNameAndStaysOpen) {
  Connect();
  layer_.ClosePort(0);
  EXPECT_EQ(layer_.Table().entries[0].handle, -1);
  const std::vector<std::uint8_t> request = Pattern(21, 0);
  std::uint32_t count = 21;
  ASSERT_EQ(layer_.WritePort(0, request.data(), count), 1);
  EXPECT_EQ(layer_.OpenName(), std::string(layer_.Table().entries[0].interfacePath) + "\\");
  Descriptor again(AcceptWithin(listeners_[0], 1000));
  ASSERT_GE(again.get(), 0);
  EXPECT_EQ(ReceiveMessage(again.get(), 1000), request);
  EXPECT_NE(layer_.Table().entries[0].handle, -1);
}

TEST_F(DeviceNodeTest, DrainWaitsOnlyForQuietAndSetsTheWriteLimit) {
  Connect();
  for (std::uint32_t limit : {50u, 500u}) {  // the start value, then a command's
    layer_.SetReadTimeout(limit);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(layer_.DrainPort(0), 0u);
    const int elapsed = MillisecondsSince(start);
    EXPECT_GE(elapsed, static_cast<int>(DrainQuietMilliseconds) - 1);
    EXPECT_LE(elapsed, static_cast<int>(DrainQuietMilliseconds) + Slack);
    EXPECT_EQ(layer_.WriteTimeout(), 50u);
  }
}

// Late replies of an earlier program, queued at the open: one drain takes them all, and the
// next read finds nothing of them.
TEST_F(DeviceNodeTest, DrainTakesEveryQueuedReply) {
  Connect();
  ASSERT_TRUE(SendMessage(machine_.get(), Pattern(21, 1)));
  ASSERT_TRUE(SendMessage(machine_.get(), Pattern(30, 2)));
  ASSERT_TRUE(SendMessage(machine_.get(), Pattern(300, 3)));
  EXPECT_EQ(layer_.DrainPort(0), 21u + 30u + 300u);
  layer_.SetReadTimeout(0);
  std::uint32_t count = sizeof buffer_;
  EXPECT_EQ(Read(count), 0) << "the drain left something behind";
}

TEST_F(DeviceNodeTest, ReplySentWhileClosedIsDrainedAfterTheReopen) {
  Connect();
  const std::vector<std::uint8_t> request = Pattern(21, 0);
  std::uint32_t count = 21;
  ASSERT_EQ(layer_.WritePort(0, request.data(), count), 1);
  layer_.ClosePort(0);
  // The machine answers after the port was closed; it hands the reply over on the next
  // connection, as usblp does on the next open.
  ASSERT_TRUE(ReceiveMessage(machine_.get(), 1000));
  ASSERT_GE(layer_.OpenPort(0, "pipe01"), 0);
  Descriptor again(AcceptWithin(listeners_[0], 1000));
  ASSERT_TRUE(SendMessage(again.get(), Pattern(30, 0)));
  EXPECT_EQ(layer_.DrainPort(0), 30u);
  layer_.SetReadTimeout(0);
  count = sizeof buffer_;
  EXPECT_EQ(Read(count), 0) << "the drain left something behind";
}

// The machine stops reading. With the send buffer the backend asks for, a few requests
// fill it, and the next write waits WriteTimeout, shows the notice once and fails.
TEST_F(DeviceNodeTest, StalledMachineGetsTheWriteTimeoutNotice) {
  Connect();
  const std::vector<std::uint8_t> request = Pattern(279, 0);
  int taken = 0;
  for (; taken < 50; ++taken) {
    std::uint32_t count = 279;
    const Clock::time_point start = Clock::now();
    if (layer_.WritePort(0, request.data(), count) == 0) {
      const int elapsed = MillisecondsSince(start);
      EXPECT_GE(elapsed, 29);  // 30 before the first drain
      EXPECT_LE(elapsed, 30 + Slack);
      EXPECT_EQ(count, 0u);
      break;
    }
  }
  EXPECT_LT(taken, 50) << "writes never stalled";
  EXPECT_GT(taken, 0);
  EXPECT_EQ(notifier_.notices, 1);

  EXPECT_EQ(layer_.DrainPort(0), 0u);
  std::uint32_t count = 279;
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(layer_.WritePort(0, request.data(), count), 0);
  EXPECT_GE(MillisecondsSince(start), 49);  // 50 after it
  EXPECT_EQ(notifier_.notices, 2);

  // The requests taken before the stall are whole and in order when the machine reads again.
  for (int i = 0; i < taken; ++i) EXPECT_EQ(ReceiveMessage(machine_.get(), 1000), request) << i;
}

// The notice's loop runs a tick that starts an exchange of its own on the same thread:
// that exchange fails at once instead of waiting for the lock its caller holds.
TEST_F(DeviceNodeTest, ExchangeStartedFromTheNoticeFailsAtOnce) {
  Connect();
  Link link(layer_);
  link.InitLink(RtcAppHeader, LinkTag, 0);
  const std::vector<std::uint8_t> filler = Pattern(279, 0);
  for (int i = 0; i < 50 && notifier_.notices == 0; ++i) {
    std::uint32_t count = 279;
    layer_.WritePort(0, filler.data(), count);
  }
  ASSERT_EQ(notifier_.notices, 1) << "could not stall the machine";

  const ClockRecord* nested = &link.ClockReply();
  int nestedElapsed = -1;
  bool heldDuringNotice = false;
  notifier_.whileOpen = [&] {
    heldDuringNotice = link.ExchangeInProgress();
    const Clock::time_point start = Clock::now();
    nested = link.ReadClock();
    nestedElapsed = MillisecondsSince(start);
  };
  const std::uint32_t sequence = link.State().sequence;
  EXPECT_EQ(link.ReadClock(), nullptr);
  EXPECT_EQ(notifier_.notices, 2);
  EXPECT_TRUE(heldDuringNotice);
  EXPECT_EQ(nested, nullptr);
  EXPECT_GE(nestedElapsed, 0);
  EXPECT_LE(nestedElapsed, 100);  // at once: well within the 500 ms it would wait for a reply
  EXPECT_EQ(link.State().sequence, sequence + 1) << "the nested exchange framed a request";
  EXPECT_EQ(link.Lock().Count(), 1);
}

TEST(DeviceNodeDeepRootTest, RootTooDeepForASocketAddressIsStillReached) {
  FakeSysroot root(std::string(100, 'd'));
  ASSERT_GE(root.NodePath(0).size(), sizeof(sockaddr_un::sun_path));
  root.Add();
  const int listener = root.Listen(0);
  PortLayer layer = MakeLinuxPortLayer(Sysroot(root.Root()));
  ASSERT_EQ(layer.EnumeratePorts(), 1);
  ASSERT_GE(layer.OpenPort(0, "pipe01"), 0) << std::strerror(layer.LastOpenError());
  Descriptor machine(AcceptWithin(listener, 1000));
  ASSERT_GE(machine.get(), 0);
  const std::vector<std::uint8_t> request = Pattern(21, 0);
  std::uint32_t count = 21;
  ASSERT_EQ(layer.WritePort(0, request.data(), count), 1);
  EXPECT_EQ(ReceiveMessage(machine.get(), 1000), request);
}

// A kernel character device made inside the tree; false where this user may not make one.
bool MakeCharacterDevice(const std::string& path, unsigned major, unsigned minor) {
  ::unlink(path.c_str());
  return ::mknod(path.c_str(), S_IFCHR | 0600, makedev(major, minor)) == 0;
}

// Discovery saw a sound node; what sits at dev/usb/lpN when the port is opened decides what
// is opened: a socket or a character device inside the tree, and nothing else.
struct NodeCase {
  const char* name;
  int opened;  // 1: the open succeeds
  int error;   // errno of a failed open; 0 to accept any
};

std::ostream& operator<<(std::ostream& out, const NodeCase& c) {
  return out << c.name;
}

class NodeKindTest : public ::testing::TestWithParam<NodeCase> {};

TEST_P(NodeKindTest, OnlyCharacterDevicesAndSeqpacketSocketsInsideTheTreeOpen) {
  const NodeCase& c = GetParam();
  FakeSysroot root;
  root.Add();
  PortLayer layer = MakeLinuxPortLayer(Sysroot(root.Root()));
  ASSERT_EQ(layer.EnumeratePorts(), 1);
  const std::string node = root.NodePath(0);
  const std::string kind = c.name;
  ASSERT_EQ(::unlink(node.c_str()), 0);
  Descriptor keep;
  if (kind == "regular_file") {
    root.WriteFile("dev/usb/lp0", "data");
  } else if (kind == "fifo") {
    ASSERT_EQ(::mkfifo(node.c_str(), 0600), 0);
  } else if (kind == "directory") {
    ASSERT_EQ(::mkdir(node.c_str(), 0700), 0);
  } else if (kind == "stale_socket") {
    ::close(root.Listen(0));  // the file stays, nobody listens
  } else if (kind == "stream_socket") {
    keep.reset(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, node.c_str());
    ASSERT_EQ(::bind(keep.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(keep.get(), 1), 0);
  } else if (kind == "link_to_dev_null") {
    root.Link("dev/usb/lp0", "/dev/null");
  } else if (kind == "relative_link_out_to_dev_zero") {
    root.Link("dev/usb/lp0", FakeSysroot::ClimbTo("/dev/zero"));
  } else if (kind == "char_device_inside") {
    if (!MakeCharacterDevice(node, 1, 5)) GTEST_SKIP() << "mknod: " << std::strerror(errno);
  } else if (kind == "machine_serving_another") {
    // As kiv-rtc-sim holds it: backlog 0, its one waiting place taken.
    const int listener = root.Listen(0);
    ASSERT_EQ(::listen(listener, 0), 0);
    keep.reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, node.c_str());
    ASSERT_EQ(::connect(keep.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  } else if (kind == "link_inside_to_a_machine") {
    const int listener = root.Listen(0);
    ASSERT_EQ(::rename(node.c_str(), (node + ".real").c_str()), 0);
    root.Link("dev/usb/lp0", "lp0.real");
    keep.reset(::dup(listener));
  }
  const int handle = layer.OpenPort(0, "pipe01");
  EXPECT_EQ(handle >= 0, c.opened == 1) << kind;
  if (c.opened != 1 && c.error != 0) {
    EXPECT_EQ(layer.LastOpenError(), c.error) << kind;
    // What the user is told names the node as it stands under the root.
    EXPECT_EQ(layer.OpenError(0), c.error) << kind;
    EXPECT_EQ(layer.NodeName(0), node) << kind;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, NodeKindTest,
    ::testing::Values(NodeCase{"missing", 0, ENOENT}, NodeCase{"regular_file", 0, ENODEV},
                      NodeCase{"fifo", 0, ENODEV}, NodeCase{"directory", 0, ENODEV},
                      NodeCase{"stale_socket", 0, ECONNREFUSED}, NodeCase{"stream_socket", 0, 0},
                      NodeCase{"machine_serving_another", 0, EBUSY},
                      NodeCase{"link_to_dev_null", 0, ENODEV},
                      NodeCase{"relative_link_out_to_dev_zero", 0, ENODEV},
                      NodeCase{"char_device_inside", 1, 0},
                      NodeCase{"link_inside_to_a_machine", 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The kernel's memory devices, made inside the tree, stand in for usblp: the
// character-device side of the backend, with its reads, writes and errors.
TEST(CharacterDeviceTest, TransfersOnKernelDevices) {
  FakeSysroot root;
  for (int i = 0; i < 3; ++i) root.Add();
  const unsigned minors[] = {5, 3, 7};  // zero, null, full
  for (int i = 0; i < 3; ++i) {
    if (!MakeCharacterDevice(root.NodePath(i), 1, minors[i]))
      GTEST_SKIP() << "mknod: " << std::strerror(errno);
  }
  CountingNotifier notifier;
  PortLayer layer = MakeLinuxPortLayer(Sysroot(root.Root()), &notifier);
  ASSERT_EQ(layer.EnumeratePorts(), 3);
  std::uint8_t buffer[ReplyFrameMax];
  std::memset(buffer, 0xEE, sizeof buffer);
  const struct {
    int index;
    bool write;
    int result;
    std::uint32_t count;
  } rows[] = {
      {0, false, 1, ReplyFrameMax},  // zeros, as many as asked
      {0, true, 1, 279},
      {1, false, 1, 0},  // an empty transfer
      {1, true, 1, 279},
      {2, true, 0, 0},  // ENOSPC: a failed write, not a time-out
  };
  for (const auto& row : rows) {
    std::uint32_t count = row.write ? 279 : sizeof buffer;
    const int result = row.write ? layer.WritePort(row.index, buffer, count)
                                 : layer.ReadPort(row.index, buffer, count);
    EXPECT_EQ(result, row.result) << "lp" << row.index << (row.write ? " write" : " read");
    EXPECT_EQ(count, row.count) << "lp" << row.index << (row.write ? " write" : " read");
  }
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(notifier.notices, 0);
}

}  // namespace
}  // namespace kiv
