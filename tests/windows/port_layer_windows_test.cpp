// The Windows port layer against kiv-rtc-sim.exe: discovery through the real SetupAPI and
// registry, transfers through CreateFileA on the interface path and overlapped I/O.
#include <windows.h>
// After windows.h, which setupapi.h builds on.
#include <dbt.h>
#include <gtest/gtest.h>
#include <setupapi.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "port/interface_path.h"
#include "port/open_failure.h"
#include "port/overlapped_transfer.h"
#include "port/setupapi_interface_lister.h"
#include "port/windows_port_layer.h"
#include "protocol/command_exchange.h"
#include "tests/port/port_fakes.h"
#include "tests/windows/sim_process_windows.h"

namespace kiv {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr GUID UsbPrinterInterface = {
    0x28d78fad, 0x5a12, 0x11d1, {0xae, 0x5b, 0x00, 0x00, 0xf8, 0x03, 0xa8, 0xc2}};

std::string MachinePath(const char* product, const char* serial) {
  return std::string("\\\\?\\usb#vid_5e2d&pid_") + product + "#" + serial + "#" +
         PrinterInterfaceClass;
}

long long MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// A link over the Windows port layer, connected to port index as the tool connects.
class WindowsLinkTest : public ::testing::Test {
 protected:
  bool Connect(int index = 0) {
    if (ports_.EnumeratePorts() <= index) return false;
    if (ports_.OpenPort(index, DataStreamName) < 0) return false;
    link_.InitLink(RtcAppHeader, LinkTag, index);
    ports_.DrainPort(index);
    return true;
  }

  test::WindowsSim sim_;
  testing::CountingNotifier notifier_;
  PortLayer ports_ = MakeWindowsPortLayer(&notifier_);
  Link link_{ports_};
};

TEST_F(WindowsLinkTest, ListsTheMakersMachinesWithTheirPortNumbersAndNothingOnceTheSimEnds) {
  ASSERT_TRUE(sim_.Start({"--layout", "mvm"})) << sim_.Output();
  ASSERT_EQ(ports_.EnumeratePorts(), 2) << sim_.Output();
  const PortEntry* first = ports_.GetPortEntry(0);
  const PortEntry* second = ports_.GetPortEntry(1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->interfacePath, MachinePath("a001", "sim0001"));
  EXPECT_EQ(second->interfacePath, MachinePath("a002", "sim0002"));
  EXPECT_STREQ(first->productId, "a001");
  EXPECT_STREQ(second->productId, "a002");
  EXPECT_EQ(first->portNumber, 0);
  EXPECT_EQ(second->portNumber, 2);  // the other vendor's printer sits between them
  EXPECT_TRUE(ports_.DiscoveryError().empty());

  ASSERT_EQ(sim_.Stop(), 0) << sim_.Output();
  EXPECT_EQ(ports_.EnumeratePorts(), 0);
  // Nothing of the registration is left in the registry.
  HKEY key = nullptr;
  const std::string interfaceKey = "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\" +
                                   std::string(PrinterInterfaceClass) +
                                   "\\##?#usb#vid_5e2d&pid_a001#sim0001#" + PrinterInterfaceClass;
  EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, interfaceKey.c_str(), 0, KEY_READ, &key),
            ERROR_SUCCESS);
}

// What the registry can hold instead of a DWORD "Port Number": the port is still listed,
// with port number 0.
TEST_F(WindowsLinkTest, APortNumberThatIsNoDwordReadsAsZero) {
  ASSERT_TRUE(sim_.Start({"--layout", "-m"})) << sim_.Output();
  ASSERT_EQ(ports_.EnumeratePorts(), 1);
  ASSERT_EQ(ports_.GetPortEntry(0)->portNumber, 1);

  const struct {
    const char* what;
    DWORD type;
    const char* bytes;
    DWORD size;  // 0: the value is deleted
  } rows[] = {
      {"a string", REG_SZ, "7", 2},
      {"two bytes", REG_BINARY, "\x07\x00", 2},
      {"eight bytes", REG_QWORD, "\x07\0\0\0\0\0\0\0", 8},
      {"no value", REG_NONE, "", 0},
  };
  HDEVINFO set = SetupDiGetClassDevsA(&UsbPrinterInterface, nullptr, nullptr,
                                      DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  ASSERT_NE(set, INVALID_HANDLE_VALUE);
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &UsbPrinterInterface, 0, &data));
  HKEY key = SetupDiOpenDeviceInterfaceRegKey(set, &data, 0, KEY_SET_VALUE);
  ASSERT_NE(key, INVALID_HANDLE_VALUE);
  for (const auto& row : rows) {
    if (row.size == 0)
      RegDeleteValueA(key, "Port Number");
    else
      RegSetValueExA(key, "Port Number", 0, row.type, reinterpret_cast<const BYTE*>(row.bytes),
                     row.size);
    ASSERT_EQ(ports_.EnumeratePorts(), 1) << row.what;
    EXPECT_EQ(ports_.GetPortEntry(0)->portNumber, 0) << row.what;
  }
  RegCloseKey(key);
  SetupDiDestroyDeviceInfoList(set);
}

