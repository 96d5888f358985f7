#include "app/clock_display.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "app/app_texts.h"
#include "app/control_ids.h"
#include "app/drift_set_recorder.h"
#include "drift/drift_state.h"
#include "tests/app/support/display_rig.h"
#include "tests/app/support/machine_controls.h"
#include "tests/support/temp_directory.h"

namespace kiv {
namespace {

using test::At;
using test::FakeMachine;

using Rig = test::DisplayRig;

TEST(ClockDisplayTest, TimersStartWithTheMachineAlignmentFirst) {
  Rig connected;
  connected.display.StartTimers(true);
  EXPECT_EQ(connected.timers.log, (std::vector<std::string>{"set 2 20", "set 1 5"}));
  Rig alone;
  alone.display.StartTimers(false);
  EXPECT_EQ(alone.timers.log, (std::vector<std::string>{"set 1 5"}));
  for (int id : {0, 6, 1000}) EXPECT_FALSE(alone.display.OnTimer(id)) << id;
}

TEST(ClockDisplayTest, PcAlignmentStartsTheTickAtTheSecondBoundary) {
  Rig r;
  EXPECT_EQ(r.display.FirstPcSecond(), 0);
  r.Tick(PcAlignTimer, 3);
  EXPECT_EQ(r.display.FirstPcSecond(), At(12, 0, 4));
  EXPECT_TRUE(r.timers.log.empty());
  r.clock.now = At(12, 0, 5);
  r.Tick(PcAlignTimer);
  EXPECT_EQ(r.timers.log, (std::vector<std::string>{"kill 1", "set 3 100"}));
  EXPECT_EQ(r.display.FirstPcSecond(), At(12, 0, 4));
}

TEST(ClockDisplayTest, PcTickShowsEachSecondOnceAndCountsTicks) {
  Rig r;
  r.clock.now = At(12, 0, 5);
  r.Tick(PcTickTimer);  // LastPcSecond starts at 0: the first tick shows at once
  EXPECT_EQ(r.window.Field(PcClockField), "2024/07/19 12:00:05");
  EXPECT_EQ(r.display.TickCount(), 0);
  EXPECT_EQ(r.display.LastPcSecond(), At(12, 0, 5));
  r.Tick(PcTickTimer, 4);
  EXPECT_EQ(r.display.TickCount(), 4);
  EXPECT_EQ(r.window.TextSetsOf(PcClockField), 1);
  r.clock.now = At(12, 0, 6);
  r.Tick(PcTickTimer);
  EXPECT_EQ(r.display.TickCount(), 0);
  EXPECT_EQ(r.window.Field(PcClockField), "2024/07/19 12:00:06");
  // A second the C runtime cannot convert is taken, but shows nothing.
  r.clock.convertible = false;
  r.clock.now = At(12, 0, 7);
  r.Tick(PcTickTimer);
  EXPECT_EQ(r.display.LastPcSecond(), At(12, 0, 7));
  EXPECT_EQ(r.window.TextSetsOf(PcClockField), 2);
}

TEST(ClockDisplayTest, SyncStartsOnTheSeventhTickAndSendsTheNextSecond) {
  Rig r;
  ASSERT_TRUE(r.Connect());
  r.PressSyncAtSecondStart();
  for (int c = 0; c < 6; ++c) {
    r.Tick(PcTickTimer);
    EXPECT_FALSE(r.display.SetPending()) << "tick finding " << c;
  }
  EXPECT_TRUE(r.display.SyncRequested());
  r.Tick(PcTickTimer);  // finds TickCount 6
  EXPECT_FALSE(r.display.SyncRequested());
  EXPECT_TRUE(r.display.SetPending());
  EXPECT_EQ(r.Sent(), 0);
  EXPECT_TRUE(r.window.boxes.empty());
  // Its timer wakes it just before 12:00:06 begins (nothing known of the round trip yet).
  EXPECT_EQ(r.timers.oneShots.at(SyncSendTimer),
            r.timers.nowUs + 1000000 - static_cast<std::int64_t>(SetWakeLeadUs));
  EXPECT_TRUE(r.FireSend());
  EXPECT_EQ(r.Sent(), 1);
  EXPECT_EQ(r.timers.waitsUs, std::vector<std::int64_t>{SetWakeLeadUs});
  ASSERT_EQ(r.Machine().clocksSet.size(), 1u);
  const ClockRecord expected{{0x07, 0xE8}, 7, 19, 12, 0, 6, 5, 0};
  EXPECT_EQ(r.Machine().clocksSet[0], expected);
  EXPECT_EQ(r.window.boxes, (std::vector<std::string>{TimeSyncOkText}));
}

TEST(ClockDisplayTest, ThreePressesGiveOneSetRtcDirect) {
  Rig r;
  ASSERT_TRUE(r.Connect());
  r.PressSyncAtSecondStart();
  r.Tick(PcTickTimer, 2);
  r.display.OnSyncTime();
  r.Tick(PcTickTimer, 2);
  r.display.OnSyncTime();
  r.Tick(PcTickTimer, 3);  // the last finds 6
  r.FireSend();
  r.Tick(PcTickTimer, 2);
  r.clock.now = At(12, 0, 6);
  r.Tick(PcTickTimer, 10);
  EXPECT_FALSE(r.FireSend());
  EXPECT_EQ(r.Sent(), 1);
  EXPECT_EQ(r.window.boxes.size(), 1u);
}

// Presses while the set is requested, planned, going out and while its box is open are all
// the one set; a press after the box has closed is the next one.
TEST(ClockDisplayTest, PressesUntilTheBoxClosesAreOneSet) {
  Rig r;
  ASSERT_TRUE(r.Connect());
  r.PressSyncAtSecondStart();
  r.Tick(PcTickTimer, 3);
  r.display.OnSyncTime();  // requested
  r.Tick(PcTickTimer, 4);  // the last finds 6: planned
  ASSERT_TRUE(r.display.SetPending());
  r.display.OnSyncTime();
  r.ports.duringWrite = [&] { r.display.OnSyncTime(); };  // the set under way
  r.window.whileBoxOpen = [&](const std::string&) {
    r.display.OnSyncTime();
    // The next second's seventh tick comes while the box is open.
    r.clock.now = At(12, 0, 6);
    r.Tick(PcTickTimer, 8);
    EXPECT_FALSE(r.display.SetPending());
  };
  EXPECT_TRUE(r.display.SyncUnderWay());
  r.FireSend();
  EXPECT_EQ(r.Sent(), 1);
  EXPECT_FALSE(r.display.SyncRequested());
  EXPECT_FALSE(r.display.SyncUnderWay());
  r.window.whileBoxOpen = nullptr;
  r.clock.now = At(12, 0, 7);
  r.Tick(PcTickTimer, 8);
  EXPECT_FALSE(r.display.SetPending());
  EXPECT_EQ(r.window.boxes.size(), 1u);
  // Closed: the next press is a set of its own.
  r.clock.now = At(12, 0, 8);
  r.Tick(PcTickTimer);
  r.display.OnSyncTime();
  r.SyncThrough();
  EXPECT_EQ(r.Sent(), 2);
  EXPECT_EQ(r.window.boxes.size(), 2u);
}

// The wall clock stepped during the last wait before the send: the set is planned again, with the
// second of the stepped clock, rather than sent with the old one.
TEST(ClockDisplayTest, AStepDuringTheLastWaitPlansTheSetAgain) {
  for (const std::int64_t step :
       {std::int64_t{5000}, std::int64_t{-400000}, std::int64_t{3600000000}}) {
    Rig r;
    ASSERT_TRUE(r.Connect());
    r.PressSyncAtSecondStart();
    r.Tick(PcTickTimer, 7);
    ASSERT_TRUE(r.display.SetPending());
    const int plansBefore = static_cast<int>(r.timers.waitsUs.size());
    r.timers.afterWait = [&r, step, moveOn = r.timers.afterWait] {
      moveOn();
      r.clock.SetWallMicroseconds(r.clock.WallMicroseconds() + step);
      r.timers.afterWait = [&r] {
        r.clock.SetWallMicroseconds(r.clock.WallMicroseconds() + r.timers.nowUs -
                                    r.timers.waitedFromUs);
      };
    };
    r.FireSend();
    EXPECT_EQ(r.Sent(), 0) << step;
    EXPECT_TRUE(r.display.SetPending()) << step << ": planned again";
    EXPECT_EQ(static_cast<int>(r.timers.waitsUs.size()), plansBefore + 1) << step;
    const std::int64_t wall = r.clock.WallMicroseconds();
    r.FireSend();
    ASSERT_EQ(r.Machine().clocksSet.size(), 1u) << step;
    // The next second of the stepped clock.
    const std::time_t expected = static_cast<std::time_t>(wall / 1000000 + 1);
    std::tm utc{};
    gmtime_r(&expected, &utc);
    EXPECT_EQ(r.Machine().clocksSet[0].second, utc.tm_sec) << step;
    EXPECT_EQ(r.Machine().clocksSet[0].hour, utc.tm_hour) << step;
    EXPECT_EQ(r.window.boxes, (std::vector<std::string>{TimeSyncOkText})) << step;
  }
}

// The zone changes while the window runs: each PC tick takes it up (the C runtime keeps the zone
// it read), field 1023 shows the new local time at once, and a set planned with the old zone is
// planned again. A notice of the platform does the same at once; one with nothing changed,
// nothing.
TEST(ClockDisplayTest, AZoneChangeIsFollowedAndPlansTheSetAgain) {
  struct Case {
    const char* name;
    void (*tell)(Rig&);  // after the zone changed
  };
  const Case cases[] = {
      {"the next tick", [](Rig& r) { r.Tick(PcTickTimer); }},
      {"a settings notice", [](Rig& r) { r.display.PcZoneMayHaveChanged(); }},
  };
  for (const Case& c : cases) {
    Rig r;
    ASSERT_TRUE(r.Connect());
    r.PressSyncAtSecondStart();
    EXPECT_EQ(r.window.Field(PcClockField), "2024/07/19 12:00:05") << c.name;
    const int texts = r.window.TextSetsOf(PcClockField);
    r.display.PcZoneMayHaveChanged();
    EXPECT_EQ(r.window.TextSetsOf(PcClockField), texts) << c.name << ": nothing changed";
    r.Tick(PcTickTimer, 7);
    ASSERT_TRUE(r.display.SetPending()) << c.name;
    r.clock.zoneS = 90 * 60;
    c.tell(r);
    EXPECT_EQ(r.window.Field(PcClockField), "2024/07/19 13:30:05") << c.name;
    EXPECT_TRUE(r.display.SetPending()) << c.name;
    r.FireSend();
    ASSERT_EQ(r.Machine().clocksSet.size(), 1u) << c.name;
    EXPECT_EQ(r.Machine().clocksSet[0].hour, 13) << c.name;
    EXPECT_EQ(r.Machine().clocksSet[0].minute, 30) << c.name;
    EXPECT_EQ(r.Machine().clocksSet[0].second, 6) << c.name;
  }
}

// The PC's clock was set (WM_TIMECHANGE): the zone is taken up, field 1023 shows the new time at
// once, the PC ticks align to the new second boundary and a set planned is planned again.
TEST(ClockDisplayTest, APcClockChangeRealignsAndPlansTheSetAgain) {
  Rig r;
  ASSERT_TRUE(r.Connect());
  r.PressSyncAtSecondStart();
  r.Tick(PcTickTimer, 7);
  ASSERT_TRUE(r.display.SetPending());
  r.timers.log.clear();
  const int followed = r.clock.zoneFollowed;
  r.clock.SetWallMicroseconds(At(14, 0, 0) * std::int64_t{1000000} + 300000);
  r.display.PcClockChanged();
  EXPECT_GT(r.clock.zoneFollowed, followed);
  EXPECT_EQ(r.window.Field(PcClockField), "2024/07/19 14:00:00");
  EXPECT_EQ(r.timers.log, (std::vector<std::string>{"kill 3", "set 1 5"}));
  EXPECT_EQ(r.display.FirstPcSecond(), 0);
  EXPECT_TRUE(r.display.SetPending());
  r.FireSend();
  ASSERT_EQ(r.Machine().clocksSet.size(), 1u);
  EXPECT_EQ(r.Machine().clocksSet[0].hour, 14);
  EXPECT_EQ(r.Machine().clocksSet[0].second, 1);
  EXPECT_EQ(r.window.boxes, (std::vector<std::string>{TimeSyncOkText}));
  // Aligned afresh: the alignment's tick that sees the next second starts the PC ticks.
  r.Tick(PcAlignTimer);
  r.clock.SetWallMicroseconds(At(14, 0, 2) * std::int64_t{1000000});
  r.Tick(PcAlignTimer);
  EXPECT_EQ(r.timers.log.back(), "set 3 100");
}

TEST(ClockDisplayTest, SyncOutcomes) {
  struct Case {
    const char* name;
    void (*arrange)(Rig&);
    int sent;
    const char* box;
  };
  const Case cases[] = {
      {"status 0", [](Rig&) {}, 1, TimeSyncOkText},
      {"status 1", [](Rig& r) { r.Machine().setStatus = 1; }, 1, TimeSyncErrorText},
      {"no reply", [](Rig& r) { r.Machine().setAnswers = false; }, 1, TimeSyncErrorText},
      {"empty reply", [](Rig& r) { r.Machine().setReplyLength = 0; }, 1, TimeSyncErrorText},
      {"5-byte reply", [](Rig& r) { r.Machine().setReplyLength = 5; }, 1, TimeSyncErrorText},
      {"wrong password", [](Rig& r) { r.Machine().password = "other"; }, 1, TimeSyncErrorText},
      {"PC time not convertible", [](Rig& r) { r.clock.convertible = false; }, 0,
       TimeSyncErrorText},
  };
  for (const Case& c : cases) {
    Rig r;
    ASSERT_TRUE(r.Connect()) << c.name;
    r.PressSyncAtSecondStart();
    c.arrange(r);
    r.SyncThrough();
    EXPECT_EQ(r.Sent(), c.sent) << c.name;
    EXPECT_EQ(r.window.boxes, (std::vector<std::string>{c.box})) << c.name;
    EXPECT_FALSE(r.display.SyncRequested()) << c.name;
  }
}

// What the window tells of its sets, and how many SetRTCDirect had gone out at each word.
struct SetLog final : ClockSetObserver {
  struct Word {
    bool done;
    Kind kind;
    Outcome outcome;
    std::int64_t atWallUs;
    int sentBefore;
  };
  explicit SetLog(const Rig& rig) : rig_(rig) {}
  void SetComing(Kind kind) override {
    words.push_back({false, kind, Outcome::NotSent, 0, rig_.Sent()});
  }
  void SetDone(Kind kind, Outcome outcome, std::int64_t atWallUs) override {
    words.push_back({true, kind, outcome, atWallUs, rig_.Sent()});
  }
  std::vector<Word> words;

