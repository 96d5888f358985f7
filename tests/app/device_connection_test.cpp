/*
 * Drives DeviceConnection over scripted ports and checks which port it ends up with, which boxes
 * it shows and, call for call, what it sends. A connect first probes the enumerated ports in turn:
 * open, drain, ask for the ID, read, close. No answer gives port -1, a single answer is taken
 * without asking, and several go to the port dialog, whose choice is a row of the found list and
 * whose cancel leaves -2. The chosen port is then opened again and stays open. The port log and
 * the boxes pile up across connects in one rig until a test clears them.
 */
#include "app/device_connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/app_texts.h"
#include "tests/app/support/logic_rig.h"

namespace kiv {
namespace {

using test::FakeMachine;
using test::MachineWith;
using test::TextBytes;
using Strings = std::vector<std::string>;

// A port that is enumerated and opens but gives no reply. It still costs a full probe, so its
// open, drain, ask, read and close stand in the log like those of a machine that answers.
FakeMachine Silent() {
  FakeMachine m;
  m.answers = false;
  return m;
}

// Inherits the rig, so tests use its ports, link, boxes and connection directly. It starts with no
// machines; Machines() swaps the list only and leaves the log, the boxes and the connection's
// current port as they were.
class ConnectionTest : public ::testing::Test, public test::LogicRig {
 protected:
  ConnectionTest() : LogicRig(std::vector<FakeMachine>{}) {}
  void Machines(std::vector<FakeMachine> list) { ports.machines = std::move(list); }
};

TEST_F(ConnectionTest, OnlyTheSecondOfThreeAnswers) {
  Machines({Silent(), FakeMachine{}, Silent()});
  EXPECT_TRUE(connection.ConnectDevice(true));
  EXPECT_EQ(connection.CurrentPort(), 1);
  EXPECT_EQ(select.runs, 0);
  EXPECT_TRUE(boxes.boxes.empty());
  // The probe runs through port 2 even though port 1 has already answered, since only a full pass
  // shows whether a choice is needed. Port 1 is closed after its probe and then opened and drained
  // a second time, without a second ask.
  const Strings expected = {
      "enumerate",     "open 0 pipe01", "drain 0", "ask 0 8", "read 0",        "close 0",
      "open 1 pipe01", "drain 1",       "ask 1 8", "read 1",  "close 1",       "open 2 pipe01",
      "drain 2",       "ask 2 8",       "read 2",  "close 2", "open 1 pipe01", "drain 1",
  };
  EXPECT_EQ(ports.log, expected);
  EXPECT_TRUE(ports.IsOpen(1));
  EXPECT_EQ(ports.OpenCount(), 1);
  EXPECT_EQ(link.State().port, 1);
  ASSERT_EQ(connection.FoundCount(), 1);
  EXPECT_EQ(connection.FoundList()[0], 1);
  EXPECT_STREQ(connection.DeviceIdText(), "KIV-1");
}

TEST_F(ConnectionTest, NoMachineWarnsOnceWhenAsked) {
  for (const bool warn : {true, false}) {
    // A fresh rig for each pass, so that the box of the warning pass cannot be counted in the
    // silent one.
    test::LogicRig r(std::vector<FakeMachine>{});
    EXPECT_FALSE(r.connection.ConnectDevice(warn)) << warn;
    EXPECT_EQ(r.connection.CurrentPort(), -1) << warn;
    EXPECT_EQ(r.ports.OpenCount(), 0) << warn;
    if (warn) {
      ASSERT_EQ(r.boxes.boxes.size(), 1u);
      EXPECT_EQ(r.boxes.boxes[0].text, NoDeviceFoundText);
      EXPECT_EQ(r.boxes.boxes[0].caption, WarningCaption);
    } else {
      EXPECT_TRUE(r.boxes.boxes.empty());
    }
  }
}

TEST_F(ConnectionTest, AnEmptyIdReplyIsNoMachine) {
  // Port 0 does reply, but with no ID bytes. The name it could give does not help: only a
  // non-empty ID puts a port on the found list.
  Machines({MachineWith({}, TextBytes("N")), Silent()});
  EXPECT_EQ(connection.SelectDevice(true), -1);
  EXPECT_EQ(connection.FoundCount(), 0);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, NoDeviceFoundText);
}

TEST_F(ConnectionTest, ADiscoveryErrorIsShownBeforeNoDeviceFound) {
  test::FakeDiscoveryErrors discovery;
  discovery.discoveryError = "The device root is missing.";
  // A second connection on the fixture's ports, link and boxes, because the discovery source is
  // handed over in the constructor. The fixture's own connection stays unused here.
  DeviceConnection withDiscovery(ports, link, boxes, select, &discovery);
  EXPECT_FALSE(withDiscovery.ConnectDevice(true));
  ASSERT_EQ(boxes.boxes.size(), 2u);
  EXPECT_EQ(boxes.boxes[0].text, "The device root is missing.");
  EXPECT_EQ(boxes.boxes[0].caption, WarningCaption);
  EXPECT_EQ(boxes.boxes[1].text, NoDeviceFoundText);
}

TEST_F(ConnectionTest, PortsThatCannotBeOpenedAreNamedAfterNoDeviceFound) {
  // Ports 0 and 2 could not be opened; port 1 opened and did not answer.
  test::FakeDiscoveryErrors refused;
  // The failures are keyed by port index and joined in that order, one per line, into a single
  // box. Port 1, which opened but stayed silent, has no line.
  refused.openFailures = {{0, "Cannot open lp0: no permission."},
                          {2, "Cannot open lp2: no permission."}};
  DeviceConnection withFailures(ports, link, boxes, select, &refused);
  Machines({Silent(), Silent(), Silent()});
  EXPECT_FALSE(withFailures.ConnectDevice(true));
  ASSERT_EQ(boxes.boxes.size(), 2u);
  EXPECT_EQ(boxes.boxes[0].text, NoDeviceFoundText);
  EXPECT_EQ(boxes.boxes[1].text,
            "Cannot open lp0: no permission.\nCannot open lp2: no permission.");
  EXPECT_EQ(boxes.boxes[1].caption, WarningCaption);

  // A machine that answers: the others' failures are kept, and nothing is shown.
  boxes.boxes.clear();
  // The same two failures are still reported by the discovery source, but a connect that succeeds
  // does not interrupt the user with them; they can only be read through OpenFailureText().
  Machines({Silent(), FakeMachine{}, Silent()});
  EXPECT_TRUE(withFailures.ConnectDevice(true));
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_EQ(withFailures.OpenFailureText(),
            "Cannot open lp0: no permission.\nCannot open lp2: no permission.");
}

TEST_F(ConnectionTest, TwoMachinesFillTheDialogRowsInPortOrder) {
  // The last argument is the number in the port's name, so 3 shows as USB003. It is independent of
  // the port index: USB012 is port 2 here.
  Machines({MachineWith(TextBytes("ID-A"), TextBytes("Name A"), 3), Silent(),
            MachineWith(TextBytes("ID-B"), TextBytes("Name B"), 12)});
  // A row, not a port. The silent port 1 has no row, so row 1 is the second entry of the found
  // list, port 2.
  select.selections = {1};
  EXPECT_TRUE(connection.ConnectDevice(true));
  EXPECT_EQ(select.runs, 1);
  const std::vector<test::FakePortSelect::Cell> expected = {
      {0, 0, "USB003"}, {0, 1, "ID-A"}, {0, 2, "Name A"},
      {1, 0, "USB012"}, {1, 1, "ID-B"}, {1, 2, "Name B"},
  };
  ASSERT_EQ(select.cells.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(select.cells[i].row, expected[i].row) << i;
    EXPECT_EQ(select.cells[i].column, expected[i].column) << i;
    EXPECT_EQ(select.cells[i].text, expected[i].text) << i;
  }
  EXPECT_EQ(connection.CurrentPort(), 2);
  EXPECT_TRUE(ports.IsOpen(2));
  EXPECT_EQ(ports.OpenCount(), 1);
  EXPECT_EQ(link.State().port, 2);
  // Each row asks its machine again: ID, then name, between open/drain and close.
  const Strings rowOfPort2 = {"open 2 pipe01", "drain 2", "ask 2 8", "read 2",
                              "ask 2 10",      "read 2",  "close 2"};
  // The probe wrote the first 16 entries: one enumerate and five for each of the three ports. The
  // search starts behind them, where the dialog fills its rows.
  const auto at =
      std::search(ports.log.begin() + 16, ports.log.end(), rowOfPort2.begin(), rowOfPort2.end());
  EXPECT_NE(at, ports.log.end());
}

TEST_F(ConnectionTest, PortSelectSaysWhenMoreMachinesAreAttachedThanItShows) {
  test::FakeDiscoveryErrors discovery;
  DeviceConnection withDiscovery(ports, link, boxes, select, &discovery);
  // The scripted dialog has to act on this connection rather than on the fixture's own, or the
  // choice would go to the wrong one.
  select.connection = &withDiscovery;
  Machines({FakeMachine{}, FakeMachine{}});
  select.selections = {0};
  EXPECT_TRUE(withDiscovery.ConnectDevice(true));
  EXPECT_EQ(withDiscovery.PortSelectTitle(), "Port Select");
  // Three machines beyond those the table holds: the title counts the 2 found plus these 3, hence
  // "2 of 5".
  discovery.beyondTable = 3;
  withDiscovery.CloseCurrentPort();
  select.selections = {0};
  EXPECT_TRUE(withDiscovery.ConnectDevice(true));
  EXPECT_EQ(withDiscovery.PortSelectTitle(), "Port Select - the first 2 of 5 machines");
}

TEST_F(ConnectionTest, PortSelectChoices) {
  struct Case {
    const char* name;
    std::vector<int> selections;
    int chosen;
    int unselectedBoxes;
  };
  // The selections are played in order, and the dialog is cancelled when they run out. A row of -1
  // or one past the end brings a box and leaves the dialog open, so {-1, 0} gives one box and then
  // port 0. Both machines answer, so row and port are the same number.
  const Case cases[] = {
      {"cancel at once", {}, -2, 0},
      {"Select with no row, then cancel", {-1}, -2, 1},
      {"Select with no row, then the first", {-1, 0}, 0, 1},
      {"the second row", {1}, 1, 0},
      {"a mark beyond the rows", {5}, -2, 1},
  };
  for (const Case& c : cases) {
    test::LogicRig r({FakeMachine{}, FakeMachine{}});
    r.select.selections = c.selections;
    EXPECT_EQ(r.connection.SelectDevice(true), c.chosen) << c.name;
    EXPECT_EQ(r.connection.CurrentPort(), c.chosen) << c.name;
    EXPECT_EQ(r.connection.ConnectDevice(true), c.chosen >= 0) << c.name;
    EXPECT_EQ(r.ports.OpenCount(), c.chosen >= 0 ? 1 : 0) << c.name;
    // ConnectDevice ran the dialog once more with the same choices.
    EXPECT_EQ(static_cast<int>(r.boxes.boxes.size()), 2 * c.unselectedBoxes) << c.name;
    for (const auto& box : r.boxes.boxes) {
      EXPECT_EQ(box.text, NoDeviceSelectedText) << c.name;
      EXPECT_EQ(box.caption, "(default)") << c.name;
    }
  }
}

TEST_F(ConnectionTest, CloseCurrentPort) {
  Machines({FakeMachine{}, FakeMachine{}});
  // None chosen (-2, the dialog cancelled) and none at all (-1) close nothing.
  EXPECT_EQ(connection.SelectDevice(true), -2);
  ports.log.clear();
  EXPECT_FALSE(connection.CloseCurrentPort());
  // The failed close leaves -2 in place, so a cancelled choice can still be told from no machine
  // found.
  EXPECT_EQ(connection.CurrentPort(), -2);
  Machines({});
  EXPECT_EQ(connection.SelectDevice(false), -1);
  ports.log.clear();
  EXPECT_FALSE(connection.CloseCurrentPort());
  EXPECT_TRUE(ports.log.empty());

  // The silent port comes first so that the machine in use is port 1 but entry 0 of the found
  // list; "close 1" then proves that the port index is what gets closed.
  Machines({Silent(), FakeMachine{}});
  ASSERT_TRUE(connection.ConnectDevice(true));
  ports.log.clear();
  EXPECT_TRUE(connection.CloseCurrentPort());
  EXPECT_EQ(ports.log, Strings{"close 1"});
  EXPECT_EQ(connection.CurrentPort(), -1);
  EXPECT_FALSE(ports.IsOpen(1));
  EXPECT_FALSE(connection.CloseCurrentPort());
}

// Texts that do not end within their 21 bytes are cut to 20 characters; a shorter text
// after a longer one keeps none of the longer one's bytes.
TEST_F(ConnectionTest, DeviceTextsAlwaysEndWithinTheirField) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> reply;
    const char* shown;
  };
  // The field holds 20 characters and the ending zero. A reply of 20 bytes without a zero fits
  // whole, one of 21 loses its last letter, and whatever follows a zero inside the reply is
  // dropped.
  const Case cases[] = {
      {"terminated", TextBytes("KIV-RTC"), "KIV-RTC"},
      {"short, unterminated", TextBytes("AB", false), "AB"},
      {"exactly 20, unterminated", TextBytes("ABCDEFGHIJKLMNOPQRST", false),
       "ABCDEFGHIJKLMNOPQRST"},
      {"21, unterminated", TextBytes("ABCDEFGHIJKLMNOPQRSTU", false), "ABCDEFGHIJKLMNOPQRST"},
      {"40, unterminated", TextBytes(std::string(40, 'x'), false), "xxxxxxxxxxxxxxxxxxxx"},
      {"zero inside", {'A', 0, 'B', 'C'}, "A"},
  };
  for (const Case& c : cases) {
    // A long ID first leaves bytes behind in both fields.
    Machines({MachineWith(TextBytes(std::string(30, 'z'), false),
                          TextBytes(std::string(30, 'z'), false)),
              MachineWith(c.reply, c.reply)});
    select.selections = {};
    select.cells.clear();
    connection.SelectDevice(false);
    // When the dialog opens, the ID field holds the last probed reply, that of port 1, written
    // over the 20 z's of port 0.
    EXPECT_EQ(select.idWhenOpened, c.shown) << c.name;
    ASSERT_EQ(select.cells.size(), 6u) << c.name;
    // Cells come three to a row: 1 is the first row's ID, 4 and 5 are the second row's ID and
    // name.
    EXPECT_EQ(select.cells[1].text, std::string(20, 'z')) << c.name;
    EXPECT_EQ(select.cells[4].text, c.shown) << c.name;
    EXPECT_EQ(select.cells[5].text, c.shown) << c.name;
  }
}

TEST_F(ConnectionTest, ARowWhoseMachineNoLongerAnswersShowsOnlyItsPort) {
  FakeMachine fading = MachineWith(TextBytes("GONE"), TextBytes("Gone"), 7);
  fading.idAnswersLeft = 1;  // the probe's answer is its last
  Machines({fading, MachineWith(TextBytes("STAYS"), TextBytes("Stays"), 8)});
  select.selections = {0};
  // The row can still be chosen, and the connect succeeds: opening the chosen port does not ask
  // for the ID again, so the silence goes unnoticed here.
  EXPECT_TRUE(connection.ConnectDevice(true));
  ASSERT_EQ(select.cells.size(), 6u);
  EXPECT_EQ(select.cells[0].text, "USB007");
  EXPECT_EQ(select.cells[1].text, "");
  EXPECT_EQ(select.cells[2].text, "");
  EXPECT_EQ(select.cells[4].text, "STAYS");
  // The name is asked only after an ID came back.
  EXPECT_EQ(ports.CountOf(GetDevName), 1);
  EXPECT_EQ(connection.CurrentPort(), 0);
}

}  // namespace
}  // namespace kiv