TEST_F(WindowsLinkTest, ExchangesUpToTheLargestReplyInOneRead) {
  ASSERT_TRUE(sim_.Start({"--id-length", "1:1280"})) << sim_.Output();
  ASSERT_TRUE(Connect());
  EXPECT_EQ(ports_.OpenName(), MachinePath("a001", "sim0001") + "\\pipe01");
  std::array<std::uint8_t, ReplyPayloadMax> id{};
  ASSERT_EQ(link_.Query(GetDevID, {}, id), ReplyPayloadMax);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(id.data()), 12), "KIV-RTC-SIM-");
  EXPECT_EQ(id.back(), '.');
  const ClockRecord* clock = link_.ReadClock();
  ASSERT_NE(clock, nullptr);
  EXPECT_NE(clock->weekday, 255);
  // A closed port is opened again by the next transfer, with the empty stream name.
  ports_.ClosePort(0);
  EXPECT_NE(link_.ReadClock(), nullptr);
  EXPECT_EQ(ports_.OpenName(), MachinePath("a001", "sim0001") + "\\");
  EXPECT_NE(ports_.GetPortEntry(0)->handle, -1);
}

TEST_F(WindowsLinkTest, AReadTimeOutReturnsAfterTheLimitAndLeavesNothingInFlight) {
  ASSERT_TRUE(sim_.Start({})) << sim_.Output();
  ASSERT_TRUE(Connect());
  std::array<std::uint8_t, ReplyFrameMax> reply{};
  for (std::uint32_t limit : {50u, 200u}) {
    ports_.SetReadTimeout(limit);
    std::uint32_t count = reply.size();
    const auto start = Clock::now();
    EXPECT_EQ(ports_.ReadPort(0, reply.data(), count), 0);
    const long long took = MillisecondsSince(start);
    EXPECT_EQ(count, 0u);
    EXPECT_GE(took, limit - 1) << "limit " << limit;
    EXPECT_LT(took, limit + 2000) << "limit " << limit;
  }
  // A cancelled read that still took the next reply would leave this exchange without it.
  for (int k = 0; k < 3; ++k) EXPECT_NE(link_.ReadClock(), nullptr) << "exchange " << k;
  EXPECT_EQ(notifier_.notices, 0);
}

TEST_F(WindowsLinkTest, AStalledWriteShowsTheNoticeOnceAndReturns) {
  ASSERT_TRUE(sim_.Start({"--fault", "1:stop-reading"})) << sim_.Output();
  ASSERT_TRUE(Connect());
  const std::array<std::uint8_t, 21> request{};
  int written = 0;
  long long failedAfter = -1;
  while (written < 2000) {
    std::uint32_t count = request.size();
    const auto start = Clock::now();
    if (!ports_.WritePort(0, request.data(), count)) {
      failedAfter = MillisecondsSince(start);
      EXPECT_EQ(count, 0u);
      break;
    }
    EXPECT_EQ(count, request.size());
    ++written;
  }
  ASSERT_GE(failedAfter, 0) << "no write stalled after " << written;
  EXPECT_EQ(notifier_.notices, 1);
  EXPECT_GE(failedAfter, static_cast<long long>(DrainWriteTimeout) - 1);
  EXPECT_LT(failedAfter, 2000);
}

