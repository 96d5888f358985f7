#include "app/device_connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/app_texts.h"
#include "tests/app/support/fake_machine_ports.h"
#include "tests/app/support/fake_window.h"

namespace kiv {
namespace {

using test::FakeMachine;
using test::FakeMachinePorts;
using Strings = std::vector<std::string>;

FakeMachine Silent() {
  FakeMachine m;
  m.answers = false;
  return m;
}

FakeMachine WithId(std::vector<std::uint8_t> id, std::vector<std::uint8_t> name = {'N', 0},
                   std::uint8_t portNumber = 0) {
  FakeMachine m;
  m.id = std::move(id);
  m.name = std::move(name);
  m.portNumber = portNumber;
  return m;
}

std::vector<std::uint8_t> Text(const std::string& s, bool terminated = true) {
  std::vector<std::uint8_t> bytes(s.begin(), s.end());
  if (terminated) bytes.push_back(0);
  return bytes;
}

class ConnectionTest : public ::testing::Test {
 protected:
  void Machines(std::vector<FakeMachine> list) {
    ports_.machines = std::move(list);
    select_.connection = &connection_;
  }

  FakeMachinePorts ports_;
  Link link_{ports_};
  test::FakeOwnerlessBoxes boxes_;
  test::FakePortSelect select_;
  DeviceConnection connection_{ports_, link_, boxes_, select_};
};

TEST_F(ConnectionTest, OnlyTheSecondOfThreeAnswers) {
  Machines({Silent(), FakeMachine{}, Silent()});
  EXPECT_TRUE(connection_.ConnectDevice(true));
  EXPECT_EQ(connection_.CurrentPort(), 1);
  EXPECT_EQ(select_.runs, 0);
  EXPECT_TRUE(boxes_.boxes.empty());
  const Strings expected = {
      "enumerate",     "open 0 pipe01", "drain 0", "ask 0 8", "read 0",        "close 0",
      "open 1 pipe01", "drain 1",       "ask 1 8", "read 1",  "close 1",       "open 2 pipe01",
      "drain 2",       "ask 2 8",       "read 2",  "close 2", "open 1 pipe01", "drain 1",
  };
  EXPECT_EQ(ports_.log, expected);
  EXPECT_TRUE(ports_.IsOpen(1));
  EXPECT_EQ(ports_.OpenCount(), 1);
  EXPECT_EQ(link_.State().port, 1);
  ASSERT_EQ(connection_.FoundCount(), 1);
  EXPECT_EQ(connection_.FoundList()[0], 1);
  EXPECT_STREQ(connection_.DeviceIdText(), "KIV-1");
}

TEST_F(ConnectionTest, NoMachineWarnsOnceWhenAsked) {
  for (const bool warn : {true, false}) {
    test::FakeOwnerlessBoxes boxes;
    DeviceConnection connection(ports_, link_, boxes, select_);
    Machines({});
    EXPECT_FALSE(connection.ConnectDevice(warn)) << warn;
    EXPECT_EQ(connection.CurrentPort(), -1) << warn;
    EXPECT_EQ(ports_.OpenCount(), 0) << warn;
    if (warn) {
      ASSERT_EQ(boxes.boxes.size(), 1u);
      EXPECT_EQ(boxes.boxes[0].text, NoDeviceFoundText);
      EXPECT_EQ(boxes.boxes[0].caption, WarningCaption);
    } else {
      EXPECT_TRUE(boxes.boxes.empty());
    }
  }
}

TEST_F(ConnectionTest, AnEmptyIdReplyIsNoMachine) {
  Machines({WithId({}), Silent()});
  EXPECT_EQ(connection_.SelectDevice(true), -1);
  EXPECT_EQ(connection_.FoundCount(), 0);
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].text, NoDeviceFoundText);
}

class DiscoveryFailed final : public DiscoveryErrors {
 public:
  std::string_view DiscoveryError() const override { return "The device root is missing."; }
};

