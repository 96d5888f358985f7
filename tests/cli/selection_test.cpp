/*
 * Checks which machines a command line picks from those found, and what is reported when the
 * choice is empty or unclear. The fixture holds three machines and a matching list of device IDs;
 * Select builds the options and passes SelectMachines a callback that counts how often the IDs are
 * asked for. Tests change the found list before calling Select, then compare port numbers, exit
 * code and error text.
 */
#include "cli/selection.h"

#include <gtest/gtest.h>

#include "cli/exit_codes.h"

namespace kiv::cli {
namespace {

MachineInfo Machine(int port, std::string serial) {
  MachineInfo info;
  info.portNumber = port;
  // Room for "USB", up to four digits and the closing NUL; port 3 gives "USB003".
  char label[8];
  std::snprintf(label, sizeof label, "USB%03d", port);
  info.label = label;
  info.node = "/dev/usb/lp" + std::to_string(port);
  // Must come before the move below, which leaves serial without a dependable value.
  info.interfacePath = "\\\\?\\usb#vid_5e2d&pid_a001#" + serial + "#{class}";
  info.serial = std::move(serial);
  return info;
}

class SelectionTest : public ::testing::Test {
 protected:
  Selection Select(std::vector<std::string> machines, Command command = Command::Read,
                   bool all = false) {
    Options options;
    options.command = command;
    options.machines = std::move(machines);
    options.all = all;
    // The IDs come through a callback, so a test can tell whether they were needed at all and not
    // just what was chosen.
    return SelectMachines(found, options, [this] {
      ++idLookups;
      return ids;
    });
  }
  static std::vector<int> Ports(const Selection& selection) {
    std::vector<int> ports;
    for (const MachineInfo& info : selection.chosen) ports.push_back(info.portNumber);
    return ports;
  }

  std::vector<MachineInfo> found{Machine(0, "SIM0001"), Machine(3, "SIM0002"), Machine(5, "12")};
  // In the order of found: the second machine gives no ID, and the third gives an ID equal to the
  // first one's serial, so that the two kinds of name can collide.
  std::vector<std::optional<std::string>> ids{"KIV-A", std::nullopt, "SIM0001"};
  int idLookups = 0;
};

TEST_F(SelectionTest, PicksByPortNodeSerialInterfaceOrDeviceId) {
  const struct {
    std::vector<std::string> machines;
    std::vector<int> ports;
    int idLookups;
  } cases[] = {
      {{"3"}, {3}, 0},
      {{"USB005"}, {5}, 0},
      {{"/dev/usb/lp3"}, {3}, 0},
      {{"SIM0002"}, {3}, 0},
      {{"\\\\?\\usb#vid_5e2d&pid_a001#SIM0002#{class}"}, {3}, 0},
      {{"\\\\?\\USB#VID_5E2D&PID_A001#sim0002#{CLASS}"}, {3}, 0},  // as a device notice spells it
      {{"KIV-A"}, {0}, 1},
      {{"SIM0002", "0", "3"}, {0, 3}, 0},  // each once, in port order
      {{"SIM0001"}, {0}, 0},               // a serial is taken before any device ID is asked for
      {{"12"}, {5}, 0},                    // no port 12, but the serial of port 5
  };
  for (const auto& c : cases) {
    // The counter belongs to the fixture and would otherwise add up over the rows.
    idLookups = 0;
    const Selection selection = Select(c.machines);
    EXPECT_EQ(selection.exitCode, 0) << selection.error;
    EXPECT_EQ(Ports(selection), c.ports) << ::testing::PrintToString(c.machines);
    EXPECT_EQ(idLookups, c.idLookups) << ::testing::PrintToString(c.machines);
  }
}

TEST_F(SelectionTest, NeverGuesses) {
  const struct {
    std::vector<std::string> machines;
    Command command;
    int exitCode;
    const char* error;
  } cases[] = {
      {{}, Command::Sync, ExitBadUsage, "several machines found; choose one with --machine"},
      {{"7"}, Command::Read, ExitNoMachine, "no machine matches \"7\""},
      {{"nobody\x1b"}, Command::Read, ExitNoMachine, "no machine matches $'nobody\\x1b';"},
  };
  for (const auto& c : cases) {
    const Selection selection = Select(c.machines, c.command);
    EXPECT_EQ(selection.exitCode, c.exitCode) << ::testing::PrintToString(c.machines);
    // Only a part of the message is compared. The "\x1b" row ends in a semicolon, which shows that
    // the name is escaped and the message goes on after it.
    EXPECT_NE(selection.error.find(c.error), std::string::npos) << selection.error;
    if (c.exitCode != 0) {
      EXPECT_TRUE(selection.chosen.empty());
      // the error lists what there is
      EXPECT_NE(selection.error.find("/dev/usb/lp3 serial SIM0002"), std::string::npos)
          << selection.error;
    }
  }
}

TEST_F(SelectionTest, SerialsThatDifferAfterAHashAreTwoMachines) {
  found = {Machine(0, "AB#CD"), Machine(1, "AB#EF")};
  // Both interface paths begin with the same text up to the second part of the serial, so a match
  // that stopped at the first # would take both machines or the wrong one.
  EXPECT_EQ(Ports(Select({"AB#EF"})), (std::vector<int>{1}));
  EXPECT_EQ(Ports(Select({"AB#CD"})), (std::vector<int>{0}));
  EXPECT_EQ(Select({"AB"}).exitCode, ExitNoMachine);
}

TEST_F(SelectionTest, ASerialThatIsAnotherMachinesPortNumberIsAmbiguous) {
  // Now "5" is the serial of the machine at port 3 and the port number of the last one; neither
  // reading wins over the other.
  found[1].serial = "5";
  const Selection selection = Select({"5"});
  EXPECT_EQ(selection.exitCode, ExitBadUsage);
  EXPECT_NE(selection.error.find("matches several machines"), std::string::npos);
}

TEST_F(SelectionTest, ListAndAllTakeEveryMachineAndNoneIsNoMachine) {
  EXPECT_EQ(Ports(Select({}, Command::List)), (std::vector<int>{0, 3, 5}));
  EXPECT_EQ(Ports(Select({}, Command::Sync, true)), (std::vector<int>{0, 3, 5}));
  // With a single machine left, sync needs neither a name nor the all option.
  found.resize(1);
  EXPECT_EQ(Ports(Select({}, Command::Sync)), (std::vector<int>{0}));
  found.clear();
  const Selection none = Select({}, Command::List);
  EXPECT_EQ(none.exitCode, ExitNoMachine);
  EXPECT_EQ(none.error, "no machine found");
}

}  // namespace
}  // namespace kiv::cli