TEST_F(WindowsLinkTest, UnplugWhileTickingFailsTheTransfersWithoutAHang) {
  ASSERT_TRUE(sim_.Start({"--machines", "2", "--fault", "1:unplug-after-requests=3"}))
      << sim_.Output();
  ASSERT_TRUE(Connect());
  int answered = 0;
  for (int tick = 0; tick < 8; ++tick) {
    const auto start = Clock::now();
    if (link_.ReadClock() != nullptr) ++answered;
    EXPECT_LT(MillisecondsSince(start), 3000) << "tick " << tick;
    std::this_thread::sleep_for(milliseconds(100));
  }
  EXPECT_EQ(answered, 3);
  EXPECT_TRUE(sim_.WaitFor("unplugged machine 1", 5000)) << sim_.Output();
  // The machine's interface went with it; the other one is still there.
  ASSERT_EQ(ports_.EnumeratePorts(), 1);
  EXPECT_EQ(ports_.GetPortEntry(0)->interfacePath, MachinePath("a002", "sim0002"));
  EXPECT_GE(ports_.OpenPort(0, DataStreamName), 0);
  link_.InitLink(RtcAppHeader, LinkTag, 0);
  EXPECT_NE(link_.ReadClock(), nullptr);
}

TEST_F(WindowsLinkTest, ASecondOpenOfAPortInUseGetsNoMachine) {
  ASSERT_TRUE(sim_.Start({})) << sim_.Output();
  ASSERT_TRUE(Connect());
  PortLayer otherPorts = MakeWindowsPortLayer();
  Link otherLink(otherPorts);
  ASSERT_EQ(otherPorts.EnumeratePorts(), 1);
  otherLink.InitLink(RtcAppHeader, LinkTag, 0);
  otherPorts.OpenPort(0, DataStreamName);
  EXPECT_EQ(otherLink.ReadClock(), nullptr);
  // The first user keeps its machine.
  EXPECT_NE(link_.ReadClock(), nullptr);
}

TEST_F(WindowsLinkTest, TheVendorGateKeepsOtherPathsClosed) {
  ASSERT_TRUE(sim_.Start({"--layout", "v"})) << sim_.Output();
  EXPECT_EQ(ports_.EnumeratePorts(), 0);
  EXPECT_EQ(ports_.OpenPort(0, DataStreamName), -1);
  std::uint32_t count = 1;
  std::uint8_t byte = 0;
  EXPECT_EQ(ports_.WritePort(0, &byte, count), 0);
}

// A second port of this process on a machine it has open is refused by the machine's guard, in
// use, even where the driver would let the open through (open-twice); once the first lets go,
// it opens.
TEST_F(WindowsLinkTest, TheGuardLetsOnePortOfAProcessHaveAMachine) {
  ASSERT_TRUE(sim_.Start({"--fault", "1:open-twice"})) << sim_.Output();
  ASSERT_TRUE(Connect());
  PortLayer second = MakeWindowsPortLayer();
  ASSERT_EQ(second.EnumeratePorts(), 1);
  EXPECT_EQ(second.OpenPort(0, DataStreamName), -1);
  EXPECT_EQ(second.LastOpenError(), EBUSY);
  EXPECT_NE(link_.ReadClock(), nullptr);
  ports_.ClosePort(0);
  EXPECT_GE(second.OpenPort(0, DataStreamName), 0);
  second.ClosePort(0);
}

// Each cause of a failed open as the simulator reproduces it, and the window's sentence.
TEST_F(WindowsLinkTest, AFailedOpenIsSaidWithItsWindowsCauseAndRemedy) {
  const std::string inUse =
      "Cannot open USB000: it is in use. Another program holds the port: the window kivRtcUtil, "
      "another kivrtc.exe, kivrtc-agent or the print spooler. Close that program or wait for it "
      "to end; if Windows set the machine up as a printer, remove that printer (Settings, "
      "Printers & scanners) or stop the Print Spooler service (services.msc), then plug the "
      "machine in again.";
  const std::string denied =
      "Cannot open USB000: access to it is denied. Windows does not let this user account open the "
      "port. Log on as a user who may use the machine, or ask an administrator to give your "
      "account access to it.";
  const std::string gone =
      "Cannot open USB000: the machine is gone. It was unplugged while the tool looked at it.";
  const struct {
    const char* what;
    const char* fault;  // nullptr: unplugged between listing and opening
    std::string sentence;
  } cases[] = {
      {"held by another program", "1:held-open", inUse},
      {"denied", "1:deny-open", denied},
      {"unplugged between listing and opening", nullptr, gone},
      {"listed with nothing behind it", "1:gone-at-open", gone},
  };
  for (const auto& c : cases) {
    test::WindowsSim sim;
    ASSERT_TRUE(c.fault != nullptr ? sim.Start({"--fault", c.fault}) : sim.Start({}))
        << c.what << "\n"
        << sim.Output();
    ASSERT_EQ(ports_.EnumeratePorts(), 1) << c.what;
    if (c.fault == nullptr) {
      ASSERT_EQ(sim.Stop(), 0) << c.what;
    }
    EXPECT_EQ(ports_.OpenPort(0, DataStreamName), -1) << c.what;
    EXPECT_EQ(DescribeOpenFailure("USB000", ports_.OpenError(0), NodeRole::MachinePort), c.sentence)
        << c.what << " (error " << ports_.OpenError(0) << ")";
  }
  // Any other cause in the system's own words, with its number.
  EXPECT_EQ(
      DescribeOpenFailure("USB000", WindowsOpenErrorBase + ERROR_GEN_FAILURE, NodeRole::MachinePort)
          .rfind("Cannot open USB000: ", 0),
      0u);
  EXPECT_NE(
      DescribeOpenFailure("USB000", WindowsOpenErrorBase + ERROR_GEN_FAILURE, NodeRole::MachinePort)
          .find("(Windows error 31)."),
      std::string::npos);
}

