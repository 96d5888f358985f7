// What the kernel's usblp driver and the printer gadget do with requests and replies: the
// facts that the port layer and the simulated machine's gadget mode are built on. Runs inside
// the test VM only (run_vm.sh), as root, with dummy_hcd loaded with two controllers.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/vm/node_io.h"
#include "tests/vm/usb_gadget.h"

namespace kiv::vm {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int ReplyWaitMs = 1000;
// How long a read or write waits before the test concludes that nothing more is coming
// (TCG on a busy host is slow).
constexpr int QuietMs = 400;

// usblp's own ioctl: the IEEE 1284 device ID, two length bytes first.
constexpr unsigned long GetDeviceIdRequest(unsigned length) {
  // The buffer's size is encoded in the request number, so length must be the size of the buffer
  // handed to ioctl.
  return _IOC(_IOC_READ, 'P', 1, length);
}

// Every read's count until nothing more comes within QuietMs; bytes collected into data.
std::vector<ssize_t> ReadPieces(int fd, std::size_t readSize, std::vector<std::uint8_t>& data) {
  std::vector<ssize_t> pieces;
  std::vector<std::uint8_t> buffer(readSize);
  for (;;) {
    const ssize_t n = ReadWithin(fd, buffer.data(), buffer.size(), QuietMs);
    // Only a negative count ends the loop. A count of 0 is an empty transfer and is kept as a
    // piece, because the reply tests expect to see it.
    if (n < 0) break;
    pieces.push_back(n);
    data.insert(data.end(), buffer.begin(), buffer.begin() + n);
    // Bounds the loop at 17 pieces, so that a descriptor that keeps returning 0 cannot hang the
    // test. The longest list expected here has three.
    if (pieces.size() > 16) break;
  }
  return pieces;
}

// A file that cannot be opened gives an empty string, which then shows up as a mismatch in the
// caller's comparison.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Readlink(const std::string& path) {
  char target[512];
  // readlink adds no terminator, so the string is built from the returned count. A failure gives
  // an empty string.
  const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
  return n < 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}

// Turns {1024, 0} into "1024,0", so that a failed comparison shows the whole sequence, empty
// transfers included.
std::string Join(const std::vector<ssize_t>& values) {
  std::string text;
  for (ssize_t v : values) text += (text.empty() ? "" : ",") + std::to_string(v);
  return text;
}

// The first test compares sysfs text with these numbers and this serial, so they change together.
// The pending-write test takes its counts from queueLength.
const GadgetSpec MachineSpec{"kiv", 0x5e2d, 0xa001, "KIVVM0001", "MFG:KIV;CMD:RTC;MDL:VM0001;", 10};

// One gadget serves a whole suite, while SetUp opens both ends anew for each test. UsblpReply
// inherits the suite hooks and so makes a gadget of its own; the static members can be shared
// because suites run one after the other and the teardown clears gadget_. A test that unplugs the
// gadget must bind it again for those that follow.
class UsblpLink : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    udcs_ = UdcNames();
    // The first controller carries the suite's gadget; the second is left for the test with two
    // printers.
    ASSERT_GE(udcs_.size(), 2u) << "dummy_hcd should give two controllers (num=2)";
    gadget_ = std::make_unique<UsbGadget>(MachineSpec);
    ASSERT_TRUE(gadget_->Create()) << gadget_->Error();
    ASSERT_TRUE(gadget_->Bind(udcs_[0])) << gadget_->Error();
    ReportFigure("usblp node appears " + std::to_string(gadget_->EnumerationTime().count() / 1000) +
                 " ms after the gadget node");
  }
  // Destroying the gadget unbinds it and removes its configfs tree, which frees its name and
  // controller for the next suite.
  static void TearDownTestSuite() { gadget_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(gadget_) << "no gadget";
    Open();
  }

  void Open() {
    host_.Reset(OpenNode(gadget_->HostNode()));
    ASSERT_GE(host_.get(), 0) << gadget_->HostNode() << ": " << std::strerror(errno);
    device_.Reset(OpenNode(gadget_->GadgetNode()));
    ASSERT_GE(device_.get(), 0) << gadget_->GadgetNode() << ": " << std::strerror(errno);
    // Bytes that an earlier test left unread would otherwise be taken for this test's request or
    // reply.
    Drain(host_.get());
    Drain(device_.get());
  }

  // The request as the machine's side of the link receives it.
  std::vector<std::uint8_t> Request(std::size_t size, std::uint8_t seed) {
    // Hands back the bytes sent, so that the caller can compare them with what the device side
    // reads. The check is an EXPECT because gtest's ASSERT macros work only in functions returning
    // void.
    const auto bytes = Pattern(size, seed);
    EXPECT_EQ(write(host_.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(size))
        << std::strerror(errno);
    return bytes;
  }

  static inline std::vector<std::string> udcs_;
  static inline std::unique_ptr<UsbGadget> gadget_;
  Fd host_;
  Fd device_;
};