TEST_F(ConnectionTest, ADiscoveryErrorIsShownBeforeNoDeviceFound) {
  DiscoveryFailed discovery;
  DeviceConnection connection(ports_, link_, boxes_, select_, &discovery);
  Machines({});
  EXPECT_FALSE(connection.ConnectDevice(true));
  ASSERT_EQ(boxes_.boxes.size(), 2u);
  EXPECT_EQ(boxes_.boxes[0].text, "The device root is missing.");
  EXPECT_EQ(boxes_.boxes[0].caption, WarningCaption);
  EXPECT_EQ(boxes_.boxes[1].text, NoDeviceFoundText);
}

TEST_F(ConnectionTest, TwoMachinesFillTheDialogRowsInPortOrder) {
  Machines({WithId(Text("ID-A"), Text("Name A"), 3), Silent(),
            WithId(Text("ID-B"), Text("Name B"), 12)});
  select_.selections = {1};
  EXPECT_TRUE(connection_.ConnectDevice(true));
  EXPECT_EQ(select_.runs, 1);
  const std::vector<test::FakePortSelect::Cell> expected = {
      {0, 0, "USB003"}, {0, 1, "ID-A"}, {0, 2, "Name A"},
      {1, 0, "USB012"}, {1, 1, "ID-B"}, {1, 2, "Name B"},
  };
  ASSERT_EQ(select_.cells.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(select_.cells[i].row, expected[i].row) << i;
    EXPECT_EQ(select_.cells[i].column, expected[i].column) << i;
    EXPECT_EQ(select_.cells[i].text, expected[i].text) << i;
  }
  EXPECT_EQ(connection_.CurrentPort(), 2);
  EXPECT_TRUE(ports_.IsOpen(2));
  EXPECT_EQ(ports_.OpenCount(), 1);
  EXPECT_EQ(link_.State().port, 2);
  // Each row asks its machine again: ID, then name, between open/drain and close.
  const Strings rowOfPort2 = {"open 2 pipe01", "drain 2", "ask 2 8", "read 2",
                              "ask 2 10",      "read 2",  "close 2"};
  const auto at =
      std::search(ports_.log.begin() + 16, ports_.log.end(), rowOfPort2.begin(), rowOfPort2.end());
  EXPECT_NE(at, ports_.log.end());
}

TEST_F(ConnectionTest, PortSelectChoices) {
  struct Case {
    const char* name;
    std::vector<int> selections;
    int chosen;
    int unselectedBoxes;
  };
  const Case cases[] = {
      {"cancel at once", {}, -2, 0},
      {"Select with no row, then cancel", {-1}, -2, 1},
      {"Select with no row, then the first", {-1, 0}, 0, 1},
      {"the second row", {1}, 1, 0},
      {"a mark beyond the rows", {5}, -2, 1},
  };
  for (const Case& c : cases) {
    FakeMachinePorts ports({FakeMachine{}, FakeMachine{}});
    Link link(ports);
    test::FakeOwnerlessBoxes boxes;
    test::FakePortSelect select;
    DeviceConnection connection(ports, link, boxes, select);
    select.connection = &connection;
    select.selections = c.selections;
    EXPECT_EQ(connection.SelectDevice(true), c.chosen) << c.name;
    EXPECT_EQ(connection.CurrentPort(), c.chosen) << c.name;
    EXPECT_EQ(connection.ConnectDevice(true), c.chosen >= 0) << c.name;
    EXPECT_EQ(ports.OpenCount(), c.chosen >= 0 ? 1 : 0) << c.name;
    // ConnectDevice ran the dialog once more with the same choices.
    EXPECT_EQ(static_cast<int>(boxes.boxes.size()), 2 * c.unselectedBoxes) << c.name;
    for (const auto& box : boxes.boxes) {
      EXPECT_EQ(box.text, NoDeviceSelectedText) << c.name;
      EXPECT_EQ(box.caption, "(default)") << c.name;
    }
  }
}