// A machine whose replies come in pieces, or after empty messages: each read of the pipe
// takes one transfer as the simulator wrote it, an empty one included, as usbprint.sys ends
// a read at a short packet (and may end one with nothing). The link reads on to the whole.
TEST_F(WindowsLinkTest, ReadsEndAtEachPieceAndAtEachEmptyMessage) {
  ASSERT_TRUE(
      sim_.Start({"--machines", "2", "--fault", "1:split-reply=10", "--fault", "2:empty-reads=2"}))
      << sim_.Output();
  const struct {
    int port;
    std::vector<std::uint32_t> reads;
  } rows[] = {{0, {10, 10, 7}}, {1, {0, 0, 27}}};
  for (const auto& row : rows) {
    ASSERT_TRUE(Connect(row.port)) << row.port;
    LinkState state;
    state.tag = LinkTag;
    std::array<std::uint8_t, RequestBufferSize> request{};
    auto count = static_cast<std::uint32_t>(BuildRequest(state, request, ReadRTC, {}));
    ASSERT_EQ(ports_.WritePort(row.port, request.data(), count), 1);
    ports_.SetReadTimeout(500);
    std::vector<std::uint32_t> reads;
    std::array<std::uint8_t, ReplyFrameMax> reply{};
    std::uint32_t got = 0;
    while (got < 27 && reads.size() < 8) {
      std::uint32_t n = static_cast<std::uint32_t>(reply.size()) - got;
      ASSERT_EQ(ports_.ReadPort(row.port, reply.data() + got, n), 1) << row.port;
      reads.push_back(n);
      got += n;
    }
    EXPECT_EQ(reads, row.reads) << "port " << row.port;
    for (int k = 0; k < 3; ++k) EXPECT_NE(link_.ReadClock(), nullptr) << "port " << row.port;
    ports_.ClosePort(row.port);
  }
}

// usbprint.sys after selective suspend: the first calls answer ERROR_NOT_READY.
int NotReadyOpens = 0;
int NotReadyIssues = 0;
void* OpenNotReadyFirst(const char* name) {
  if (NotReadyOpens > 0) {
    --NotReadyOpens;
    SetLastError(ERROR_NOT_READY);
    return INVALID_HANDLE_VALUE;
  }
  return SystemOverlappedCalls().open(name);
}
int IssueNotReadyFirst(void* file, bool read, std::uint8_t* room, std::uint32_t size,
                       void* control) {
  if (NotReadyIssues > 0) {
    --NotReadyIssues;
    SetLastError(ERROR_NOT_READY);
    return FALSE;
  }
  return SystemOverlappedCalls().issue(file, read, room, size, control);
}

