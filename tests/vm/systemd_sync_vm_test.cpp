// The sync on plug-in as a user's PC runs it: Debian 12 booted with systemd as PID 1 and
// systemd-udevd, the kivrtcutil and kiv-rtc-sim packages installed by apt, the password in
// /etc/kivrtc/ (scripts/vm/systemd_vm.sh makes that image). Nothing here starts kivrtc: udev
// and systemd do, from the packaged rule and units. Runs inside that VM only, as root; the tests
// follow one another on one machine (plugged, plugged again, unplugged, the timer).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/kivrtc_trace.h"
#include "tests/support/sim_process.h"
#include "tests/vm/command_output.h"
#include "tests/vm/usb_gadget.h"

namespace kiv::vm {
namespace {

using namespace std::chrono_literals;

constexpr char PasswordFile[] = "/etc/kivrtc/clock-set-password";
constexpr char GadgetNode[] = "/dev/g_printer0";
constexpr char PlugUnit[] = "kivrtc-sync@lp0.service";
constexpr char TimerUnit[] = "kivrtc-sync.timer";
constexpr char CheckUnit[] = "kivrtc-sync.service";
// The machine's true offset after a set (the firmware's trace): kivrtc aims within 3 ms, which
// the figures say; an emulated machine beside busy builds can stall a set for longer, so the
// test holds a loose bound (widened by the uncertainty kivrtc logged) and kivrtc's report
// against the truth.
constexpr double AimMs = 3.0;
constexpr double LooseMs = 20.0;
// Inside the units' --if-off 10 with room for kivrtc's own uncertainty.
constexpr double WellWithinMs = 8.0;
constexpr auto RunLimit = 30s;

std::int64_t Micros(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string Property(const std::string& unit, const std::string& name) {
  return Trimmed(CommandOutput("systemctl show --value -p " + name + " " + unit));
}

bool WaitUntil(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The journal's position now: later checks read only what came after it.
std::string JournalCursor() {
  std::istringstream entry(CommandOutput("journalctl -q -n 1 -o export"));
  for (std::string line; std::getline(entry, line);)
    if (line.starts_with("__CURSOR=")) return line.substr(9);
  return {};
}

// Journal entries after cursor that match, in the output mode given (cat: the messages).
std::string Journal(const std::string& cursor, const std::string& matches,
                    const std::string& mode = "cat") {
  return CommandOutput("journalctl -q --no-pager -o " + mode + " --after-cursor='" + cursor + "' " +
                       matches);
}

// The result of the unit's first start job after cursor (done, failed, ...), once it ended.
std::optional<std::string> StartResult(const std::string& cursor, const std::string& unit) {
  const std::string entries = Journal(cursor, "UNIT=" + unit + " JOB_TYPE=start", "export");
  const std::size_t at = entries.find("\nJOB_RESULT=");
  if (at == std::string::npos) return std::nullopt;
  return entries.substr(at + 12, entries.find('\n', at + 12) - at - 12);
}

// What the journal holds of a unit after cursor: systemd's lines on it and its own output.
std::string UnitJournal(const std::string& cursor, const std::string& unit) {
  return Journal(cursor, "-u " + unit, "short-monotonic");
}

// A field of the journal's entries of kivrtc's own output after cursor (journald's trusted
// fields say who wrote it), or "" when there is none.
std::string KivrtcField(const std::string& cursor, const std::string& unit,
                        const std::string& field) {
  std::istringstream entries(Journal(cursor, "-u " + unit, "verbose"));
  std::string value;
  bool kivrtc = false;
  for (std::string line; std::getline(entries, line);) {
    // An entry begins with an unindented line of its time; its fields follow, indented.
    if (!line.empty() && line[0] != ' ') {
      if (kivrtc && !value.empty()) return value;
      kivrtc = false;
      value.clear();
    }
    line.erase(0, line.find_first_not_of(' '));
    if (line == "SYSLOG_IDENTIFIER=kivrtc") kivrtc = true;
    if (line.starts_with(field + "=")) value = line.substr(field.size() + 1);
  }
  return kivrtc ? value : "";
}

std::string ProcStatusField(pid_t pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(name + ":")) {
      std::string value = line.substr(name.size() + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      return value;
    }
  return {};
}

// The wall-clock microseconds of the first trace line after skip lines that holds part.
std::optional<std::int64_t> TraceTime(const std::string& tracePath, const std::string& part,
                                      int skip = 0) {
  std::ifstream in(tracePath);
  for (std::string text; std::getline(in, text);)
    if (text.find(part) != std::string::npos && skip-- <= 0) return std::stoll(text);
  return std::nullopt;
}

// The machine's local time seconds from now, as --clock takes it (the guest runs in UTC).
std::string ClockIn(int seconds) {
  const std::time_t at = std::time(nullptr) + seconds;
  std::tm local{};
  ::localtime_r(&at, &local);
  char text[32];
  std::strftime(text, sizeof text, "1:%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

void Line(const std::string& text) {
  ReportFigure(text);
}

// The journal's warnings and worse after cursor ("" for since boot) that name the project's
// rules or units: what udevd and systemd found wrong with them.
std::string ProjectWarnings(const std::string& cursor) {
  const std::string from = cursor.empty() ? "-b" : "--after-cursor='" + cursor + "'";
  return CommandOutput("journalctl -q --no-pager -o short-monotonic -p warning " + from +
                       " | grep -i -e kivrtc -e kiv-rtc");
}

void JournalLines(const std::string& what, const std::string& lines) {
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) Line(what + ": " + line);
}

class SystemdSync : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string uptime = Property("multi-user.target", "ActiveEnterTimestampMonotonic");
    char figure[160];
    std::snprintf(figure, sizeof figure,
                  "boot to multi-user.target: %.1f s after the kernel started",
                  std::atof(uptime.c_str()) / 1e6);
    Line(figure);
    JournalLines("systemd-analyze", Trimmed(CommandOutput("systemd-analyze time")));
  }

  void TearDown() override {
    if (warningsFrom_) {
      const std::string warnings = ProjectWarnings(*warningsFrom_);
      EXPECT_EQ(warnings, "") << "udevd or systemd warned about the rules or units";
    }
  }
  // The test's run is to leave no warning about the project's rules and units.
  void ExpectNoWarningsFrom(const std::string& cursor) { warningsFrom_ = cursor; }
  std::optional<std::string> warningsFrom_;
  static void TearDownTestSuite() {
    firmware_.Stop();
    if (plugged_) gadget_.Unbind();
    gadget_.Remove();
  }

  // The firmware as the machine runs it: the packaged simulator, under the same password as the
  // one the administrator put in /etc/kivrtc/.
  static test::SimProcess::Options Firmware(std::vector<std::string> args) {
    args.insert(args.end(), {"--password-file", PasswordFile});
    return {.args = args, .gadget = GadgetNode, .env = {"TZ=UTC"}, .trace = true};
  }

  // Plugs the machine in as a user does. Its firmware, when asked for, starts as soon as the
  // gadget's node is there, before the host has enumerated it, as a machine's firmware does.
  static void PlugIn(const std::optional<test::SimProcess::Options>& firmware = std::nullopt) {
    ASSERT_FALSE(plugged_);
    if (!created_) {
      ASSERT_TRUE(gadget_.Create()) << gadget_.Error();
      created_ = true;
    }
    const auto udcs = UdcNames();
    ASSERT_FALSE(udcs.empty()) << "no USB device controller (dummy_hcd)";
    plugWallUs_ = Micros(CLOCK_REALTIME);
    bool bound = false;
    std::thread binder([&bound, udc = udcs[0]] { bound = gadget_.Bind(udc); });
    bool started = true;
    if (firmware) {
      started = WaitForPath(GadgetNode, true, 10s) && firmware_.Start(*firmware);
    }
    binder.join();
    ASSERT_TRUE(bound) << gadget_.Error();
    plugged_ = true;
    ASSERT_TRUE(started) << firmware_.Error();
  }

  static void Unplug() {
    ASSERT_TRUE(plugged_);
    const int before = test::CountInTrace(firmware_.TracePath(), "disconnected");
    ASSERT_TRUE(gadget_.Unbind()) << gadget_.Error();
    plugged_ = false;
    // The firmware must have let go of its node before the next plug (a node held open through
    // an unbind and a bind corrupts the kernel's lists).
    if (firmware_.Running()) {
      ASSERT_TRUE(WaitUntil(
          [&] { return test::CountInTrace(firmware_.TracePath(), "disconnected") > before; }, 5s));
    }
  }

  // Waits until the unit's start after cursor has ended, and gives its result.
  static std::string WaitForRun(const std::string& cursor, const std::string& unit) {
    std::optional<std::string> result;
    WaitUntil([&] { return (result = StartResult(cursor, unit)).has_value(); }, RunLimit);
    // The service's own output travels on a stream of its own and may come a moment later.
    WaitUntil([&] { return UnitJournal(cursor, unit).find(" kivrtc[") != std::string::npos; }, 2s);
    return result.value_or("no start of " + unit + " within 30 s");
  }

  // The plug unit's kivrtc while it runs (0 when it did not come in time).
  static pid_t RunningKivrtc() {
    pid_t pid = 0;
    const bool running = WaitUntil(
        [&] {
          pid = std::atoi(Property(PlugUnit, "ExecMainPID").c_str());
          // Between fork and exec the process is still systemd's, as root.
          return pid > 0 && Property(PlugUnit, "ActiveState") == "activating" &&
                 ProcStatusField(pid, "Name") == "kivrtc";
        },
        RunLimit);
    return running ? pid : 0;
  }

  static double TrueOffsetMs() {
    const auto truth = test::TrueOffsetsMs(firmware_.TracePath(), 1)[1];
    return truth ? *truth : NAN;
  }

  // A set's outcome: the residual kivrtc logged is the firmware's truth (within what kivrtc
  // gave as its uncertainty), the truth within the loose bound; a figure either way.
  // zoneMs: what the machine's local time is ahead of the trace's UTC.
  static void ExpectSetRight(const std::string& lines, const std::string& what,
                             double zoneMs = 0.0) {
    const std::size_t at = lines.find("set; residual ");
    ASSERT_NE(at, std::string::npos) << lines;
    char* end = nullptr;
    const double reported = std::strtod(lines.c_str() + at + 14, &end);
    const std::size_t plusMinus = lines.find("+/- ", at + 14);
    ASSERT_NE(plusMinus, std::string::npos) << lines;
    const double uncertainty = std::strtod(lines.c_str() + plusMinus + 4, nullptr);
    const double truth = TrueOffsetMs() - zoneMs;
    EXPECT_NEAR(reported, truth, uncertainty + 1.0) << lines;
    // A stall widens what kivrtc can know of the boundary; it says so in its uncertainty.
    EXPECT_LT(std::fabs(truth), LooseMs + uncertainty);
    char figure[200];
    std::snprintf(figure, sizeof figure,
                  "%s: the machine's true offset after the set %+.3f ms (%s %.0f ms); kivrtc "
                  "logged %+.3f ms +/- %.3f ms",
                  what.c_str(), truth, std::fabs(truth) < AimMs ? "within" : "NOT within", AimMs,
                  reported, uncertainty);
    Line(figure);
  }

  static UsbGadget gadget_;
  static test::SimProcess firmware_;
  static bool created_;
  static bool plugged_;
  static std::int64_t plugWallUs_;
};

UsbGadget SystemdSync::gadget_{MachineGadget(1)};
test::SimProcess SystemdSync::firmware_;
bool SystemdSync::created_ = false;
bool SystemdSync::plugged_ = false;
std::int64_t SystemdSync::plugWallUs_ = 0;

TEST_F(SystemdSync, PluggingInMakesUdevStartTheUnitWhichSetsTheMachine) {
  EXPECT_EQ(ProjectWarnings(""), "") << "since boot";
  const std::string cursor = JournalCursor();
  ExpectNoWarningsFrom(cursor);
  ASSERT_EQ(Property(PlugUnit, "ActiveState"), "inactive");
  PlugIn(Firmware({"--clock", ClockIn(4)}));

  // While it runs: a user of its own, not root, with no capabilities.
  const pid_t pid = RunningKivrtc();
  ASSERT_GT(pid, 0) << "udev did not start " << PlugUnit;
  const std::string uid = Property(PlugUnit, "UID");
  const std::string capEffective = ProcStatusField(pid, "CapEff");
  const std::string capBounding = ProcStatusField(pid, "CapBnd");
  const std::string uids = ProcStatusField(pid, "Uid");
  const std::string groups = ProcStatusField(pid, "Groups");
  const std::string lp = Trimmed(CommandOutput("getent group lp | cut -d: -f3"));

  const std::string result = WaitForRun(cursor, PlugUnit);
  EXPECT_EQ(result, "done");
  const std::string lines = UnitJournal(cursor, PlugUnit);
  JournalLines("journal", lines);
  EXPECT_NE(lines.find("set; residual"), std::string::npos) << lines;
  EXPECT_EQ(Property(PlugUnit, "Result"), "success");

  JournalLines("systemd-analyze security",
               Trimmed(CommandOutput("systemd-analyze security --no-pager " +
                                     std::string(PlugUnit) + " | tail -n 1")));
  EXPECT_EQ(Property(PlugUnit, "DynamicUser"), "yes");
  EXPECT_EQ(Property(PlugUnit, "CapabilityBoundingSet"), "");
  EXPECT_EQ(Property(PlugUnit, "AmbientCapabilities"), "");
  const std::string journalUid = KivrtcField(cursor, PlugUnit, "_UID");
  const std::string journalCaps = KivrtcField(cursor, PlugUnit, "_CAP_EFFECTIVE");
  Line("while running: systemctl show UID=" + uid + "; /proc: Uid " + uids + ", Groups " + groups +
       ", CapEff " + capEffective + ", CapBnd " + capBounding +
       "; its journal line: _UID=" + journalUid + " _CAP_EFFECTIVE=" + journalCaps);
  EXPECT_EQ(journalUid, uid);
  EXPECT_EQ(journalCaps, "0");
  const long dynamicUid = std::atol(uid.c_str());
  EXPECT_GE(dynamicUid, 61184) << "systemd's range of dynamic users";
  EXPECT_LE(dynamicUid, 65519);
  EXPECT_TRUE(uids.starts_with(uid + "\t")) << uids;
  EXPECT_NE((" " + groups + " ").find(" " + lp + " "), std::string::npos) << groups;
  EXPECT_EQ(capEffective, "0000000000000000");
  EXPECT_EQ(capBounding, "0000000000000000");

  // The firmware's own account: one set, after which the machine is right.
  const std::string trace = firmware_.TracePath();
  EXPECT_EQ(test::CountInTrace(trace, "status 0 set"), test::CountInTrace(trace, "SetRTCDirect"));
  EXPECT_GE(test::CountInTrace(trace, "status 0 set"), 1);
  const auto setAt = TraceTime(trace, "SetRTCDirect");
  ASSERT_TRUE(setAt.has_value());
  char figure[80];
  std::snprintf(figure, sizeof figure, "plug to SetRTCDirect %.0f ms",
                (*setAt - plugWallUs_) / 1000.0);
  Line(figure);
  ExpectSetRight(lines, "plugged in");
}

TEST_F(SystemdSync, PluggedInAgainWithinTheLimitItIsNotSet) {
  ASSERT_TRUE(plugged_ && firmware_.Running()) << "needs the machine of the test before";
  // A set that missed by more than the limit is set again by the next plug: plug until the
  // machine is well within it.
  for (int plug = 0; plug < 3 && !(std::fabs(TrueOffsetMs()) < WellWithinMs); ++plug) {
    Line("the machine is " + std::to_string(TrueOffsetMs()) + " ms off: plugged in again first");
    Unplug();
    const std::string cursor = JournalCursor();
    PlugIn();
    WaitForRun(cursor, PlugUnit);
  }
  ASSERT_LT(std::fabs(TrueOffsetMs()), WellWithinMs);
  const int sets = test::CountInTrace(firmware_.TracePath(), "SetRTCDirect");
  Unplug();
  const std::string cursor = JournalCursor();
  ExpectNoWarningsFrom(cursor);
  PlugIn();
  EXPECT_EQ(WaitForRun(cursor, PlugUnit), "done");
  const std::string lines = UnitJournal(cursor, PlugUnit);
  JournalLines("journal", lines);
  EXPECT_NE(lines.find("within limit, not set"), std::string::npos) << lines;
  EXPECT_EQ(test::CountInTrace(firmware_.TracePath(), "SetRTCDirect"), sets);
}

TEST_F(SystemdSync, UnpluggingStopsTheUnit) {
  // A machine whose clock does not move keeps kivrtc measuring for over a second; it is held
  // still meanwhile, so that only systemd's binding to the device can end it.
  if (plugged_) Unplug();
  firmware_.Stop();
  const std::string cursor = JournalCursor();
  PlugIn(Firmware({"--fault", "1:frozen"}));
  const pid_t pid = RunningKivrtc();
  ASSERT_GT(pid, 0) << "udev did not start " << PlugUnit;
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  const auto unplugged = std::chrono::steady_clock::now();
  Unplug();
  EXPECT_TRUE(WaitUntil(
      [&] {
        const std::string state = Property(PlugUnit, "ActiveState");
        return state == "inactive" || state == "failed";
      },
      10s))
      << Property(PlugUnit, "ActiveState");
  const auto stoppedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - unplugged)
                             .count();
  EXPECT_TRUE(WaitUntil([&] { return ::kill(pid, 0) != 0; }, 5s)) << "kivrtc still runs";
  const std::string lines = UnitJournal(cursor, PlugUnit);
  JournalLines("journal", lines);
  EXPECT_NE(lines.find("systemd[1]: Stopped " + std::string(PlugUnit)), std::string::npos)
      << "systemd did not stop it:\n"
      << lines;
  Line("unplug to the unit stopped: " + std::to_string(stoppedMs) + " ms");
}

TEST_F(SystemdSync, WithoutASitePasswordTheUnitTakesThePackagedFactoryOne) {
  if (plugged_) Unplug();
  firmware_.Stop();
  // No /etc/kivrtc/clock-set-password: systemd hands over the folder's files (none) and the
  // package's factory password; the firmware holds the simulator's own, the factory one.
  const std::string aside = std::string(PasswordFile) + ".aside";
  ASSERT_EQ(::rename(PasswordFile, aside.c_str()), 0);
  const std::string cursor = JournalCursor();
  ExpectNoWarningsFrom(cursor);
  PlugIn(test::SimProcess::Options{
      .args = {"--clock", ClockIn(4)}, .gadget = GadgetNode, .env = {"TZ=UTC"}, .trace = true});
  const std::string result = WaitForRun(cursor, PlugUnit);
  const std::string lines = UnitJournal(cursor, PlugUnit);
  ASSERT_EQ(::rename(aside.c_str(), PasswordFile), 0);
  JournalLines("journal", lines);
  EXPECT_EQ(result, "done");
  ExpectSetRight(lines, "with the packaged factory password");
  // Never logged, anywhere since boot.
  std::string factory;
  std::getline(std::ifstream("/usr/share/kivrtc/clock-set-password"), factory);
  ASSERT_FALSE(factory.empty());
  EXPECT_EQ(Trimmed(CommandOutput("journalctl -b -q --no-pager | grep -cF -- '" + factory + "'")),
            "0")
      << "the password is in the journal";
  Unplug();
  firmware_.Stop();
}

TEST_F(SystemdSync, KivRtcSimPlugPlugsInAMachineThatTheUnitSets) {
  if (plugged_) Unplug();
  firmware_.Stop();
  const std::string cursor = JournalCursor();
  // As the desktop page tries the plug-in path: a machine far off, plugged in for a while.
  const std::string printed = CommandOutput(
      "kiv-rtc-sim-plug --serial KIVPLUG1 --seconds 10 -- --clock 1:2001-01-01T00:00:00 "
      "--password-file " +
      std::string(PasswordFile) + " 2>&1");
  JournalLines("kiv-rtc-sim-plug", Trimmed(printed));
  const std::string plugged = "plugged in: serial KIVPLUG1 on /dev/usb/";
  const std::size_t at = printed.find(plugged);
  ASSERT_NE(at, std::string::npos) << printed;
  const std::string node =
      printed.substr(at + plugged.size(), printed.find(';', at) - at - plugged.size());
  EXPECT_NE(printed.find("kiv-rtc-sim-plug: unplugged"), std::string::npos) << printed;
  const std::string unit = "kivrtc-sync@" + node + ".service";
  const std::string lines = UnitJournal(cursor, unit);
  JournalLines("journal", lines);
  // The unit set it; an emulated machine beside busy builds may leave the residual too coarse to
  // tell, which kivrtc then says after its set.
  EXPECT_TRUE(lines.find("; set; residual") != std::string::npos ||
              lines.find("(the clock was set)") != std::string::npos)
      << lines;
  EXPECT_EQ(Trimmed(CommandOutput("ls /sys/kernel/config/usb_gadget | grep -c kiv-rtc-sim-plug")),
            "0")
      << "the gadget stays";
}

TEST_F(SystemdSync, TheTimerSetsTheMachineWhenTheClockChanges) {
  if (plugged_) Unplug();
  firmware_.Stop();
  std::string cursor = JournalCursor();
  PlugIn(Firmware({}));
  ASSERT_EQ(WaitForRun(cursor, PlugUnit), "done");
  // The packaged timer spreads its start over 15 minutes after the elapse, after a jump of the
  // clock too; without that spread (and its minute of accuracy) the run comes at once.
  ASSERT_EQ(std::system("mkdir -p /run/systemd/system/kivrtc-sync.timer.d && printf "
                        "'[Timer]\\nRandomizedDelaySec=0\\nAccuracySec=1s\\n' "
                        ">/run/systemd/system/kivrtc-sync.timer.d/vm-test.conf && "
                        "systemctl daemon-reload"),
            0);
  ASSERT_EQ(std::system(("systemctl enable --now " + std::string(TimerUnit)).c_str()), 0);
  const std::string next = Property(TimerUnit, "NextElapseUSecRealtime");
  const std::string nextSeconds = Trimmed(CommandOutput("date -d '" + next + "' +%s"));
  ASSERT_FALSE(nextSeconds.empty()) << next;
  const int sets = test::CountInTrace(firmware_.TracePath(), "SetRTCDirect");

  // The PC's clock jumps past the timer's next elapse; the machine's keeps its own time.
  cursor = JournalCursor();
  ExpectNoWarningsFrom(cursor);
  const std::int64_t before = Micros(CLOCK_REALTIME);
  const timespec jump{std::atol(nextSeconds.c_str()) + 2, 0};
  ASSERT_EQ(::clock_settime(CLOCK_REALTIME, &jump), 0);
  const std::int64_t jumpUs = Micros(CLOCK_REALTIME) - before;
  EXPECT_EQ(WaitForRun(cursor, CheckUnit), "done");
  const std::string lines = UnitJournal(cursor, CheckUnit);
  JournalLines("journal (" + std::string(CheckUnit) + ", clock set to " + next + " + 2 s)", lines);
  EXPECT_NE(lines.find("set; residual"), std::string::npos) << lines;
  EXPECT_GT(test::CountInTrace(firmware_.TracePath(), "SetRTCDirect"), sets);
  ExpectSetRight(lines,
                 "clock moved " + std::to_string(jumpUs / 1000000) + " s ahead, the timer's run");
  // Back to about the right time, for what runs after the test.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  now.tv_sec -= static_cast<time_t>(jumpUs / 1000000);
  ::clock_settime(CLOCK_REALTIME, &now);
}

// The machines keep local time: a new zone is a new time for them. The zone is changed as
// timedatectl and tzdata's configuration do, by replacing the /etc/localtime link.
TEST_F(SystemdSync, TheZoneChangeSetsTheMachineAgain) {
  EXPECT_EQ(Property(TimerUnit, "OnTimezoneChange"), "yes");
  ASSERT_TRUE(plugged_ && firmware_.Running()) << "needs the machine of the tests before";
  ASSERT_EQ(std::system(("systemctl enable --now " + std::string(TimerUnit)).c_str()), 0);
  const std::string cursor = JournalCursor();
  ExpectNoWarningsFrom(cursor);
  ASSERT_EQ(std::system("ln -sf /usr/share/zoneinfo/Europe/Berlin /etc/localtime"), 0);
  const std::string zone = Trimmed(CommandOutput("date +%z"));  // +0100 or +0200
  const double zoneMs = (zone[0] == '-' ? -1 : 1) *
                        (std::stoi(zone.substr(1, 2)) * 60 + std::stoi(zone.substr(3, 2))) *
                        60000.0;
  EXPECT_EQ(WaitForRun(cursor, CheckUnit), "done");
  const std::string lines = UnitJournal(cursor, CheckUnit);
  JournalLines("journal (" + std::string(CheckUnit) + ", /etc/localtime to Europe/Berlin)", lines);
  ExpectSetRight(lines, "the zone changed to Europe/Berlin (" + zone + "), the run it started",
                 zoneMs);
  // Back to UTC, which the trace's reading assumes; the timer sets it once more.
  const std::string back = JournalCursor();
  ASSERT_EQ(std::system("ln -sf /usr/share/zoneinfo/Etc/UTC /etc/localtime"), 0);
  EXPECT_EQ(WaitForRun(back, CheckUnit), "done");
}

TEST_F(SystemdSync, TheMetricsTimerWritesTheMachinesOffset) {
  ASSERT_TRUE(plugged_ && firmware_.Running()) << "needs the machine of the tests before";
  const std::string cursor = JournalCursor();
  ExpectNoWarningsFrom(cursor);
  // The sync timer's runs (the clock moved back and forth above) are not what is tested here.
  ASSERT_EQ(std::system(("systemctl stop " + std::string(TimerUnit)).c_str()), 0);
  ASSERT_TRUE(
      WaitUntil([] { return Property(CheckUnit, "ActiveState") != "activating"; }, RunLimit));
  ASSERT_EQ(std::system("systemctl enable --now kivrtc-metrics.timer"), 0);
  // Its run comes at once when the clock is set just past its next elapse.
  const std::string next = Property("kivrtc-metrics.timer", "NextElapseUSecRealtime");
  const std::string nextSeconds = Trimmed(CommandOutput("date -d '" + next + "' +%s"));
  ASSERT_FALSE(nextSeconds.empty()) << next;
  const timespec jump{std::atol(nextSeconds.c_str()) + 1, 0};
  ASSERT_EQ(::clock_settime(CLOCK_REALTIME, &jump), 0);
  EXPECT_EQ(WaitForRun(cursor, "kivrtc-metrics.service"), "done");
  const std::string metrics = "/run/kivrtc/kivrtc.prom";
  struct stat file {};
  ASSERT_EQ(::stat(metrics.c_str(), &file), 0) << metrics;
  EXPECT_NE(file.st_mode & S_IROTH, 0u) << "node_exporter (another user) must read it";
  std::ifstream in(metrics);
  std::optional<double> offsetSeconds;
  bool up = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("kivrtc_clock_offset_seconds{") &&
        line.find("KIVVM0001") != std::string::npos)
      offsetSeconds = std::stod(line.substr(line.rfind(' ') + 1));
    if (line.starts_with("kivrtc_machine_up{") && line.find("KIVVM0001") != std::string::npos)
      up = line.ends_with(" 1");
  }
  EXPECT_TRUE(up);
  ASSERT_TRUE(offsetSeconds.has_value()) << "no offset of KIVVM0001 in " << metrics;
  const double truth = TrueOffsetMs();
  EXPECT_NEAR(*offsetSeconds * 1000.0, truth, LooseMs);
  char figure[160];
  std::snprintf(figure, sizeof figure,
                "the metrics timer's run: kivrtc_clock_offset_seconds %+.6f, the machine's true "
                "offset %+.3f ms",
                *offsetSeconds, truth);
  Line(figure);
}

}  // namespace
}  // namespace kiv::vm
