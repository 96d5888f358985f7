// kiv-rtc-sim itself, started as a process in a temporary sysroot and spoken to over its
// real SOCK_SEQPACKET nodes (and once through a pseudo-terminal standing in for a gadget).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <vector>

#include "kiv/version.h"
#include "protocol/command_exchange.h"
#include "protocol/frame_codec.h"
#include "protocol/simulated_port_greeting.h"
#include "simulator/machine_settings.h"
#include "simulator/sim_machine.h"
#include "tests/simulator/sim_test_support.h"
#include "tests/support/file_text.h"
#include "tests/support/sim_process.h"

namespace kiv {
namespace {

using Bytes = std::vector<std::uint8_t>;
// An upper limit for waits, not a delay: a reply or a hang-up ends the wait at once, so a passing
// run seldom comes near it.
constexpr int kWaitMs = 5000;

// The tool's side of a node: connect, send a request, take one message.
class Client {
 public:
  explicit Client(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd_);
      fd_ = -1;
      return;
    }
    // The machine's greeting comes first: taken, or in use.
    pollfd entry{fd_, POLLIN, 0};
    if (poll(&entry, 1, kWaitMs) == 1 && recv(fd_, &greeting_, 1, MSG_DONTWAIT) != 1) greeting_ = 0;
  }
  ~Client() { Close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool Connected() const { return fd_ >= 0; }
  // What the machine said as it took the connection (GreetingTaken, GreetingInUse), 0 for
  // nothing.
  std::uint8_t Greeting() const { return greeting_; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int Fd() const { return fd_; }

  // Frames a request as the tool does and sends it; returns its sequence number.
  std::uint32_t Send(int command, const Bytes& payload = {}) {
    SendBytes(Frame(command, payload));
    return maker_.Sequence();
  }
  // Makes a frame without sending it, for tests that join several requests or send one repeatedly.
  // It still moves the sequence number on, which is the one Sound() compares with.
  Bytes Frame(int command, const Bytes& payload = {}) { return maker_.Make(command, payload); }
  // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
  // would end the whole test program.
  bool SendBytes(const Bytes& bytes) {
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }

  // One message; nullopt when none came in time or the connection ended (Ended() tells).
  std::optional<Bytes> Receive(int timeoutMs = kWaitMs) {
    pollfd entry{fd_, POLLIN, 0};
    // A timeout returns here with ended_ unchanged, which is how a caller tells silence from a
    // closed connection.
    if (poll(&entry, 1, timeoutMs) <= 0) return std::nullopt;
    // Must be larger than the longest message expected, 1024 bytes, because recv drops whatever
    // part of a sequenced packet does not fit.
    std::array<std::uint8_t, 2048> buffer{};
    const ssize_t n = recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    // Zero bytes can mean an empty message or the end of the connection, and only POLLHUP tells
    // them apart. The empty message matters: it follows a reply that fills its last 1024-byte
    // piece. An error from recv counts as the end as well.
    if (n < 0 || (n == 0 && (entry.revents & POLLHUP))) {
      ended_ = true;
      return std::nullopt;
    }
    return Bytes(buffer.begin(), buffer.begin() + n);
  }
  bool Ended() const { return ended_; }

  // The reply to the last request, judged as the tool judges it.
  ::testing::AssertionResult Sound(const Bytes& reply, int command) {
    std::string diagnostic;
    // The expected sequence number is that of the newest frame made, so a reply has to be judged
    // before the next Send() or Frame().
    if (test::ToolAccepts(reply, maker_.Sequence(), command, &diagnostic))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << diagnostic;
  }

 private:
  int fd_ = -1;
  std::uint8_t greeting_ = 0;
  bool ended_ = false;
  test::RequestMaker maker_;
};

// lstat does not follow links, so a class link left dangling after its device directory is gone
// still counts as existing and fails the clean-up checks.
bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// A final newline adds no empty last line, so back() is the last line written.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs the program to its end, for command lines that never get to serving.
int RunToEnd(const std::string& arguments) {
  // The shell splits `arguments` into words, so paths in them must not contain spaces.
  const int status =
      std::system((test::SimProcess::BinaryPath() + " " + arguments + " >/dev/null 2>&1").c_str());
  // -1 can't be mistaken for an exit status, which lies between 0 and 255.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SimProgramTest, LaysOutServesAndCleansUp) {
  test::SimProcess sim;
  ASSERT_TRUE(sim.Start({.args = {"--machines", "2"}, .trace = true})) << sim.Error();
  EXPECT_EQ(sim.ReadyLine(), "kiv-rtc-sim: ready 2 machines under " + sim.Sysroot());

  const std::string root = sim.Sysroot();
  const std::string usb = root + "/sys/devices/platform/kiv_sim_hcd.0/usb1/";
  for (int n : {0, 1}) {
    SCOPED_TRACE(n);
    // lp nodes count from 0 but USB ports from 1, so lp0 belongs to device 1-1 and machine 1.
    const std::string device = "1-" + std::to_string(n + 1);
    // readlink writes no terminating zero; the zeroed array supplies it.
    char target[PATH_MAX]{};
    ASSERT_GT(readlink((root + "/sys/class/usbmisc/lp" + std::to_string(n)).c_str(), target,
                       sizeof target),
              0);
    // The link is relative, so it resolves inside the temporary root: two steps up from
    // sys/class/usbmisc is sys.
    EXPECT_EQ(std::string(target), "../../devices/platform/kiv_sim_hcd.0/usb1/" + device + "/" +
                                       device + ":1.0/usbmisc/lp" + std::to_string(n));
    EXPECT_EQ(test::FileText(usb + device + "/idVendor"), "5e2d\n");
    EXPECT_EQ(test::FileText(usb + device + "/idProduct"), n == 0 ? "a001\n" : "a002\n");
    EXPECT_EQ(test::FileText(usb + device + "/serial"), n == 0 ? "SIM0001\n" : "SIM0002\n");
    // 07 is the USB class code for printers.
    EXPECT_EQ(test::FileText(usb + device + "/" + device + ":1.0/bInterfaceClass"), "07\n");
    struct stat st {};
    ASSERT_EQ(stat(sim.NodePath(n).c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
  }

  Client client(sim.NodePath(0));
  ASSERT_TRUE(client.Connected());
  client.Send(ReadRTC);
  const auto reply = client.Receive();
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(client.Sound(*reply, ReadRTC));
  // Framing takes 18 bytes, 14 before the payload and 4 after it, which leaves 9 for the clock
  // reading.
  EXPECT_EQ(reply->size(), 27u);

  // Three requests in one message, as the gadget side of a real link may see them.
  const Bytes merged =
      test::Concat({client.Frame(ReadRTC), client.Frame(GetDevID), client.Frame(GetDevName)});
  ASSERT_TRUE(client.SendBytes(merged));
  // Merged requests are answered singly and in order, each reply in its own message. Byte 11 of a
  // frame holds the command.
  for (int command : {ReadRTC, GetDevID, GetDevName}) {
    const auto r = client.Receive();
    ASSERT_TRUE(r.has_value()) << command;
    EXPECT_EQ((*r)[11], command);
  }
  // The comma operator fixes the order: the request is sent before the wait for its reply begins.
  const auto id = (client.Send(GetDevID), client.Receive());
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(test::ReplyPayload(*id),
            Bytes({'K', 'I', 'V', '-', 'R', 'T', 'C', '-', 'S', 'I', 'M', '-', '1'}));

  Client second(sim.NodePath(1));
  const auto name = (second.Send(GetDevName), second.Receive());
  ASSERT_TRUE(name.has_value());
  EXPECT_TRUE(second.Sound(*name, GetDevName));
  EXPECT_EQ(std::string(name->begin() + 14, name->end() - 4), "Simulated RTC 2");

  client.Close();
  second.Close();
  EXPECT_EQ(sim.Stop(), 0);
  EXPECT_FALSE(Exists(root + "/sys"));
  EXPECT_FALSE(Exists(root + "/dev"));
  // The program removes the trees it made but not the directory it was given.
  EXPECT_TRUE(Exists(root));

  // One line per request, in the documented form.
  const std::vector<std::string> lines = Lines(test::FileText(sim.TracePath()));
  // The groups are microseconds since the epoch, machine number, wall-clock time, command and
  // eight hex digits. The outcome must be "replied".
  const std::regex request(
      R"(^(\d+) ([12]) (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}) (ReadRTC|GetDevID|GetDevName) ([0-9a-f]{8}) replied$)");
  int requests = 0;
  for (const std::string& line : lines) {
    std::smatch m;
    // What doesn't match must be an event such as a connect, recognised by the dashes in place of
    // request fields.
    if (!std::regex_match(line, m, request)) {
      EXPECT_NE(line.find(" - - "), std::string::npos) << line;
      continue;
    }
    ++requests;
    const auto wall = std::chrono::microseconds(std::stoll(m[1]));
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    EXPECT_LT(std::chrono::abs(now - wall), std::chrono::minutes(1)) << line;
  }
  // One single reading, three merged requests, then one GetDevID and one GetDevName.
  EXPECT_EQ(requests, 6);
}

TEST(SimProgramTest, CutsLongRepliesAsUsblpDoes) {
  test::SimProcess sim;
  ASSERT_TRUE(sim.Start({.args = {"--machines", "3", "--id-length", "1:1006", "--id-length",
                                  "2:1100", "--id-length", "3:1005"}}))
      << sim.Error();
  // With 18 bytes of framing, an ID of 1006 makes 1024 bytes, exactly one full message, and an
  // empty one follows. 1100 makes 1118, sent as 1024 and 94. 1005 makes 1023, which is short
  // already and needs nothing after it.
  const struct {
    int lp;
    std::vector<std::size_t> messages;
  } rows[] = {{0, {1024, 0}}, {1, {1024, 94}}, {2, {1023}}};
  for (const auto& row : rows) {
    Client client(sim.NodePath(row.lp));
    client.Send(GetDevID);
    Bytes whole;
    for (std::size_t size : row.messages) {
      const auto message = client.Receive();
      ASSERT_TRUE(message.has_value()) << "lp" << row.lp;
      EXPECT_EQ(message->size(), size) << "lp" << row.lp;
      whole.insert(whole.end(), message->begin(), message->end());
    }
    // Only the joined pieces form a valid frame. The check comes before the next Send(), which
    // moves the sequence number on.
    EXPECT_TRUE(client.Sound(whole, GetDevID)) << "lp" << row.lp;
    // Nothing more follows the reply.
    client.Send(ReadRTC);
    // A leftover piece or a stray empty message would be received here in place of the 27-byte
    // reading.
    const auto next = client.Receive();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->size(), 27u) << "lp" << row.lp;
  }
}

TEST(SimProgramTest, ServesOneClientAtATime) {
  test::SimProcess sim;
  ASSERT_TRUE(sim.Start({.trace = true})) << sim.Error();
  Client first(sim.NodePath(0));
  ASSERT_TRUE(first.Connected());
  first.Send(ReadRTC);
  ASSERT_TRUE(first.Receive().has_value());

  EXPECT_EQ(first.Greeting(), GreetingTaken);

  // A second client is told at once that the machine is in use, and let go: the tool's open
  // fails there, as usblp's second open does.
  Client busy(sim.NodePath(0));
  ASSERT_TRUE(busy.Connected());
  EXPECT_EQ(busy.Greeting(), GreetingInUse);
  busy.Send(ReadRTC);
  EXPECT_FALSE(busy.Receive().has_value());
  EXPECT_TRUE(busy.Ended());

  first.Send(GetDevID);
  ASSERT_TRUE(first.Receive().has_value());

  // Closed and opened again straight away, as the tool does after probing.
  first.Close();
  Client again(sim.NodePath(0));
  EXPECT_EQ(again.Greeting(), GreetingTaken);
  again.Send(ReadRTC);
  const auto reply = again.Receive();
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(again.Sound(*reply, ReadRTC));
  sim.Stop();
  EXPECT_NE(test::FileText(sim.TracePath()).find(" - - refused-busy"), std::string::npos);
}

TEST(SimProgramTest, DeliversAReplyDueAfterTheToolClosedOnTheNextConnection) {
  test::SimProcess sim;
  ASSERT_TRUE(sim.Start({.args = {"--fault", "1:delay=300"}, .trace = true})) << sim.Error();
  std::uint32_t sequence = 0;
  {
    // The client goes out of scope right after sending, so the connection closes long before the
    // 300 ms delay is over.
    Client client(sim.NodePath(0));
    sequence = client.Send(ReadRTC);
  }
  // Wait until the machine has seen the connection end, with its reply still due.
  for (int tries = 0; tries < 500 && test::FileText(sim.TracePath()).find(" - - disconnected") ==
                                         std::string::npos;
       ++tries) {
    // poll with no entries is just a 10 ms sleep; 500 rounds limit the wait to about five seconds.
    pollfd none{};
    poll(&none, 0, 10);
  }
  ASSERT_NE(test::FileText(sim.TracePath()).find(" - - disconnected"), std::string::npos);
  Client next(sim.NodePath(0));
  const auto reply = next.Receive();
  ASSERT_TRUE(reply.has_value());
  // `next` has sent nothing, so the reply can only belong to the closed connection. Bytes 7 to 10
  // carry the sequence number, high byte first, and it must be the old request's.
  EXPECT_EQ(GetBigEndian(reply->data() + 7, 4), sequence);
}

TEST(SimProgramTest, UnplugsAfterItsRequestsAndTakesItsEntryAway) {
  test::SimProcess sim;
  ASSERT_TRUE(sim.Start({.args = {"--machines", "2", "--fault", "1:unplug-after-requests=1"}}))
      << sim.Error();
  Client client(sim.NodePath(0));
  client.Send(ReadRTC);
  ASSERT_TRUE(client.Receive().has_value());
  // With a limit of 1, the first request is still answered in full; the second gets a hang-up
  // instead of a reply.
  client.Send(ReadRTC);
  EXPECT_FALSE(client.Receive().has_value());
  EXPECT_TRUE(client.Ended());
  std::string line;
  // Wait for the announcement before looking at the tree, since the hang-up alone doesn't prove
  // that the entry has been removed.
  ASSERT_TRUE(sim.WaitForLine("kiv-rtc-sim: unplugged", kWaitMs, &line));
  EXPECT_EQ(line, "kiv-rtc-sim: unplugged machine 1");
  const std::string root = sim.Sysroot();
  EXPECT_FALSE(Exists(sim.NodePath(0)));
  EXPECT_FALSE(Exists(root + "/sys/class/usbmisc/lp0"));
  EXPECT_FALSE(Exists(root + "/sys/devices/platform/kiv_sim_hcd.0/usb1/1-1"));
  EXPECT_FALSE(Client(sim.NodePath(0)).Connected());

  // Only machine 1 went away: its neighbour keeps its node and its number and still answers.
  Client other(sim.NodePath(1));
  other.Send(ReadRTC);
  ASSERT_TRUE(other.Receive().has_value());
  other.Close();
  EXPECT_EQ(sim.Stop(), 0);
  EXPECT_FALSE(Exists(root + "/sys"));
  EXPECT_FALSE(Exists(root + "/dev"));
}

TEST(SimProgramTest, UnplugsWhenItsTimeIsUp) {
  test::SimProcess sim;
  ASSERT_TRUE(sim.Start({.args = {"--fault", "1:unplug-after-seconds=0.3"}})) << sim.Error();
  Client client(sim.NodePath(0));
  ASSERT_TRUE(client.Connected());
  // No request is sent, so it must be the timer alone that ends the connection.
  EXPECT_FALSE(client.Receive(kWaitMs).has_value());
  EXPECT_TRUE(client.Ended());
  EXPECT_TRUE(sim.WaitForLine("kiv-rtc-sim: unplugged machine 1", kWaitMs));
  EXPECT_FALSE(Exists(sim.NodePath(0)));
}

TEST(SimProgramTest, PlugsAMachineInLaterAndAgainAfterEachUnplug) {
  test::SimProcess sim;
  ASSERT_TRUE(
      sim.Start({.args = {"--fault", "1:plug-after-seconds=0.3", "--fault",
                          "1:unplug-after-requests=1", "--fault", "1:replug-after-seconds=0.2"}}))
      << sim.Error();
  const std::string classLink = sim.Sysroot() + "/sys/class/usbmisc/lp0";
  // The ready line comes before the machine is plugged in, so at first neither node nor link may
  // exist.
  EXPECT_FALSE(Exists(sim.NodePath(0)));
  EXPECT_FALSE(Exists(classLink));
  // The first pass covers the delayed plug-in and the second the replug 0.2 s after the unplug.
  // Both must behave alike.
  for (int plugIn = 1; plugIn <= 2; ++plugIn) {
    SCOPED_TRACE(plugIn);
    ASSERT_TRUE(sim.WaitForLine("kiv-rtc-sim: plugged machine 1", kWaitMs));
    // Listening as soon as the node is there, and the whole entry with it.
    EXPECT_TRUE(Exists(classLink));
    // No entry under the node's name with "~" added may remain once the plug-in is announced.
    EXPECT_FALSE(Exists(sim.NodePath(0) + "~"));
    Client client(sim.NodePath(0));
    ASSERT_TRUE(client.Connected());
    // The request count starts over with each plug-in.
    client.Send(GetDevID);
    const auto reply = client.Receive();
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(client.Sound(*reply, GetDevID));
    // This is the second request since the plug-in, one more than the limit of 1, so it brings the
    // unplug.
    client.Send(ReadRTC);
    EXPECT_FALSE(client.Receive().has_value());
    ASSERT_TRUE(sim.WaitForLine("kiv-rtc-sim: unplugged machine 1", kWaitMs));
    EXPECT_FALSE(Exists(classLink));
  }
  const std::string root = sim.Sysroot();
  // The machine is unplugged here with another plug-in due shortly; stopping must clean up
  // whichever comes first.
  EXPECT_EQ(sim.Stop(), 0);
  EXPECT_FALSE(Exists(root + "/sys"));
  EXPECT_FALSE(Exists(root + "/dev"));
}

TEST(SimProgramTest, TakesItsPasswordFromTheEnvironmentOrAFile) {
  // mkstemp writes the final name into this array, so it can't be a pointer to a literal.
  char pattern[] = "/tmp/kiv-password-XXXXXX";
  const int fd = mkstemp(pattern);
  ASSERT_GE(fd, 0);
  // The file ends in a newline, yet the key "from-file" must work below, so the line end is not
  // part of the password.
  ASSERT_EQ(write(fd, "from-file\n", 10), 10);
  close(fd);
  test::SimProcess sim;
  // The environment's password applies to both machines, and the file replaces it for machine 2
  // only.
  ASSERT_TRUE(
      sim.Start({.args = {"--machines", "2", "--password-file", std::string("2:") + pattern},
                 .env = {"KIV_SIM_PASSWORD=from-env"},
                 .trace = true}))
      << sim.Error();
  const ClockRecord record{{0x07, 0xE8}, 7, 19, 8, 30, 0, 5, 0};
  // Each machine is tried with its own password and with one that must not work: the built-in
  // default for the first, the environment's for the second. The record stays the same, so the key
  // alone decides the status.
  const struct {
    int lp;
    const char* key;
    std::uint32_t status;
  } rows[] = {{0, "from-env", SetClockOk},
              {0, DefaultMachinePassword, SetClockNotUnsealed},
              {1, "from-file", SetClockOk},
              {1, "from-env", SetClockNotUnsealed}};
  for (const auto& row : rows) {
    Client client(sim.NodePath(row.lp));
    client.Send(SetRTCDirect, test::SealedRecord(record, row.key));
    const auto reply = client.Receive();
    ASSERT_TRUE(reply.has_value()) << row.key;
    // A wrong key still earns a well-formed reply. The refusal is in the status, the first four
    // payload bytes.
    ASSERT_TRUE(client.Sound(*reply, SetRTCDirect)) << row.key;
    EXPECT_EQ(GetBigEndian(test::ReplyPayload(*reply).data(), 4), row.status)
        << "lp" << row.lp << " " << row.key;
  }
  sim.Stop();
  unlink(pattern);
  const std::string trace = test::FileText(sim.TracePath());
  EXPECT_NE(trace.find("SetRTCDirect"), std::string::npos);
  // Both passwords begin with "from-", so one search shows that neither was written to the trace.
  EXPECT_EQ(trace.find("from-"), std::string::npos);
}

TEST(SimProgramTest, AMachineThatStopsReadingStallsTheWrites) {
  test::SimProcess sim;
  ASSERT_TRUE(sim.Start({.args = {"--fault", "1:stop-reading=1"}})) << sim.Error();
  Client client(sim.NodePath(0));
  client.Send(ReadRTC);
  // One request is answered before the machine stops reading, so the stall below is not a failure
  // to start.
  ASSERT_TRUE(client.Receive().has_value());
  const Bytes frame = client.Frame(ReadRTC);
  int taken = 0;
  // Non-blocking sends pile up until the socket's queue is full. The cap ends the loop if the
  // program goes on reading after all.
  while (taken < 100000 &&
         send(client.Fd(), frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0)
    ++taken;
  EXPECT_LT(taken, 100000);
  EXPECT_EQ(errno, EAGAIN);
  pollfd entry{client.Fd(), POLLOUT, 0};
  // Zero means that 100 ms passed without the socket becoming writable, so the stall lasts.
  EXPECT_EQ(poll(&entry, 1, 100), 0);
}

TEST(SimProgramTest, RefusesALayoutItDidNotMakeAndLeavesItAlone) {
  test::SimProcess sim;
  ASSERT_TRUE(sim.Start({.trace = true})) << sim.Error();
  Client client(sim.NodePath(0));
  client.Send(ReadRTC);
  // The reply must be in before the second run starts, so that there is already a trace line which
  // truncation would destroy.
  ASSERT_TRUE(client.Receive().has_value());
  // Not even the trace file that the other run names is touched.
  EXPECT_EQ(RunToEnd("--sysroot " + sim.Sysroot() + " --machines 1 --trace " + sim.TracePath()), 1);
  // The refused run must leave the open connection working, not only the files.
  client.Send(ReadRTC);
  EXPECT_TRUE(client.Receive().has_value());
  EXPECT_TRUE(Exists(sim.Sysroot() + "/sys/class/usbmisc/lp0"));
  client.Close();
  sim.Stop();
  // Both readings are there, the first written before the refused run: it truncated nothing.
  // (Whether the hang-up is traced before SIGTERM ends the run is a race, so it is not counted.)
  const std::string trace = test::FileText(sim.TracePath());
  int readings = 0;
  // The comparison adds 1 for a line with a reading and 0 for any other.
  for (const std::string& line : Lines(trace))
    readings += line.find(" ReadRTC ") != std::string::npos;
  EXPECT_EQ(readings, 2) << trace;
  EXPECT_NE(trace.find(" - - connected\n"), std::string::npos) << trace;
}

// After kill -9 nothing was removed; the next run on the same directory finds the owner
// gone, takes the layout away (what someone else put beside it stays) and serves.
TEST(SimProgramTest, ANewRunTakesOverTheLayoutOfAKilledOne) {
  test::SimProcess sim;
  ASSERT_TRUE(sim.Start({.args = {"--machines", "2"}})) << sim.Error();
  const std::string root = sim.Sysroot();
  // A file the program did not make, placed inside a directory that it did.
  std::ofstream(root + "/dev/notes") << "mine";
  EXPECT_EQ(sim.Kill(), 128 + SIGKILL);
  ASSERT_TRUE(Exists(sim.NodePath(1))) << "a killed run removes nothing";
  const std::string owner =
      test::FileText(root + "/sys/devices/platform/kiv_sim_hcd.0/kiv-rtc-sim.owner");

  // One machine fewer than before, so that anything left of the old second entry would be noticed.
  ASSERT_TRUE(sim.StartAgain({.args = {"--machines", "1"}})) << sim.Error();
  EXPECT_FALSE(Exists(sim.NodePath(1))) << "the old layout's second machine is gone";
  EXPECT_FALSE(Exists(root + "/sys/class/usbmisc/lp1"));
  // Different contents show that the new run wrote its own owner record and did not keep the old
  // one.
  EXPECT_NE(test::FileText(root + "/sys/devices/platform/kiv_sim_hcd.0/kiv-rtc-sim.owner"), owner);
  Client client(sim.NodePath(0));
  client.Send(ReadRTC);
  const auto reply = client.Receive();
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(client.Sound(*reply, ReadRTC));
  client.Close();
  EXPECT_EQ(sim.Stop(), 0);
  EXPECT_FALSE(Exists(root + "/sys"));
  // Only dev/usb can go; dev itself must stay because it holds the foreign file.
  EXPECT_FALSE(Exists(root + "/dev/usb"));
  EXPECT_EQ(test::FileText(root + "/dev/notes"), "mine");
  // The program rightly leaves these two behind, so the test removes them itself.
  unlink((root + "/dev/notes").c_str());
  rmdir((root + "/dev").c_str());
}

// A busy client fills the trace; it stops at the bound with one closing line.
TEST(SimProgramTest, TheTraceStopsAtItsBound) {
  test::SimProcess sim;
  ASSERT_TRUE(sim.Start({.args = {"--trace-max-bytes", "2048"}, .trace = true})) << sim.Error();
  Client client(sim.NodePath(0));
  // A traced reading takes about 70 bytes, so 60 of them need over 4000 and must run past the
  // bound of 2048.
  for (int i = 0; i < 60; ++i) {
    client.Send(ReadRTC);
    ASSERT_TRUE(client.Receive().has_value()) << i;
  }
  ASSERT_TRUE(client.SendBytes(Bytes(100, 0x55)));  // garbage, traced as discarded bytes
  // Serving goes on after the trace has stopped: the machine skips the garbage and answers the
  // next request.
  client.Send(ReadRTC);
  ASSERT_TRUE(client.Receive().has_value());
  client.Close();
  EXPECT_EQ(sim.Stop(), 0);
  const std::string trace = test::FileText(sim.TracePath());
  // The closing line counts towards the bound as well, so room has to be kept for it.
  EXPECT_LE(trace.size(), 2048u);
  const std::vector<std::string> lines = Lines(trace);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(lines.back().ends_with(" - - - - - trace stops here: --trace-max-bytes 2048 reached"))
      << lines.back();
  int readings = 0;
  for (const std::string& line : lines) readings += line.find(" ReadRTC ") != std::string::npos;
  // Some readings but not all 60: the trace was in use and then cut short.
  EXPECT_GT(readings, 0);
  EXPECT_LT(readings, 60);
  EXPECT_EQ(trace.find("discarded"), std::string::npos) << "nothing after the closing line";
}

TEST(SimProgramTest, LaysOutAnEmptyTreeForNoMachines) {
  test::SimProcess sim;
  ASSERT_TRUE(sim.Start({.args = {"--machines", "0"}})) << sim.Error();
  // Zero machines is a valid layout: the directories are made and the program runs until it is
  // stopped.
  EXPECT_EQ(sim.ReadyLine(), "kiv-rtc-sim: ready 0 machines under " + sim.Sysroot());
  EXPECT_TRUE(Exists(sim.Sysroot() + "/sys/class/usbmisc"));
  EXPECT_TRUE(Exists(sim.Sysroot() + "/dev/usb"));
  EXPECT_EQ(sim.Stop(), 0);
  EXPECT_FALSE(Exists(sim.Sysroot() + "/sys"));
  EXPECT_FALSE(Exists(sim.Sysroot() + "/dev"));
}

TEST(SimProgramTest, ExplainsABadCommandLine) {
  // Exit status 2 means a bad command line; the refused layout and the missing gadget in the other
  // tests end with 1.
  EXPECT_EQ(RunToEnd("--sysroot /tmp/never --fault 1:melt"), 2);
  EXPECT_EQ(RunToEnd("--machines 2"), 2);
  EXPECT_EQ(RunToEnd("--help"), 0);
  // The options are checked before anything is created, so the named directory must not appear.
  EXPECT_FALSE(Exists("/tmp/never"));
}

TEST(SimProgramTest, SaysWhyItCannotOpenAGadgetNodeAndItsVersion) {
  const std::string sim = test::SimProcess::BinaryPath();
  // Joins stderr to stdout, because the error message and the version are compared as complete
  // output. `output` is cleared first, so the lambda can be used again.
  const auto run = [&](const std::string& arguments, std::string& output) {
    std::FILE* pipe = ::popen((sim + " " + arguments + " 2>&1").c_str(), "r");
    char buffer[512];
    output.clear();
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  std::string output;
  EXPECT_EQ(run("--gadget /dev/kiv-no-such-gadget", output), 1);
  EXPECT_EQ(output,
            "kiv-rtc-sim: Cannot open /dev/kiv-no-such-gadget: there is no such gadget node. Load "
            "the printer gadget (g_printer, or a printer function in configfs) first.\n");
  EXPECT_EQ(run("--version", output), 0);
  EXPECT_EQ(output, std::string("kiv-rtc-sim ") + ProjectVersion + "\n");
}

TEST(SimProgramTest, EndsOnSigintAsOnSigterm) {
  test::SimProcess sim;
  ASSERT_TRUE(sim.Start({.args = {"--layout", "vmi"}})) << sim.Error();
  EXPECT_EQ(sim.ReadyLine(), "kiv-rtc-sim: ready 1 machine under " + sim.Sysroot());
  // The "v" entry takes lp0, so the only machine is at lp1, though its number is still 1.
  Client client(sim.NodePath(1));
  const auto id = (client.Send(GetDevID), client.Receive());
  ASSERT_TRUE(id.has_value());
  // 18 bytes of framing and the 13 characters of "KIV-RTC-SIM-1".
  EXPECT_EQ(id->size(), 31u);
  const std::string root = sim.Sysroot();
  ASSERT_EQ(kill(sim.Pid(), SIGINT), 0);
  EXPECT_EQ(sim.Stop(), 0);
  EXPECT_FALSE(Exists(root + "/sys"));
  EXPECT_FALSE(Exists(root + "/dev"));
}

// A pseudo-terminal in raw mode stands in for /dev/g_printerN: a byte stream without
// message bounds, so requests arrive merged and replies leave as a stream.
TEST(SimProgramTest, ServesAGadgetNode) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  // Keeps one slave end open throughout, so the master has a peer before the program opens the
  // device and after it leaves.
  const int held = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  termios raw{};
  ASSERT_EQ(tcgetattr(held, &raw), 0);
  // Without raw mode the terminal would echo input, translate line ends and act on control
  // characters, all of which would damage binary frames.
  cfmakeraw(&raw);
  ASSERT_EQ(tcsetattr(held, TCSANOW, &raw), 0);

  test::SimProcess sim;
  ASSERT_TRUE(sim.Start({.args = {"--machine", "3", "--id-length", "3:1100"}, .gadget = slave}))
      << sim.Error();
  EXPECT_EQ(sim.ReadyLine(), "kiv-rtc-sim: ready 1 machine on " + slave);

  test::RequestMaker maker;
  const Bytes requests =
      test::Concat({maker.Make(ReadRTC), maker.Make(GetDevID), maker.Make(GetDevName)});
  ASSERT_EQ(write(master, requests.data(), requests.size()), static_cast<ssize_t>(requests.size()));
  // 27 for the reading, 1118 for the long ID and 33 for the name, 1178 bytes in all.
  const std::size_t expected = 27 + (1100 + 18) + (15 + 18);
  Bytes stream;
  // A stream may arrive in pieces of any size, so reading goes on until the total is reached and
  // bounds are worked out afterwards.
  while (stream.size() < expected) {
    pollfd entry{master, POLLIN, 0};
    ASSERT_GT(poll(&entry, 1, kWaitMs), 0) << stream.size();
    std::array<std::uint8_t, 4096> buffer{};
    const ssize_t n = read(master, buffer.data(), buffer.size());
    ASSERT_GT(n, 0);
    stream.insert(stream.end(), buffer.begin(), buffer.begin() + n);
  }
  ASSERT_EQ(stream.size(), expected);
  EXPECT_EQ(stream[11], ReadRTC);
  EXPECT_EQ(stream[27 + 11], GetDevID);
  // Bytes 1 and 2 of a frame hold its whole length, framing included: 1100 + 18.
  EXPECT_EQ(GetBigEndian(stream.data() + 27 + 1, 2), 1118u);
  // The third frame starts at 1145. Its text begins 14 bytes in, at 1159, and ends 4 bytes before
  // the end of the stream, at 1174: 15 characters.
  const std::size_t nameAt = 27 + 1118;
  EXPECT_EQ(std::string(stream.begin() + nameAt + 14, stream.end() - 4), "Simulated RTC 3");
  EXPECT_EQ(sim.Stop(), 0);
  close(held);
  close(master);
}

}  // namespace
}  // namespace kiv