TEST_F(UsblpLink, SysfsNamesThePrinterAsADebianHostDoes) {
  EXPECT_EQ(gadget_->HostNode(), "/dev/usb/lp0");
  EXPECT_EQ(Readlink(gadget_->HostClassLink()),
            "../../devices/platform/dummy_hcd.0/usb1/1-1/1-1:1.0/usbmisc/lp0");
  // The kernel follows the device link before it applies "..", so "../idVendor" is read from the
  // USB device 1-1, the parent of interface 1-1:1.0.
  const std::string interface = gadget_->HostClassLink() + "/device/";
  EXPECT_EQ(Readlink(gadget_->HostClassLink() + "/device"), "../../../1-1:1.0");
  struct Row {
    const char* file;
    const char* text;
  };
  // sysfs prints these numbers in hex without 0x and ends each value with a newline.
  for (const Row& row : {Row{"../idVendor", "5e2d\n"}, Row{"../idProduct", "a001\n"},
                         Row{"../serial", "KIVVM0001\n"}, Row{"bInterfaceClass", "07\n"},
                         Row{"bInterfaceProtocol", "02\n"}})
    EXPECT_EQ(ReadText(interface + row.file), row.text) << row.file;

  char id[1024] = {};
  ASSERT_EQ(ioctl(host_.get(), GetDeviceIdRequest(sizeof id), id), 0) << std::strerror(errno);
  // The length is big-endian and counts its own two bytes: the 27-character device ID gives 29,
  // sent as 0x00 0x1d. The casts keep a negative char from spreading its sign bits into the sum.
  const unsigned length =
      (static_cast<std::uint8_t>(id[0]) << 8) | static_cast<std::uint8_t>(id[1]);
  // Below 2, the unsigned length - 2 would wrap to a huge count.
  ASSERT_GE(length, 2u);
  EXPECT_EQ(std::string(id + 2, length - 2), MachineSpec.deviceId)
      << "the gadget's pnp_string needs two characters of padding";
}

TEST_F(UsblpLink, RequestsArriveWholeAndQueuedOnesRunTogether) {
  std::uint8_t buffer[4096];
  const auto one = Request(21, 1);
  ASSERT_EQ(ReadWithin(device_.get(), buffer, sizeof buffer, ReplyWaitMs), 21);
  EXPECT_TRUE(std::equal(one.begin(), one.end(), buffer));

  // A blocking-style wait for each write's completion, then one gadget read takes both.
  auto first = Request(21, 2);
  // usblp takes one write at a time; without this wait the second request could be refused with
  // EAGAIN.
  ASSERT_TRUE(PollFor(host_.get(), POLLOUT, ReplyWaitMs) & POLLOUT);
  const auto second = Request(21, 3);
  ASSERT_TRUE(PollFor(host_.get(), POLLOUT, ReplyWaitMs) & POLLOUT);
  ASSERT_EQ(ReadWithin(device_.get(), buffer, sizeof buffer, ReplyWaitMs), 42)
      << "the gadget side is a byte stream: two queued requests come in one read";
  // The two requests have different seeds, so the comparison checks their order as well as the
  // total of 21 + 21 bytes.
  first.insert(first.end(), second.begin(), second.end());
  EXPECT_TRUE(std::equal(first.begin(), first.end(), buffer));
}