TEST(OverlappedTransferTest, APortNotReadyIsTriedAgainOnceAfter100Ms) {
  test::WindowsSim sim;
  ASSERT_TRUE(sim.Start({})) << sim.Output();
  using NotReady = OverlappedTransfer::NotReady;
  const struct {
    const char* name;
    int opens, issues;
    NotReady mode;
    bool works;
  } rows[] = {
      {"the open, once", 1, 0, NotReady::RetriedOnce, true},
      {"the write, once", 0, 1, NotReady::RetriedOnce, true},
      {"the open, twice", 2, 0, NotReady::RetriedOnce, false},
      {"the write, twice", 0, 2, NotReady::RetriedOnce, false},
      {"the write, once, without the retry", 0, 1, NotReady::Fails, false},
  };
  for (const auto& row : rows) {
    NotReadyOpens = row.opens;
    NotReadyIssues = row.issues;
    const OverlappedCalls calls{.open = OpenNotReadyFirst, .issue = IssueNotReadyFirst};
    PortLayer ports(std::make_unique<SetupApiInterfaceLister>(),
                    std::make_unique<OverlappedTransfer>(calls, row.mode), nullptr);
    Link link(ports);
    ASSERT_EQ(ports.EnumeratePorts(), 1) << row.name;
    const auto start = Clock::now();
    const bool opened = ports.OpenPort(0, DataStreamName) >= 0;
    link.InitLink(RtcAppHeader, LinkTag, 0);
    const bool works = opened && link.ReadClock() != nullptr;
    const long long took = MillisecondsSince(start);
    EXPECT_EQ(works, row.works) << row.name;
    if (row.mode == NotReady::RetriedOnce) {
      EXPECT_GE(took, static_cast<long long>(NotReadyRetryMilliseconds) - 1) << row.name;
    }
    if (!opened) {
      EXPECT_EQ(ports.LastOpenError(), WindowsOpenErrorBase + ERROR_NOT_READY) << row.name;
    }
  }
}

// A cancel that a driver never carries out: the wait for the transfer's end is bounded, the
// port is given up, and the caller's buffer is never written.
int IgnoredCancel(void*) {
  return TRUE;
}

TEST(OverlappedTransferTest, ACancelThatDoesNotEndTheTransferGivesThePortUpInTime) {
  test::WindowsSim sim;
  ASSERT_TRUE(sim.Start({})) << sim.Output();
  auto owned = std::make_unique<OverlappedTransfer>(OverlappedCalls{.cancel = IgnoredCancel});
  OverlappedTransfer& transfer = *owned;
  PortLayer ports(std::make_unique<SetupApiInterfaceLister>(), std::move(owned), nullptr);
  Link link(ports);
  ASSERT_EQ(ports.EnumeratePorts(), 1);
  ASSERT_GE(ports.OpenPort(0, DataStreamName), 0);
  constexpr std::uint32_t Limit = 50;
  ports.SetReadTimeout(Limit);

  std::array<std::uint8_t, ReplyFrameMax> reply;
  reply.fill(0xAA);
  std::uint32_t count = reply.size();
  auto start = Clock::now();
  EXPECT_EQ(ports.ReadPort(0, reply.data(), count), 0);
  const long long took = MillisecondsSince(start);
  EXPECT_EQ(count, 0u);
  EXPECT_GE(took, static_cast<long long>(Limit + CancelEndMilliseconds) - 1);
  EXPECT_LT(took, Limit + CancelEndMilliseconds + 2000);

  // Lost: later transfers fail at once, without waiting for a limit.
  link.InitLink(RtcAppHeader, LinkTag, 0);
  start = Clock::now();
  EXPECT_EQ(link.ReadClock(), nullptr);
  EXPECT_LT(MillisecondsSince(start), static_cast<long long>(Limit));
  // Closing the handle ended the transfer; only then is its slot free again.
  const auto until = Clock::now() + milliseconds(3000);
  while (transfer.Unended() > 0 && Clock::now() < until) Sleep(10);
  EXPECT_EQ(transfer.Unended(), 0);
  EXPECT_TRUE(std::all_of(reply.begin(), reply.end(), [](std::uint8_t b) { return b == 0xAA; }))
      << "the caller's buffer was written";
  ports.ClosePort(0);
  ASSERT_GE(ports.OpenPort(0, DataStreamName), 0);
  // (No drain: its read would time out, and this transfer's cancels never end anything.)
  EXPECT_NE(link.ReadClock(), nullptr) << "the port opened again works";
}

// A window that registered for the printer interface class, as the tool's window does; it
// keeps every arrival and removal it hears of.
class InterfaceListener {
 public:
  struct Notice {
    WPARAM event;
    std::string path;
    Clock::time_point at;
  };

