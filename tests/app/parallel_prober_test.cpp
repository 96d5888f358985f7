#include "app/parallel_prober.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/device_connection.h"
#include "tests/app/support/fake_machine_ports.h"
#include "tests/app/support/fake_window.h"
#include "tests/port/port_fakes.h"
#include "tests/port/printer_path.h"
#include "tests/support/scripted_port.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;

// Machines that answer GetDevID only once all of them have been asked (in each round of
// probes): probes made one after another each run out of time, probes that overlap all get
// their answers. GetDevName is answered at once.
struct Meeting {
  // Guards asked and writers, which the probing threads change. The other fields are read without
  // it, so a test must set them before it starts a probe.
  std::mutex mutex;
  std::condition_variable everyoneAsked;
  int asked = 0;
  int expected = 0;
  std::set<int> refuseOpen;     // nodes whose open fails with EACCES
  std::set<int> writesTimeOut;  // nodes that never take a request
  // The thread of each GetDevID write, in the order of asking; repeated rounds add further
  // entries.
  std::vector<std::thread::id> writers;
};

// Holds one open node and one waiting reply, so each port layer needs a backend of its own. What
// the backends have in common is in Meeting.
class MeetingBackend final : public PortBackend {
 public:
  explicit MeetingBackend(Meeting& meeting) : meeting_(meeting) {}

  int Open(int node) override {
    if (meeting_.refuseOpen.count(node) != 0) return -EACCES;
    // The node number doubles as the handle, and is kept because the replies and the simulated
    // timeouts depend on it.
    node_ = node;
    return node;
  }
  std::int64_t Read(int, std::uint8_t* buffer, std::uint32_t count) override {
    if (pending_.empty()) return -EAGAIN;
    const auto n = std::min<std::size_t>(count, pending_.size());
    std::memcpy(buffer, pending_.data(), n);
    pending_.clear();
    return static_cast<std::int64_t>(n);
  }
  std::int64_t Write(int, const std::uint8_t* buffer, std::uint32_t count) override {
    if (meeting_.writesTimeOut.count(node_) != 0) return -EAGAIN;
    const std::span<const std::uint8_t> request(buffer, count);
    const int command = test::ScriptedPort::CommandOf(request);
    const std::uint32_t sequence = test::ScriptedPort::SequenceOf(request);
    // The text carries the node number, so a reply that ended up with the wrong port would show in
    // the results.
    const std::string text = (command == GetDevID ? "ID-" : "Name-") + std::to_string(node_);
    pending_ =
        test::ReplyFrame(sequence, static_cast<std::uint8_t>(command), test::TextBytes(text));
    waitsForAll_ = command == GetDevID;
    if (waitsForAll_) {
      std::lock_guard lock(meeting_.mutex);
      ++meeting_.asked;
      meeting_.writers.push_back(std::this_thread::get_id());
      // Wakes the backends waiting in Poll, which then check the count again.
      meeting_.everyoneAsked.notify_all();
    }
    return count;
  }
  int Poll(int, unsigned events, int milliseconds) override {
    // Zero means that the time ran out; for a node in writesTimeOut it is returned at once,
    // without a real wait.
    if ((events & PortWritable) != 0)
      return meeting_.writesTimeOut.count(node_) ? 0 : int{PortWritable};
    if (pending_.empty()) return 0;
    if (!waitsForAll_) return PortReadable;
    std::unique_lock lock(meeting_.mutex);
    // The remainder lets the meeting repeat: with three machines expected, the counts 3 and 6 each
    // complete a round. The expected count must not be zero.
    const bool met =
        meeting_.everyoneAsked.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                        [this] { return meeting_.asked % meeting_.expected == 0; });
    return met ? int{PortReadable} : 0;
  }
  void Close(int) override { pending_.clear(); }
  std::string NodeName(int node) const override { return "/dev/usb/lp" + std::to_string(node); }

 private:
  Meeting& meeting_;
  int node_ = -1;
  std::vector<std::uint8_t> pending_;
  bool waitsForAll_ = false;
};

struct ProberRig {
  explicit ProberRig(int machines) : table(MakeTable(machines)) { meeting.expected = machines; }

  std::unique_ptr<PortLayer> MakeTable(int machines) {
    auto lister = std::make_unique<testing::FakeLister>();
    for (int i = 0; i < machines; ++i)
      lister->interfaces.push_back({testing::PrinterPath("5e2d", "a001", "M" + std::to_string(i)),
                                    static_cast<std::uint8_t>(i), i});
    return std::make_unique<PortLayer>(std::move(lister), std::make_unique<MeetingBackend>(meeting),
                                       &tableNotices);
  }

  std::vector<ProbeResult> Probe(std::vector<std::int32_t> ports, bool withName) {
    // The caller provides one result slot per requested port, in the order of the request.
    std::vector<ProbeResult> results(ports.size());
    prober.ProbePorts(ports, withName, results);
    return results;
  }

  Meeting meeting;
  testing::CountingNotifier tableNotices;
  std::unique_ptr<PortLayer> table;
  testing::CountingNotifier notices;
  ParallelProber prober{
      *table,
      [this](std::unique_ptr<InterfaceLister> lister, WriteTimeoutNotifier* notifier) {
        return std::make_unique<PortLayer>(std::move(lister),
                                           std::make_unique<MeetingBackend>(meeting), notifier, 1);
      },
      &notices, ProcessSequence()};
};