TEST_F(ConnectionTest, CloseCurrentPort) {
  Machines({FakeMachine{}, FakeMachine{}});
  // None chosen (-2, the dialog cancelled) and none at all (-1) close nothing.
  EXPECT_EQ(connection_.SelectDevice(true), -2);
  ports_.log.clear();
  EXPECT_FALSE(connection_.CloseCurrentPort());
  EXPECT_EQ(connection_.CurrentPort(), -2);
  Machines({});
  EXPECT_EQ(connection_.SelectDevice(false), -1);
  ports_.log.clear();
  EXPECT_FALSE(connection_.CloseCurrentPort());
  EXPECT_TRUE(ports_.log.empty());

  Machines({Silent(), FakeMachine{}});
  ASSERT_TRUE(connection_.ConnectDevice(true));
  ports_.log.clear();
  EXPECT_TRUE(connection_.CloseCurrentPort());
  EXPECT_EQ(ports_.log, Strings{"close 1"});
  EXPECT_EQ(connection_.CurrentPort(), -1);
  EXPECT_FALSE(ports_.IsOpen(1));
  EXPECT_FALSE(connection_.CloseCurrentPort());
}

// Texts that do not end within their 21 bytes are cut to 20 characters; a shorter text
// after a longer one keeps none of the longer one's bytes.
TEST_F(ConnectionTest, DeviceTextsAlwaysEndWithinTheirField) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> reply;
    const char* shown;
  };
  const Case cases[] = {
      {"terminated", Text("KIV-RTC"), "KIV-RTC"},
      {"short, unterminated", Text("AB", false), "AB"},
      {"exactly 20, unterminated", Text("ABCDEFGHIJKLMNOPQRST", false), "ABCDEFGHIJKLMNOPQRST"},
      {"21, unterminated", Text("ABCDEFGHIJKLMNOPQRSTU", false), "ABCDEFGHIJKLMNOPQRST"},
      {"40, unterminated", Text(std::string(40, 'x'), false), "xxxxxxxxxxxxxxxxxxxx"},
      {"zero inside", {'A', 0, 'B', 'C'}, "A"},
  };
  for (const Case& c : cases) {
    // A long ID first leaves bytes behind in both fields.
    Machines({WithId(Text(std::string(30, 'z'), false), Text(std::string(30, 'z'), false)),
              WithId(c.reply, c.reply)});
    select_.selections = {};
    select_.cells.clear();
    connection_.SelectDevice(false);
    EXPECT_EQ(select_.idWhenOpened, c.shown) << c.name;
    ASSERT_EQ(select_.cells.size(), 6u) << c.name;
    EXPECT_EQ(select_.cells[1].text, std::string(20, 'z')) << c.name;
    EXPECT_EQ(select_.cells[4].text, c.shown) << c.name;
    EXPECT_EQ(select_.cells[5].text, c.shown) << c.name;
  }
}

TEST_F(ConnectionTest, ARowWhoseMachineNoLongerAnswersShowsOnlyItsPort) {
  FakeMachine fading = WithId(Text("GONE"), Text("Gone"), 7);
  fading.idAnswersLeft = 1;  // the probe's answer is its last
  Machines({fading, WithId(Text("STAYS"), Text("Stays"), 8)});
  select_.selections = {0};
  EXPECT_TRUE(connection_.ConnectDevice(true));
  ASSERT_EQ(select_.cells.size(), 6u);
  EXPECT_EQ(select_.cells[0].text, "USB007");
  EXPECT_EQ(select_.cells[1].text, "");
  EXPECT_EQ(select_.cells[2].text, "");
  EXPECT_EQ(select_.cells[4].text, "STAYS");
  // The name is asked only after an ID came back.
  EXPECT_EQ(ports_.CountOf(GetDevName), 1);
  EXPECT_EQ(connection_.CurrentPort(), 0);
}

}  // namespace
}  // namespace kiv