struct ReplyRow {
  std::size_t size;
  std::vector<ssize_t> pieces;  // what successive reads of 4096 bytes return on the host
};

class UsblpReply : public UsblpLink, public ::testing::WithParamInterface<ReplyRow> {};

TEST_P(UsblpReply, ArrivesInTransfersOfAtMost1024Bytes) {
  const ReplyRow& row = GetParam();
  // The seed is the size modulo 256, so 1298 gives 18.
  const auto reply = Pattern(row.size, static_cast<std::uint8_t>(row.size));
  ASSERT_EQ(write(device_.get(), reply.data(), reply.size()), static_cast<ssize_t>(row.size))
      << std::strerror(errno);
  std::vector<std::uint8_t> data;
  // The host reads with room for 4096 bytes and still gets one transfer at a time, so a single
  // read cannot be taken for a whole reply: 3000 bytes come as 1024, 1024 and 952.
  EXPECT_EQ(Join(ReadPieces(host_.get(), 4096, data)), Join(row.pieces)) << "reply of " << row.size;
  EXPECT_EQ(data, reply);
}

// A transfer ends at a short packet; a reply that fills 1024-byte transfers exactly ends with
// an empty one.
INSTANTIATE_TEST_SUITE_P(
    Sizes, UsblpReply,
    ::testing::Values(ReplyRow{27, {27}}, ReplyRow{512, {512}}, ReplyRow{1023, {1023}},
                      ReplyRow{1024, {1024, 0}}, ReplyRow{1025, {1024, 1}},
                      ReplyRow{1100, {1024, 76}}, ReplyRow{1298, {1024, 274}},
                      ReplyRow{2048, {1024, 1024, 0}}, ReplyRow{3000, {1024, 1024, 952}}),
    [](const auto& info) { return "Bytes" + std::to_string(info.param.size); });

TEST_F(UsblpLink, SmallReadsTakeAReplyInPieces) {
  const auto reply = Pattern(27, 9);
  ASSERT_EQ(write(device_.get(), reply.data(), reply.size()), 27);
  std::vector<std::uint8_t> data;
  // What a short read leaves of a transfer stays for the next one. The 27 bytes end with a piece
  // of 7, and no empty read follows.
  EXPECT_EQ(Join(ReadPieces(host_.get(), 10, data)), "10,10,7");
  EXPECT_EQ(data, reply);
}

TEST_F(UsblpLink, ReadsWithNothingQueuedFailAtOnce) {
  std::uint8_t buffer[64];
  // Cleared first, so that an old EAGAIN cannot satisfy the check below.
  errno = 0;
  EXPECT_EQ(read(host_.get(), buffer, sizeof buffer), -1);
  EXPECT_EQ(errno, EAGAIN);
  errno = 0;
  EXPECT_EQ(read(device_.get(), buffer, sizeof buffer), -1);
  EXPECT_EQ(errno, EAGAIN);
  const auto start = Clock::now();
  EXPECT_EQ(PollFor(host_.get(), POLLIN, 50), 0);
  // The 5 ms below the limit of 50 allow for timer rounding.
  EXPECT_GE(Clock::now() - start, 45ms) << "poll should wait out its limit";
  EXPECT_TRUE(PollFor(host_.get(), POLLOUT, 0) & POLLOUT) << "an idle link takes a write";
}