  InterfaceListener() {
    WNDCLASSA type{};
    type.lpfnWndProc = Proc;
    type.hInstance = GetModuleHandleA(nullptr);
    type.lpszClassName = "kiv-interface-listener";
    RegisterClassA(&type);
    window_ = CreateWindowA(type.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            type.hInstance, nullptr);
    SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = UsbPrinterInterface;
    registration_ = RegisterDeviceNotificationA(window_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  }
  ~InterfaceListener() {
    if (registration_ != nullptr) UnregisterDeviceNotification(registration_);
    DestroyWindow(window_);
  }

  bool Registered() const { return registration_ != nullptr; }
  void Pump() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
  }
  const std::vector<Notice>& Notices() const { return notices_; }

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<InterfaceListener*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    if (message == WM_DEVICECHANGE && self != nullptr && header != nullptr &&
        header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
      const auto* device = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header);
      std::string path;
      for (const wchar_t* c = device->dbcc_name; *c != 0; ++c) path += static_cast<char>(*c);
      self->notices_.push_back({wParam, path, Clock::now()});
      return TRUE;
    }
    return DefWindowProcA(window, message, wParam, lParam);
  }

  HWND window_ = nullptr;
  HDEVNOTIFY registration_ = nullptr;
  std::vector<Notice> notices_;
};

// Waits, pumping the listener's messages, until the simulator printed line once more after
// from; returns where it ended, or npos.
std::size_t AwaitLine(test::WindowsSim& sim, InterfaceListener& listener, const std::string& line,
                      std::size_t from, DWORD timeoutMs) {
  const auto end = Clock::now() + milliseconds(timeoutMs);
  for (;;) {
    listener.Pump();
    const std::size_t at = sim.Output().find(line, from);
    if (at != std::string::npos) return at + line.size();
    if (Clock::now() > end) return std::string::npos;
    sim.Poll(10);
  }
}

// The plug faults take the interface away and bring it back, and under Wine each change is
// announced to the windows that registered for the class, with the interface's own path.
TEST_F(WindowsLinkTest, PlugFaultsAddAndRemoveTheInterfaceAndAnnounceEachChange) {
  InterfaceListener listener;
  ASSERT_TRUE(listener.Registered());
  ASSERT_TRUE(sim_.Start({"--fault", "1:plug-after-seconds=0.5", "--fault",
                          "1:unplug-after-seconds=0.8", "--fault", "1:replug-after-seconds=0.5"}))
      << sim_.Output();
  EXPECT_NE(sim_.Output().find("kiv-rtc-sim: under Wine "), std::string::npos) << sim_.Output();
  EXPECT_EQ(ports_.EnumeratePorts(), 0) << "listed before it is plugged in";

  const std::string path = MachinePath("a001", "sim0001");
  const struct {
    const char* line;
    WPARAM event;
    int listed;
  } steps[] = {
      {"kiv-rtc-sim: plugged machine 1", DBT_DEVICEARRIVAL, 1},
      {"kiv-rtc-sim: unplugged machine 1", DBT_DEVICEREMOVECOMPLETE, 0},
      {"kiv-rtc-sim: plugged machine 1", DBT_DEVICEARRIVAL, 1},
  };
  std::size_t from = 0;
  for (std::size_t k = 0; k < std::size(steps); ++k) {
    const auto& step = steps[k];
    const std::string what = "step " + std::to_string(k) + " (" + step.line + ")";
    from = AwaitLine(sim_, listener, step.line, from, 10000);
    ASSERT_NE(from, std::string::npos) << what << "\n" << sim_.Output();
    const auto said = Clock::now();
    // The notice is sent before the line is printed; it may still be on its way.
    while (listener.Notices().size() <= k && Clock::now() - said < milliseconds(1000)) {
      listener.Pump();
      Sleep(5);
    }
    ASSERT_GT(listener.Notices().size(), k) << what;
    EXPECT_EQ(listener.Notices()[k].event, step.event) << what;
    EXPECT_EQ(listener.Notices()[k].path, path) << what;
    EXPECT_EQ(ports_.EnumeratePorts(), step.listed) << what;
    if (step.listed == 1) {
      ASSERT_GE(ports_.OpenPort(0, DataStreamName), 0) << what;
      link_.InitLink(RtcAppHeader, LinkTag, 0);
      EXPECT_NE(link_.ReadClock(), nullptr) << what;
      ports_.ClosePort(0);
    }
  }
  EXPECT_EQ(sim_.Stop(), 0) << sim_.Output();
}

}  // namespace
}  // namespace kiv
