#include "app/main_window_set_up.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_texts.h"
#include "app/control_ids.h"
#include "app/window_rules.h"
#include "tests/app/support/logic_rig.h"

namespace kiv {
namespace {

using test::FakeMachine;
using Strings = std::vector<std::string>;

struct SetUpRig : test::LogicRig {
  using LogicRig::LogicRig;
  void Run() { SetUpMainWindow(window, link, connection, display); }
};

TEST(MainWindowSetUpTest, OneMachine) {
  SetUpRig r({FakeMachine{}});
  r.Run();
  EXPECT_EQ(r.window.title, "KIV Time Sync Tool V1.01-01");
  EXPECT_TRUE(r.window.boxes.empty());
  EXPECT_TRUE(r.boxes.boxes.empty());
  EXPECT_EQ(r.timers.log, (Strings{"set 2 20", "set 1 5"}));
  EXPECT_TRUE(r.link.Lock().Exists());
  EXPECT_EQ(r.connection.CurrentPort(), 0);
  EXPECT_TRUE(r.window.disabled.empty());
}

TEST(MainWindowSetUpTest, NoMachine) {
  SetUpRig r(std::vector<FakeMachine>{});
  r.Run();
  ASSERT_EQ(r.boxes.boxes.size(), 1u);
  EXPECT_EQ(r.boxes.boxes[0].text, NoDeviceFoundText);
  EXPECT_EQ(r.boxes.boxes[0].caption, WarningCaption);
  EXPECT_EQ(r.window.boxes, (Strings{PleaseConnectDeviceText}));
  EXPECT_EQ(r.timers.log, (Strings{"set 1 5"}));
  // The link exists even with nothing to talk to: its lock is closed at the end.
  EXPECT_TRUE(r.link.Lock().Exists());
  EXPECT_EQ(r.link.State().port, 0);
}

TEST(MainWindowSetUpTest, ARefusedPasswordIsSaidAndDisablesSyncing) {
  // One character past the limit of 20, so ClockSetPassword refuses it.
  SetUpRig r({FakeMachine{}}, std::string(21, 'p'));
  r.Run();
  EXPECT_EQ(r.window.boxes, (Strings{std::string(PasswordRefusedText) + "\n" + SyncDisabledText}));
  EXPECT_EQ(r.window.disabled, (std::set<int>{SyncTimeButton, ResetRtcButton}));
  // The clocks run as usual.
  EXPECT_EQ(r.timers.log, (Strings{"set 2 20", "set 1 5"}));
  // The refusal must not repeat the password itself.
  EXPECT_EQ(r.window.boxes[0].find(std::string(21, 'p')), std::string::npos);
}

TEST(MainWindowSetUpTest, TheLookupsProblemIsSaid) {
  SetUpRig r({FakeMachine{}}, std::string(21, 'p'));
  // The password is refused here too, but the caller's text takes the place of PasswordRefusedText
  // in the single box.
  SetUpMainWindow(r.window, r.link, r.connection, r.display, "The settings file f cannot be used.");
  EXPECT_EQ(r.window.boxes,
            (Strings{std::string("The settings file f cannot be used.\n") + SyncDisabledText}));
  EXPECT_EQ(r.window.disabled, (std::set<int>{SyncTimeButton, ResetRtcButton}));
}

TEST(WindowRulesTest, AboutCommandIgnoresTheLowFourBits) {
  for (unsigned command = 0; command < 64; ++command)
    EXPECT_EQ(IsAboutCommand(command), command >= 16 && command <= 31) << command;
  // The high bits count: 0xF010 has 16 in its low byte and 0x10010 has it in its low word, yet
  // neither is About.
  for (unsigned command : {0xF010u, 0xF060u, 0xF120u, 0x10010u})  // move, close, restore, ...
    EXPECT_FALSE(IsAboutCommand(command)) << command;
}

TEST(WindowRulesTest, MinimisedIconPlacement) {
  struct Case {
    int cw, ch, iw, ih, x, y;
  };
  // The values follow (client - icon + 1) / 2: 36 gives 5 / 2 = 2, 37 gives 6 / 2 = 3, and 160
  // with a 16 wide icon gives 145 / 2 = 72.
  const Case cases[] = {
      {36, 36, 32, 32, 2, 2},   {37, 37, 32, 32, 3, 3}, {32, 32, 32, 32, 0, 0},
      {30, 29, 32, 32, 0, -1},  // signed, toward zero: -1/2 is 0, -2/2 is -1
      {160, 24, 16, 16, 72, 4},
  };
  for (const Case& c : cases) {
    const IconPosition p = IconPlacement(c.cw, c.ch, c.iw, c.ih);
    EXPECT_EQ(p.x, c.x) << c.cw << "x" << c.ch;
    EXPECT_EQ(p.y, c.y) << c.cw << "x" << c.ch;
  }
}

// A label names its field for a screen reader, in any language the labels are written in.
TEST(WindowRulesTest, ALabelNamesWithoutItsColonAndSpaces) {
  const struct {
    const char* text;
    const char* name;
  } cases[] = {
      {"PC Time :", "PC Time"},
      {" Timer ", "Timer"},
      {"Firmware-Zeit:", "Firmware-Zeit"},
      {"PC \xe6\x99\x82\xe5\x88\xbb\xef\xbc\x9a", "PC \xe6\x99\x82\xe5\x88\xbb"},  // full-width
      {"&About kivRtcUtil...", "About kivRtcUtil..."},
      {"Save && quit", "Save & quit"},
      {" : ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NameFromLabel(c.text), c.name) << c.text;
}

TEST(ClockSetPasswordTest, AsciiOfAtMostTwentyCharacters) {
  struct Case {
    std::string value;
    bool usable;
  };
  const Case cases[] = {
      {"8065ztbn", true},
      {"", true},
      {std::string(20, 'a'), true},
      {std::string(21, 'a'), false},
      {"with space~\x7f", true},
      {"caf\xC3\xA9", false},  // UTF-8 é
      {"\x80", false},
      {std::string("a\0b", 3), false},  // would end the key early
  };
  for (const Case& c : cases) {
    const ClockSetPassword password(c.value);
    EXPECT_EQ(password.Usable(), c.usable) << c.value;
    // A refused value and an empty one both give an empty key, so Usable() is what tells them
    // apart.
    EXPECT_EQ(password.Key(), c.usable ? std::string_view(c.value) : std::string_view()) << c.value;
  }
  EXPECT_FALSE(ClockSetPassword().Usable());
}

}  // namespace
}  // namespace kiv