TEST_F(UsblpLink, WritesPendOnceTheGadgetStopsTakingThem) {
  // The gadget holds q_len requests unread; usblp has one more in flight.
  const unsigned expected = MachineSpec.queueLength + 1;
  unsigned accepted = 0;
  // With a queue of 10, the first ten writes complete into the gadget's buffers and the eleventh
  // is accepted but stays in flight, so POLLOUT stays away and the loop ends at 11. The four extra
  // rounds let a larger capacity show as a wrong count.
  for (unsigned i = 0; i < expected + 4; ++i) {
    Request(21, static_cast<std::uint8_t>(i));
    ++accepted;
    if (!(PollFor(host_.get(), POLLOUT, QuietMs) & POLLOUT)) break;
  }
  EXPECT_EQ(accepted, expected);
  std::uint8_t refused[21] = {};
  errno = 0;
  // The eleventh write is still in flight, so a twelfth is refused outright instead of being
  // queued.
  EXPECT_EQ(write(host_.get(), refused, sizeof refused), -1);
  EXPECT_EQ(errno, EAGAIN);

  std::uint8_t buffer[8192];
  // One read empties all ten queued buffers, 210 bytes; the eleventh request is not among them.
  EXPECT_EQ(ReadWithin(device_.get(), buffer, sizeof buffer, ReplyWaitMs),
            static_cast<ssize_t>(21 * MachineSpec.queueLength));
  // The gadget queues its freed buffers for the host again only on its next read or poll.
  EXPECT_EQ(PollFor(host_.get(), POLLOUT, QuietMs) & POLLOUT, 0);
  EXPECT_EQ(ReadWithin(device_.get(), buffer, sizeof buffer, ReplyWaitMs), 21)
      << "the write in flight completes once the gadget reads again";
  EXPECT_TRUE(PollFor(host_.get(), POLLOUT, ReplyWaitMs) & POLLOUT);
}