TEST(ParallelProberTest, EveryMachineIsAskedBeforeAnyReplyIsAwaitedToTheEnd) {
  ProberRig rig(PortTableSize);
  ASSERT_EQ(rig.table->EnumeratePorts(), PortTableSize);
  const auto start = std::chrono::steady_clock::now();
  const std::vector<ProbeResult> results = rig.Probe({0, 1, 2, 3, 4, 5, 6, 7}, true);
  // Far below one reply limit (500 ms): no probe waited for another to end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 400ms);
  for (int i = 0; i < PortTableSize; ++i) {
    const ProbeResult& r = results[static_cast<std::size_t>(i)];
    EXPECT_TRUE(r.answered) << i;
    EXPECT_EQ(std::string(r.id), "ID-" + std::to_string(i));
    EXPECT_EQ(std::string(r.name), "Name-" + std::to_string(i));
    EXPECT_TRUE(r.openFailure.empty()) << r.openFailure;
  }
  // The probes overlap, so their threads exist at the same time and cannot share an id: eight
  // different ids mean one thread per machine.
  EXPECT_EQ(
      std::set<std::thread::id>(rig.meeting.writers.begin(), rig.meeting.writers.end()).size(),
      static_cast<std::size_t>(PortTableSize));
  EXPECT_EQ(rig.notices.notices, 0);
}

TEST(ParallelProberTest, FailuresComeBackPerPortAndNoticesOnTheCallingThread) {
  ProberRig rig(4);
  // Nodes 1 and 2 never get as far as being counted. With four expected, the other two would wait
  // in vain and run out of time.
  rig.meeting.expected = 2;  // the two that can be asked
  rig.meeting.refuseOpen = {1};
  rig.meeting.writesTimeOut = {2};
  std::thread::id noticeThread;
  rig.notices.whileOpen = [&] { noticeThread = std::this_thread::get_id(); };
  ASSERT_EQ(rig.table->EnumeratePorts(), 4);
  // Index 9 is past the listing: nothing to probe there.
  const std::vector<ProbeResult> results = rig.Probe({3, 1, 2, 0, 9}, false);
  // Results follow the request, not the port number: slot 0 belongs to port 3 and slot 3 to port
  // 0.
  EXPECT_TRUE(results[0].answered);
  EXPECT_STREQ(results[0].id, "ID-3");
  EXPECT_STREQ(results[0].name, "");  // not asked for
  EXPECT_FALSE(results[1].answered);
  EXPECT_NE(results[1].openFailure.find("/dev/usb/lp1"), std::string::npos)
      << results[1].openFailure;
  EXPECT_FALSE(results[2].answered);
  // A write that timed out leaves no open failure, because the port itself did open.
  EXPECT_TRUE(results[2].openFailure.empty());
  EXPECT_TRUE(results[3].answered);
  EXPECT_STREQ(results[3].id, "ID-0");
  EXPECT_FALSE(results[4].answered);
  EXPECT_TRUE(results[4].openFailure.empty());
  // The write that timed out is told once, after the probes, where the caller runs.
  EXPECT_EQ(rig.notices.notices, 1);
  EXPECT_EQ(noticeThread, std::this_thread::get_id());
  // The probes ran on layers built with another notifier, so the table's own notifier hears
  // nothing.
  EXPECT_EQ(rig.tableNotices.notices, 0);
}

// The connection over the prober: the rows of "Port Select" in port order, each with its
// own machine's texts, from probes that overlapped.
TEST(ParallelProberTest, TheConnectionFillsPortSelectFromOverlappingProbes) {
  ProberRig rig(3);
  test::FakeOwnerlessBoxes boxes;
  // Plays both the dialog and its list: it begins the selection, has the rows filled and then has
  // the marked row taken, in that order.
  struct Rows final : PortSelectRunner, PortSelectList {
    DeviceConnection* connection = nullptr;
    std::vector<std::string> cells;
    void RunPortSelect() override {
      connection->BeginPortSelect();
      connection->FillPortSelectRows(*this);
      connection->TakeMarkedPort(*this);
    }
    // Row and column are dropped, so the comparison below also checks the order in which the cells
    // are filled.
    void SetListCell(int, int, const char* text) override { cells.emplace_back(text); }
    // Marks the third row, which is why SelectDevice returns port 2.
    int SelectionMark() const override { return 2; }
  } rows;
  Link link(*rig.table);
  DeviceConnection connection(*rig.table, link, boxes, rows);
  // Set afterwards because the connection's constructor needs rows, and rows needs the finished
  // connection.
  rows.connection = &connection;
  connection.SetMachineProber(&rig.prober);
  // Each probe waits for all three to be asked: the rows' probes too.
  EXPECT_EQ(connection.SelectDevice(true), 2);
  EXPECT_EQ(rows.cells, (std::vector<std::string>{"USB000", "ID-0", "Name-0", "USB001", "ID-1",
                                                  "Name-1", "USB002", "ID-2", "Name-2"}));
  EXPECT_TRUE(boxes.boxes.empty());
  connection.CloseCurrentPort();
  link.CloseLinkLock();
}

}  // namespace
}  // namespace kiv
