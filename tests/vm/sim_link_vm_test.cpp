// The command exchange over the real usblp link, the simulated machine serving the printer
// gadget at the other end; the real port layer, no KIV_RTC_SYSROOT. Runs inside the test VM.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "port/linux_port_layer.h"
#include "protocol/command_exchange.h"
#include "tests/support/sim_process.h"
#include "tests/vm/usb_gadget.h"

namespace kiv::vm {
namespace {

using namespace std::chrono_literals;

constexpr char Password[] = "vm-link-key";
const GadgetSpec Machine = MachineGadget(1);

std::tm Tm(unsigned year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = static_cast<int>(year) - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

// A record's second as UTC calendar time, for comparing clocks across a minute's end.
long SecondsOf(const ClockRecord& r) {
  std::tm t = Tm(r.Year(), r.month, r.day, r.hour, r.minute, r.second);
  return static_cast<long>(timegm(&t));
}

ClockRecord Record(unsigned year, int month, int day, int hour, int minute, int second) {
  std::tm t = Tm(year, month, day, hour, minute, second);
  const std::time_t time = timegm(&t);
  gmtime_r(&time, &t);  // fills the weekday
  ClockRecord record{};
  ClockFromLocalTime(record, t);
  return record;
}

class SimLink : public ::testing::Test {
 protected:
  // Plugs the machine in, starts its firmware with extra options and connects as the tool does.
  void Connect(const std::vector<std::string>& extra = {}) {
    const auto udcs = UdcNames();
    ASSERT_FALSE(udcs.empty());
    ASSERT_TRUE(gadget_.Create()) << gadget_.Error();
    ASSERT_TRUE(gadget_.Bind(udcs[0])) << gadget_.Error();
    ASSERT_TRUE(sim_.Start({.args = extra,
                            .gadget = gadget_.GadgetNode(),
                            .env = {std::string("KIV_SIM_PASSWORD=") + Password},
                            .trace = true}))
        << sim_.Error();
    ASSERT_EQ(ports_.EnumeratePorts(), 1);
    ASSERT_GE(ports_.OpenPort(0, "pipe01"), 0) << std::strerror(ports_.LastOpenError());
    ports_.DrainPort(0);
    link_.InitLink(RtcAppHeader, LinkTag, 0);
  }

  void TearDown() override {
    ports_.ClosePort(0);
    sim_.Stop();  // closes the gadget node before the gadget goes
  }

  // Waits until the firmware's trace holds a line ending in event.
  bool WaitForTraceEvent(const std::string& event, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
      std::ifstream trace(sim_.TracePath());
      for (std::string line; std::getline(trace, line);)
        if (line.ends_with(" " + event)) return true;
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  std::string DeviceId() {
    std::uint8_t id[ReplyPayloadMax];
    const std::uint32_t n = link_.Query(GetDevID, {}, id);
    return std::string(reinterpret_cast<const char*>(id), std::min<std::size_t>(n, sizeof id));
  }

  UsbGadget gadget_{Machine};
  test::SimProcess sim_;
  PortLayer ports_ = MakeLinuxPortLayer(Sysroot::FromEnvironment());
  Link link_{ports_};
};

class LongDeviceId : public SimLink, public ::testing::WithParamInterface<int> {};

// 1006 bytes make a 1024-byte reply frame (then an empty transfer); 1280 the longest.
TEST_P(LongDeviceId, ArrivesWhole) {
  const int length = GetParam();
  Connect({"--id-length", "1:" + std::to_string(length)});
  std::string expected = "KIV-RTC-SIM-1";
  expected.resize(static_cast<std::size_t>(length), '.');
  EXPECT_EQ(DeviceId(), expected);
  EXPECT_NE(link_.ReadClock(), nullptr) << "nothing of the long reply was left behind";
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongDeviceId, ::testing::Values(13, 1005, 1006, 1007, 1200, 1280),
                         [](const auto& info) { return "Bytes" + std::to_string(info.param); });

TEST_F(SimLink, TheMachinesClockIsReadTickAfterTick) {
  Connect({"--clock", "1:2001-01-01T00:00:00"});
  const ClockRecord* first = link_.ReadClock();
  ASSERT_NE(first, nullptr);
  const ClockRecord before = *first;
  EXPECT_EQ(before.Year(), 2001u);
  EXPECT_EQ(before.month, 1);
  EXPECT_EQ(before.day, 1);
  std::this_thread::sleep_for(1200ms);  // the machine's own clock has to move on
  const ClockRecord* second = link_.ReadClock();
  ASSERT_NE(second, nullptr);
  const long advanced = SecondsOf(*second) - SecondsOf(before);
  EXPECT_GE(advanced, 1);
  EXPECT_LE(advanced, 3);
}

// Unplugged and plugged in again while the firmware runs: it lets go of the gadget node while
// no host is there and serves again afterwards. (Holding the node open through an unbind and
// a rebind corrupts the kernel's lists; the VM would stop with an oops.)
TEST_F(SimLink, ServesAgainAfterThePlugComesBack) {
  Connect();
  ASSERT_NE(link_.ReadClock(), nullptr);
  ports_.ClosePort(0);
  const std::string udc = gadget_.Udc();
  ASSERT_TRUE(gadget_.Unbind()) << gadget_.Error();
  ASSERT_TRUE(WaitForTraceEvent("disconnected", 5s));
  ASSERT_TRUE(gadget_.Bind(udc)) << gadget_.Error();
  ASSERT_EQ(ports_.EnumeratePorts(), 1);
  ASSERT_GE(ports_.OpenPort(0, "pipe01"), 0) << std::strerror(ports_.LastOpenError());
  ports_.DrainPort(0);
  EXPECT_EQ(DeviceId(), "KIV-RTC-SIM-1");
  EXPECT_NE(link_.ReadClock(), nullptr);
}

struct SyncRow {
  const char* name;
  const char* key;
  bool accepted;
};

class SealedClockSet : public SimLink, public ::testing::WithParamInterface<SyncRow> {};

TEST_P(SealedClockSet, SetsTheClockOnlyUnderTheMachinesPassword) {
  const SyncRow& row = GetParam();
  Connect({"--clock", "1:2001-01-01T00:00:00"});
  const ClockRecord target = Record(2030, 6, 15, 12, 34, 56);
  std::uint32_t status = 0xffffffff;
  ASSERT_EQ(link_.SendSealed(SetRTCDirect, row.key, {target.Bytes(), ClockRecordSize}, status), 1);
  const ClockRecord* now = link_.ReadClock();
  ASSERT_NE(now, nullptr);
  if (row.accepted) {
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(now->Year(), 2030u);
    EXPECT_LE(SecondsOf(*now) - SecondsOf(target), 2);
    EXPECT_GE(SecondsOf(*now) - SecondsOf(target), 0);
  } else {
    EXPECT_NE(status, 0u);
    EXPECT_EQ(now->Year(), 2001u) << "the clock is left as it was";
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, SealedClockSet,
                         ::testing::Values(SyncRow{"MachinesPassword", Password, true},
                                           SyncRow{"AnotherPassword", "not-the-key", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kiv::vm