TEST_F(UsblpLink, RoundTripOfAClockSizedExchange) {
  constexpr int Rounds = 2000;
  std::atomic<bool> serverFailed{false};
  // Plays the machine: one 27-byte reply for each 21-byte request. The host sends its next request
  // only after the reply, so two requests never merge into one read here. If the host side stops
  // early, the read's time limit ends this thread and lets join return.
  std::thread server([&] {
    std::uint8_t request[64];
    const auto reply = Pattern(27, 5);
    for (int i = 0; i < Rounds; ++i) {
      if (ReadWithin(device_.get(), request, sizeof request, ReplyWaitMs) != 21 ||
          write(device_.get(), reply.data(), reply.size()) != 27) {
        serverFailed = true;
        return;
      }
    }
  });
  const auto request = Pattern(21, 4);
  std::vector<double> micros;
  micros.reserve(Rounds);
  std::uint8_t reply[4096];
  int failures = 0;
  for (int i = 0; i < Rounds && !serverFailed; ++i) {
    const auto start = Clock::now();
    if (write(host_.get(), request.data(), request.size()) != 21 ||
        ReadWithin(host_.get(), reply, sizeof reply, ReplyWaitMs) != 27) {
      ++failures;
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  // Joined before the assertions, since a failing ASSERT returns at once and destroying a thread
  // that is still joinable ends the process.
  server.join();
  ASSERT_FALSE(serverFailed);
  ASSERT_EQ(failures, 0);
  ASSERT_EQ(micros.size(), static_cast<std::size_t>(Rounds));
  std::sort(micros.begin(), micros.end());
  char text[160];
  // The samples are sorted microseconds, so with 2000 rounds the median is element 1000 and p99
  // element 1980; dividing by 1000 gives milliseconds.
  std::snprintf(text, sizeof text,
                "raw usblp round trip (21-byte request, 27-byte reply, %d rounds): median %.3f ms, "
                "p99 %.3f ms",
                Rounds, micros[Rounds / 2] / 1000, micros[Rounds * 99 / 100] / 1000);
  ReportFigure(text);
}

TEST_F(UsblpLink, UnplugWakesTheHostSideAndRemovesItsNode) {
  std::atomic<short> wakeEvents{0};
  std::atomic<int> wakeError{0};
  std::thread reader([&] {
    std::uint8_t buffer[64];
    // The limit lets the thread finish, and join return, even if the unplug wakes nobody.
    wakeEvents = PollFor(host_.get(), POLLIN, 5000);
    errno = 0;
    // errno belongs to each thread, so the reader stores its own value for the main thread to
    // check.
    if (read(host_.get(), buffer, sizeof buffer) < 0) wakeError = errno;
  });
  ASSERT_TRUE(gadget_->Unbind()) << gadget_->Error();
  reader.join();
  EXPECT_TRUE(wakeEvents & POLLIN) << "a waiting reader wakes; revents " << wakeEvents;
  EXPECT_TRUE(wakeError == EIO || wakeError == ENODEV) << std::strerror(wakeError);

  // The descriptor stays an error, never data or a block. usblp removes the node before it
  // marks the device gone, so for a moment a read still fails with the transfer's EIO;
  // within a bounded time it says ENODEV.
  std::uint8_t buffer[64];
  ssize_t readResult = -1;
  int readError = 0;
  // Allows about 2 s, 200 tries 10 ms apart, for EIO to turn into ENODEV. Any other outcome, such
  // as data or end of file, stops the loop at once and is caught by the checks below.
  for (int tries = 0; tries < 200; ++tries) {
    errno = 0;
    readResult = read(host_.get(), buffer, sizeof buffer);
    readError = errno;
    if (readResult != -1 || readError != EIO) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const short later = PollFor(host_.get(), POLLIN | POLLOUT, 100);
  errno = 0;
  const ssize_t writeResult = write(host_.get(), buffer, 21);
  const int writeError = errno;
  char text[200];
  std::snprintf(text, sizeof text,
                "after unplug: waiting reader woke with revents 0x%x and %s; then revents 0x%x, "
                "read %s, write %s",
                static_cast<unsigned>(wakeEvents.load()), std::strerror(wakeError),
                static_cast<unsigned>(later), std::strerror(readError), std::strerror(writeError));
  ReportFigure(text);
  EXPECT_TRUE(later & POLLHUP) << "revents " << later;
  EXPECT_EQ(readResult, -1);
  EXPECT_EQ(readError, ENODEV) << std::strerror(readError);
  EXPECT_EQ(writeResult, -1);
  EXPECT_EQ(writeError, ENODEV) << std::strerror(writeError);
  EXPECT_EQ(access(gadget_->HostNode().c_str(), F_OK), -1);
  EXPECT_EQ(access(gadget_->HostClassLink().c_str(), F_OK), -1);

  errno = 0;
  EXPECT_EQ(read(device_.get(), buffer, sizeof buffer), -1);
  EXPECT_EQ(errno, ENODEV) << "the gadget side's descriptor is dead too";

  // Plugged in again: the gadget node must be closed first (kernel list corruption otherwise).
  host_.Reset();
  device_.Reset();
  // Later tests of this suite need the gadget plugged in. Bind also looks up both node names
  // afresh, which Open then uses.
  ASSERT_TRUE(gadget_->Bind(udcs_[0])) << gadget_->Error();
  EXPECT_EQ(gadget_->HostNode(), "/dev/usb/lp0") << "the freed minor is used again";
  Open();
  Request(21, 7);
  EXPECT_EQ(ReadWithin(device_.get(), buffer, sizeof buffer, ReplyWaitMs), 21);
}

TEST_F(UsblpLink, TheSecondControllerCarriesASecondPrinter) {
  // Local to the test: its destructor unbinds it and waits for its host node to go, so that the
  // suite's gadget is again the only printer.
  UsbGadget other({"other", 0x1234, 0x5678, "OTHER0001", "MFG:OTHER;MDL:X;", 4});
  ASSERT_TRUE(other.Create()) << other.Error();
  ASSERT_TRUE(other.Bind(udcs_[1])) << other.Error();
  // The suite's gadget still holds lp0 and the first gadget node, so this one gets the next number
  // on both sides.
  EXPECT_EQ(other.HostNode(), "/dev/usb/lp1");
  EXPECT_EQ(Readlink(other.HostClassLink()),
            "../../devices/platform/dummy_hcd.1/usb2/2-1/2-1:1.0/usbmisc/lp1");
  EXPECT_EQ(ReadText(other.HostClassLink() + "/device/../idVendor"), "1234\n");
  EXPECT_EQ(other.GadgetNode(), "/dev/g_printer1");
}

}  // namespace
}  // namespace kiv::vm