 private:
  const Rig& rig_;
};

TEST(ClockDisplayTest, EachSetIsToldBeforeItGoesAndWithHowItWent) {
  using Kind = ClockSetObserver::Kind;
  using Outcome = ClockSetObserver::Outcome;
  struct Case {
    const char* name;
    void (*arrange)(Rig&);
    Kind kind;
    Outcome outcome;
  };
  const Case cases[] = {
      {"sync taken", [](Rig&) {}, Kind::Sync, Outcome::Taken},
      {"sync refused", [](Rig& r) { r.Machine().setStatus = 1; }, Kind::Sync, Outcome::Refused},
      {"sync unanswered", [](Rig& r) { r.Machine().setAnswers = false; }, Kind::Sync,
       Outcome::Unanswered},
      {"sync never sent", [](Rig& r) { r.clock.convertible = false; }, Kind::Sync,
       Outcome::NotSent},
      {"reset taken", [](Rig&) {}, Kind::Reset, Outcome::Taken},
      {"reset unanswered", [](Rig& r) { r.Machine().setAnswers = false; }, Kind::Reset,
       Outcome::Unanswered},
  };
  for (const Case& c : cases) {
    Rig r;
    ASSERT_TRUE(r.Connect()) << c.name;
    SetLog log(r);
    r.display.SetSetObserver(&log);
    r.PressSyncAtSecondStart();
    c.arrange(r);
    if (c.kind == Kind::Sync)
      r.SyncThrough();
    else
      r.display.OnResetRtc();
    ASSERT_EQ(log.words.size(), 2u) << c.name;
    EXPECT_FALSE(log.words[0].done) << c.name;
    EXPECT_EQ(log.words[0].kind, c.kind) << c.name;
    EXPECT_EQ(log.words[0].sentBefore, 0) << c.name << ": told before it went";
    EXPECT_TRUE(log.words[1].done) << c.name;
    EXPECT_EQ(log.words[1].outcome, c.outcome) << c.name;
    // A sync is taken as the PC's next second begins (12:00:06); a reset as it is sent.
    const std::int64_t at = c.outcome == Outcome::NotSent ? 0
                            : c.kind == Kind::Sync        ? At(12, 0, 6) * 1'000'000LL
                                                          : At(12, 0, 5) * 1'000'000LL;
    EXPECT_NEAR(static_cast<double>(log.words[1].atWallUs), static_cast<double>(at), 1000)
        << c.name;
  }
  // Without a machine in use nothing is coming.
  Rig none(std::vector<FakeMachine>{});
  none.Connect();
  SetLog log(none);
  none.display.SetSetObserver(&log);
  none.PressSyncAtSecondStart();
  none.Tick(PcTickTimer, 7);
  none.display.OnResetRtc();
  EXPECT_TRUE(log.words.empty());
}

// The recorder both windows use: each set in the machine's state, as kivrtc keeps it.
TEST(ClockDisplayTest, EachSetIsKeptInTheMachinesDriftState) {
  const struct {
    const char* name;
    void (*arrange)(Rig&);
    bool reset;
    const char* kept;  // the set line's kind; none when nothing was set
    std::uint64_t syncs;
  } cases[] = {
      {"sync", [](Rig&) {}, false, "sync", 1},
      {"reset", [](Rig&) {}, true, "reset", 0},
      {"refused", [](Rig& r) { r.Machine().setStatus = 1; }, false, nullptr, 0},
      {"unanswered", [](Rig& r) { r.Machine().setAnswers = false; }, false, "unconfirmed", 0},
  };
  for (const auto& c : cases) {
    test::TempDirectory dir("kiv-window-drift");
    Rig r;
    ASSERT_TRUE(r.Connect()) << c.name;
    std::vector<std::string> said;
    const auto places = [&r](std::vector<drift::MachinePlace>& present) {
      present = {{"FAKE1", r.ports.GetPortEntry(0)->interfacePath, "USB000"}};
    };
    DriftSetRecorder recorder(r.connection, r.clock, places, dir.Path(),
                              [&](const std::string& line) { said.push_back(line); });
    r.display.SetSetObserver(&recorder);
    r.PressSyncAtSecondStart();
    c.arrange(r);
    if (c.reset)
      r.display.OnResetRtc();
    else
      r.SyncThrough();
    recorder.Finish();
    std::string notes;
    const std::optional<drift::DriftState> state =
        drift::StateStore(dir.Path()).Load(drift::StateStore::KeyOf("FAKE1"), notes);
    ASSERT_TRUE(state) << c.name << notes;
    EXPECT_TRUE(said.empty()) << c.name << ": " << said.front();
    EXPECT_EQ(state->port, "USB000") << c.name;
    EXPECT_EQ(state->syncs, c.syncs) << c.name;
    if (c.kept == nullptr) {
      EXPECT_TRUE(state->sets.empty()) << c.name << ": withdrawn";
      continue;
    }
    ASSERT_EQ(state->sets.size(), 1u) << c.name;
    const std::string text = drift::FormatState(*state);
    EXPECT_NE(text.find(std::string(" ") + c.kept + "\n"), std::string::npos) << c.name << text;
    const std::time_t at = c.reset ? At(12, 0, 5) : At(12, 0, 6);
    EXPECT_NEAR(static_cast<double>(state->sets[0].pcUs), at * 1e6, 1000) << c.name;
    EXPECT_EQ(state->lastSync.has_value(), c.syncs == 1) << c.name;
  }
  // A window that ends between the two words leaves the set announced.
  test::TempDirectory dir("kiv-window-drift");
  Rig r;
  ASSERT_TRUE(r.Connect());
  DriftSetRecorder recorder(
      r.connection, r.clock,
      [&r](std::vector<drift::MachinePlace>& present) {
        present = {{"FAKE1", r.ports.GetPortEntry(0)->interfacePath, "USB000"}};
      },
      dir.Path(), [](const std::string&) {});
  recorder.SetComing(ClockSetObserver::Kind::Sync);
  recorder.Finish();
  std::string notes;
  const std::optional<drift::DriftState> state =
      drift::StateStore(dir.Path()).Load(drift::StateStore::KeyOf("FAKE1"), notes);
  ASSERT_TRUE(state);
  ASSERT_EQ(state->sets.size(), 1u);
  EXPECT_EQ(state->sets[0].kind, drift::SetKind::Intent);
}

// A set starts the machine's new second as it arrives; the machine's ticks move with it.
TEST(ClockDisplayTest, AClockSetMovesTheMachineTicksToItsNewSecond) {
  struct Case {
    const char* name;
    bool ticking;
    std::uint32_t status;
    bool realigned;
  };
  const Case cases[] = {
      {"ticking, set", true, 0, true},
      {"ticking, refused", true, 1, false},
      {"still aligning", false, 0, false},
  };
  for (const Case& c : cases) {
    Rig r;
    ASSERT_TRUE(r.Connect()) << c.name;
    if (c.ticking) r.AlignDevice();
    r.Machine().setStatus = c.status;
    r.timers.log.clear();
    r.ports.log.clear();
    r.PressSyncAtSecondStart();
    r.SyncThrough();
    ASSERT_EQ(r.Sent(), 1) << c.name;
    const std::vector<std::string> restart = {"set 4 1"};
    EXPECT_EQ(r.timers.log, c.realigned ? restart : std::vector<std::string>{}) << c.name;
    // Only the restarted timer reads the machine again: its first tick at once shows the
    // second the set began and puts the timer back to its period.
    EXPECT_EQ(r.ports.Commands().back(), SetRTCDirect) << c.name;
    if (c.realigned) {
      r.Tick(DeviceTickTimer);
      EXPECT_EQ(r.ports.Commands().back(), ReadRTC) << c.name;
      EXPECT_EQ(r.window.Field(DeviceClockField), "2024/07/19 12:00:06") << c.name;
      r.Tick(DeviceTickTimer);
      EXPECT_EQ(r.timers.log, (std::vector<std::string>{"set 4 1", "set 4 100"})) << c.name;
    }
  }
}

// The box that tells a set's outcome follows its exchange at once: no machine reading comes
// between them, and a reading that would fail cannot turn a set that worked into a loss
// before the box says it worked.
TEST(ClockDisplayTest, TheBoxFollowsTheSetAtOnce) {
  struct Case {
    const char* name;
    void (*press)(Rig&);
    const char* box;
  };
  const Case cases[] = {
      {"Sync Time",
       [](Rig& r) {
         r.PressSyncAtSecondStart();
         r.SyncThrough();
       },
       TimeSyncOkText},
      {"Reset RTC", [](Rig& r) { r.display.OnResetRtc(); }, ResetRtcOkText},
  };
  for (const Case& c : cases) {
    Rig r;
    ASSERT_TRUE(r.Connect()) << c.name;
    r.AlignDevice();
    r.Tick(DeviceTickTimer);
    r.Machine().clockAnswersLeft = 0;  // the next reading fails
    std::vector<int> commandsAtBox;
    std::set<int> disabledAtBox;
    r.window.whileBoxOpen = [&](const std::string&) {
      commandsAtBox = r.ports.Commands();
      disabledAtBox = r.window.disabled;
    };
    c.press(r);
    EXPECT_EQ(r.window.boxes, (std::vector<std::string>{c.box})) << c.name;
    ASSERT_FALSE(commandsAtBox.empty()) << c.name;
    EXPECT_EQ(commandsAtBox.back(), SetRTCDirect) << c.name;
    EXPECT_TRUE(disabledAtBox.empty()) << c.name;
    EXPECT_EQ(r.connection.CurrentPort(), 0) << c.name;
    EXPECT_TRUE(r.timers.Runs(DeviceTickTimer)) << c.name;
    // The restarted timer's tick makes the reading, and only then is the machine lost.
    r.Tick(DeviceTickTimer);
    EXPECT_EQ(r.ports.Commands().back(), ReadRTC) << c.name;
    EXPECT_LT(r.connection.CurrentPort(), 0) << c.name;
  }
}

// Each machine reading holds the thread for the machine's reply time, so the PC ticks come
// further apart. On time, the seventh tick of the second starts the sync; when fewer than
// seven fit into a second, the first tick at or after the moment the seventh was due. Either
// way the record of the next second goes out as it begins, and one press gives one
// SetRTCDirect and its box within two seconds.
TEST(ClockDisplayTest, SyncWhenThePcTicksComeLate) {
  struct Case {
    int gapMs;             // between PC ticks
    int pressMs;           // after the tick that saw 12:00:05 begin
    std::int64_t startMs;  // the tick that starts the sync, after that tick
    int lateMs = 20;       // that tick after the second's boundary
  };
  const Case cases[] = {
      // On time: the seventh tick, 0.7 s in; a press after it waits for the next second's.
      {100, 0, 700},
      {100, 250, 700},
      {100, 750, 1700},
      // Late: the first tick at or after 0.7 s, also one that sees the next second begin.
      {150, 0, 750},
      {170, 390, 680},
      {210, 0, 840},
      {230, 550, 690},
      {300, 0, 900},
      {400, 0, 800},
      {480, 990, 1440},
      {500, 0, 1000},
      {500, 700, 1000},
      {600, 0, 1200},
      {650, 100, 1300},
      // The point is in the PC's second, however late its first tick came.
      {400, 0, 400, 350},
  };
  for (const Case& c : cases) {
    const std::string name = "gap " + std::to_string(c.gapMs) + " press " +
                             std::to_string(c.pressMs) + " late " + std::to_string(c.lateMs);
    Rig r;
    ASSERT_TRUE(r.Connect()) << name;
    // The first tick sees 12:00:05 begin, lateMs after its boundary. The timers' clock
    // here reads as the wall clock does, in ms since 12:00:00.
    std::int64_t now = 5000 + c.lateMs;
    const auto at = [&](std::int64_t us) {
      r.timers.nowUs = us;
      r.clock.SetWallMicroseconds(At(12, 0, 0) * std::int64_t{1000000} + us);
    };
    std::int64_t sentUs = -1;
    r.ports.onRequest = [&](int command) {
      if (command == SetRTCDirect) sentUs = r.timers.nowUs;
    };
    at(now * 1000);
    EXPECT_TRUE(r.display.OnTimer(PcTickTimer));
    ASSERT_EQ(r.display.TickCount(), 0) << name;
    const std::int64_t start = now;
    bool pressed = false;
    std::int64_t startedAt = -1;
    while (now - start < 4000) {
      now += c.gapMs;
      // The one-shot fires at its time, between ticks.
      const auto shot = r.timers.oneShots.find(SyncSendTimer);
      if (shot != r.timers.oneShots.end() && shot->second <= now * 1000) {
        const std::int64_t due = shot->second;
        r.timers.oneShots.erase(shot);
        at(due);
        EXPECT_TRUE(r.display.OnTimer(SyncSendTimer));
      }
      if (!pressed && now - start > c.pressMs) {
        at(now * 1000);
        r.display.OnSyncTime();
        pressed = true;
      }
      at(now * 1000);
      const bool pending = r.display.SetPending();
      EXPECT_TRUE(r.display.OnTimer(PcTickTimer));
      if (!pending && r.display.SetPending()) {
        EXPECT_EQ(startedAt, -1) << name << ": a second sync";
        startedAt = now - start;
      }
    }
    EXPECT_EQ(startedAt, c.startMs) << name;
    EXPECT_EQ(r.Sent(), 1) << name;
    ASSERT_EQ(r.Machine().clocksSet.size(), 1u) << name;
    // The next second at least 20 ms after the starting tick, sent as it begins (the fake
    // machine answers at once: no lead).
    const std::int64_t boundaryMs = ((start + startedAt + 20) / 1000 + 1) * 1000;
    EXPECT_EQ(sentUs, boundaryMs * 1000) << name;
    EXPECT_EQ(r.Machine().clocksSet[0].second, static_cast<int>(boundaryMs / 1000 % 60)) << name;
    EXPECT_LE(boundaryMs - (start + c.pressMs), 2000) << name;
    EXPECT_EQ(r.window.boxes, (std::vector<std::string>{TimeSyncOkText})) << name;
  }
}

TEST(ClockDisplayTest, ResetSendsTheResetRecordAtOnce) {
  Rig r;
  ASSERT_TRUE(r.Connect());
  r.clock.now = At(12, 0, 5);
  r.Tick(PcTickTimer);
  r.display.OnResetRtc();
  EXPECT_EQ(r.Sent(), 1);
  ASSERT_EQ(r.Machine().clocksSet.size(), 1u);
  const std::uint8_t reset[9] = {0x07, 0xD1, 0x01, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00};
  EXPECT_EQ(std::memcmp(r.Machine().clocksSet[0].Bytes(), reset, 9), 0);
  EXPECT_EQ(r.window.boxes, (std::vector<std::string>{ResetRtcOkText}));
  EXPECT_FALSE(r.display.SyncRequested());
  EXPECT_EQ(r.display.TickCount(), 0);

  r.AlignDevice();
  r.Tick(DeviceTickTimer);
  EXPECT_EQ(r.window.Field(DeviceClockField), "2001/01/01 00:00:01");

  r.Machine().setStatus = 1;
  r.display.OnResetRtc();
  EXPECT_EQ(r.window.boxes.back(), ResetRtcErrorText);
}

// With no machine in use nothing is sealed or sent, whatever port the link still names.
TEST(ClockDisplayTest, NoMachineInUseSendsNothing) {
  struct Case {
    const char* name;
    std::vector<FakeMachine> machines;
    bool unplugAfterConnecting;
  };
  const Case cases[] = {
      {"none found", {}, false},
      {"dialog cancelled", {FakeMachine{}, FakeMachine{}}, false},
      {"lost", {FakeMachine{}}, true},
  };
  for (const Case& c : cases) {
    Rig r(c.machines);
    r.Connect();
    if (c.unplugAfterConnecting) {
      r.AlignDevice();
      r.Machine().unplugged = true;
      r.Tick(DeviceTickTimer);
    }
    ASSERT_LT(r.connection.CurrentPort(), 0) << c.name;
    r.PressSyncAtSecondStart();
    r.Tick(PcTickTimer, 7);
    EXPECT_FALSE(r.display.SetPending()) << c.name;
    r.display.OnResetRtc();
    EXPECT_EQ(r.Sent(), 0) << c.name;
    EXPECT_EQ(r.window.boxes, (std::vector<std::string>{TimeSyncErrorText, ResetRtcErrorText}))
        << c.name;
    EXPECT_FALSE(r.display.SyncRequested()) << c.name;
  }
}

TEST(ClockDisplayTest, ARefusedPasswordSealsNothing) {
  for (const char* refused : {"123456789012345678901",
                              "pa\xC3\x9F"
                              "wort"}) {
    Rig r({FakeMachine{}}, refused);
    EXPECT_FALSE(r.display.SyncAllowed());
    ASSERT_TRUE(r.Connect());
    r.PressSyncAtSecondStart();
    r.Tick(PcTickTimer, 7);
    EXPECT_FALSE(r.display.SetPending());
    r.display.OnResetRtc();
    EXPECT_EQ(r.Sent(), 0);
    EXPECT_EQ(r.window.boxes, (std::vector<std::string>{TimeSyncErrorText, ResetRtcErrorText}));
  }
}

TEST(ClockDisplayTest, DeviceAlignmentComparesWithTheFirstReading) {
  Rig r;
  ASSERT_TRUE(r.Connect());
  r.Tick(DeviceAlignTimer);
  EXPECT_TRUE(r.display.FirstDeviceClockTaken());
  EXPECT_EQ(r.display.FirstDeviceClock(), r.Machine().clock);
  EXPECT_EQ(r.Machine().clockReads, 2);  // the first tick reads twice
  r.Tick(DeviceAlignTimer);
  EXPECT_EQ(r.Machine().clockReads, 3);
  EXPECT_TRUE(r.timers.log.empty());
  const ClockRecord first = r.Machine().clock;
  Rig::Advance(r.Machine());
  r.Tick(DeviceAlignTimer);
  EXPECT_EQ(r.timers.log, (std::vector<std::string>{"kill 2", "set 4 100"}));
  EXPECT_EQ(r.display.FirstDeviceClock(), first);
  EXPECT_EQ(r.window.TextSetsOf(DeviceClockField), 0);
}

TEST(ClockDisplayTest, AClockThatDoesNotAdvanceKeepsAligning) {
  Rig r;
  ASSERT_TRUE(r.Connect());
  r.Tick(DeviceAlignTimer, 50);
  EXPECT_EQ(r.Machine().clockReads, 51);
  EXPECT_TRUE(r.timers.log.empty());
  EXPECT_EQ(r.window.TextSetsOf(DeviceClockField), 0);
  EXPECT_EQ(r.connection.CurrentPort(), 0);
}

TEST(ClockDisplayTest, DeviceTickShowsChangedReadings) {
  Rig r;
  ASSERT_TRUE(r.Connect());
  r.AlignDevice();
  r.Tick(DeviceTickTimer);  // LastDeviceClock starts all zero: shows at once
  EXPECT_EQ(r.window.Field(DeviceClockField), "2024/07/19 08:30:06");
  EXPECT_STREQ(r.display.LastDeviceText(), "2024/07/19 08:30:06");
  EXPECT_EQ(r.display.LastDeviceClock(), r.Machine().clock);
  r.Tick(DeviceTickTimer, 3);
  EXPECT_EQ(r.window.TextSetsOf(DeviceClockField), 1);
  // Only calib differs: a new reading, the same text again.
  r.Machine().clock.calib = -3;
  r.Tick(DeviceTickTimer);
  EXPECT_EQ(r.window.TextSetsOf(DeviceClockField), 2);
  EXPECT_EQ(r.window.textLog.back().text, "2024/07/19 08:30:06");
  EXPECT_EQ(r.display.LastDeviceClock().calib, -3);
}

TEST(ClockDisplayTest, AClockFaultShowsOncePerRunOfFaults) {
  Rig r;
  ASSERT_TRUE(r.Connect());
  r.AlignDevice();
  r.Tick(DeviceTickTimer);
  const ClockRecord shown = r.display.LastDeviceClock();
  const int before = r.window.TextSetsOf(DeviceClockField);
  r.Machine().clock.weekday = ClockFaultWeekday;
  r.Tick(DeviceTickTimer);
  EXPECT_EQ(r.window.Field(DeviceClockField), RtcTimerErrorText);
  EXPECT_EQ(r.window.disabled, (std::set<int>{SyncTimeButton, ResetRtcButton}));
  for (int i = 0; i < 9; ++i) {
    Rig::Advance(r.Machine());
    r.Tick(DeviceTickTimer);
  }
  EXPECT_EQ(r.window.TextSetsOf(DeviceClockField), before + 1);
  EXPECT_EQ(r.display.LastDeviceClock(), shown);
  r.Machine().clock.weekday = 5;
  r.Tick(DeviceTickTimer);
  EXPECT_EQ(r.window.Field(DeviceClockField), "2024/07/19 08:30:15");
  EXPECT_EQ(r.window.disabled, (std::set<int>{SyncTimeButton, ResetRtcButton}));
  r.Machine().clock.weekday = ClockFaultWeekday;
  r.Tick(DeviceTickTimer);
  EXPECT_EQ(r.window.Field(DeviceClockField), RtcTimerErrorText);
  EXPECT_EQ(r.window.TextSetsOf(DeviceClockField), before + 3);
}

void ExpectLost(Rig& r, const std::string& name) {
  EXPECT_EQ(r.connection.CurrentPort(), -1) << name;
  EXPECT_FALSE(r.ports.IsOpen(0)) << name;
  EXPECT_STREQ(r.connection.DeviceIdText(), "") << name;
  EXPECT_EQ(r.window.fields.at(DeviceClockField), "") << name;
  EXPECT_EQ(r.window.fields.at(SpareField), "") << name;
  EXPECT_EQ(r.window.disabled,
            std::set<int>(std::begin(test::MachineControls), std::end(test::MachineControls)))
      << name;
  EXPECT_TRUE(r.window.boxes.empty()) << name;
}

TEST(ClockDisplayTest, AnUnplugWhileTickingLosesTheMachineForGood) {
  Rig r;
  ASSERT_TRUE(r.Connect());
  r.AlignDevice();
  r.Tick(DeviceTickTimer);
  r.Machine().unplugged = true;
  r.Tick(DeviceTickTimer);
  ExpectLost(r, "unplugged");
  const std::size_t commands = r.ports.Commands().size();
  r.Machine().unplugged = false;  // plugged in again: not used until the next start
  r.Tick(DeviceTickTimer, 5);
  EXPECT_EQ(r.ports.Commands().size(), commands);
  EXPECT_TRUE(r.timers.Runs(DeviceTickTimer));
  r.clock.now = At(12, 0, 9);
  r.Tick(PcTickTimer);
  EXPECT_EQ(r.window.Field(PcClockField), "2024/07/19 12:00:09");
}

// A failed read while aligning counts as the loss of the machine, as it does when ticking;
// the alignment stops instead of polling a machine that does not answer.
TEST(ClockDisplayTest, AFailedReadWhileAligningLosesTheMachine) {
  struct Case {
    const char* name;
    int readsBefore;  // ReadRTC answers before the failing one
  };
  for (const Case c :
       {Case{"first read", 0}, Case{"second read of the first tick", 1}, Case{"a later tick", 4}}) {
    Rig r;
    ASSERT_TRUE(r.Connect());
    r.display.StartTimers(true);
    r.Machine().clockAnswersLeft = c.readsBefore;
    for (int i = 0; i < 5 && r.timers.Runs(DeviceAlignTimer); ++i) r.Tick(DeviceAlignTimer);
    EXPECT_FALSE(r.timers.Runs(DeviceAlignTimer)) << c.name;
    EXPECT_FALSE(r.timers.Runs(DeviceTickTimer)) << c.name;
    ExpectLost(r, c.name);
    const std::size_t commands = r.ports.Commands().size();
    r.Tick(DeviceAlignTimer);  // a tick already on its way
    EXPECT_EQ(r.ports.Commands().size(), commands) << c.name;
  }
}

// The write-timeout notice opens inside an exchange; ticks it runs must not start another
// one on the held lock, which would fail and read as the machine's loss.
TEST(ClockDisplayTest, TicksDuringAnExchangeDoNoExchange) {
  Rig r;
  ASSERT_TRUE(r.Connect());
  r.AlignDevice();
  r.Tick(DeviceTickTimer);
  r.PressSyncAtSecondStart();
  r.Tick(PcTickTimer, 6);
  const std::size_t commands = r.ports.Commands().size();
  bool nestedRan = false;
  r.ports.duringWrite = [&] {
    EXPECT_TRUE(r.link.ExchangeInProgress());
    r.Tick(DeviceTickTimer);
    r.Tick(DeviceAlignTimer);
    r.Tick(PcTickTimer);  // finds TickCount 6 with the sync requested
    nestedRan = true;
  };
  Rig::Advance(r.Machine());
  r.Tick(DeviceTickTimer);
  EXPECT_TRUE(nestedRan);
  EXPECT_EQ(r.ports.Commands().size(), commands + 1);  // the outer ReadRTC only
  EXPECT_EQ(r.connection.CurrentPort(), 0);
  EXPECT_TRUE(r.window.disabled.empty());
  EXPECT_EQ(r.window.Field(DeviceClockField), "2024/07/19 08:30:07");
  // The request waits for the seventh tick of the next second.
  EXPECT_TRUE(r.display.SyncRequested());
  EXPECT_EQ(r.Sent(), 0);
  r.clock.now = At(12, 0, 6);
  r.Tick(PcTickTimer, 7);  // the one that sees 12:00:06, then those finding 0 to 5
  EXPECT_FALSE(r.display.SetPending());
  r.Tick(PcTickTimer);
  EXPECT_TRUE(r.display.SetPending());
  r.FireSend();
  EXPECT_EQ(r.Sent(), 1);
  ASSERT_EQ(r.Machine().clocksSet.size(), 1u);
  EXPECT_EQ(r.Machine().clocksSet[0].second, 7);
}

TEST(ClockDisplayTest, ThePcClockGoesOnWhileTheSyncBoxIsOpen) {
  Rig r;
  ASSERT_TRUE(r.Connect());
  r.AlignDevice();
  r.Tick(DeviceTickTimer);
  r.PressSyncAtSecondStart();
  int pcTextsWhileOpen = 0;
  r.window.whileBoxOpen = [&](const std::string& text) {
    if (text != TimeSyncOkText) return;
    const int before = r.window.TextSetsOf(PcClockField);
    for (int s = 7; s <= 9; ++s) {
      r.clock.now = At(12, 0, s);
      r.Tick(PcTickTimer, 10);
      Rig::Advance(r.Machine());
      r.Tick(DeviceTickTimer);
    }
    pcTextsWhileOpen = r.window.TextSetsOf(PcClockField) - before;
  };
  r.SyncThrough();
  EXPECT_EQ(pcTextsWhileOpen, 3);
  EXPECT_EQ(r.window.Field(PcClockField), "2024/07/19 12:00:09");
  EXPECT_EQ(r.window.Field(DeviceClockField), "2024/07/19 12:00:09");
  EXPECT_EQ(r.Sent(), 1);
}

}  // namespace
}  // namespace kiv
