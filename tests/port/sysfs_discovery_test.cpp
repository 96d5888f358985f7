// Discovery over a sysfs tree laid out in a temporary directory.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "port/device_node_backend.h"
#include "port/interface_path.h"
#include "port/linux_port_layer.h"
#include "port/sysfs_interface_lister.h"
#include "port/sysroot.h"
#include "tests/port/printer_path.h"
#include "tests/support/fake_sysroot.h"

namespace kiv {
namespace {

using testing::FakeSysroot;
using testing::PrinterPath;
using testing::UsbInterfaceSpec;

// Defaulted equality compares path and port, so comparing two vectors of Found also checks the
// order of the entries.
struct Found {
  std::string path;
  int port;
  bool operator==(const Found&) const = default;
};

// gtest finds this by argument lookup and prints a mismatch as "path @4" rather than as raw bytes.
std::ostream& operator<<(std::ostream& out, const Found& found) {
  return out << found.path << " @" << found.port;
}

// Runs one discovery with a fresh port layer and copies each entry out, since the layer is gone
// when this returns. The error check is non-fatal and sits here, so a test that expects an empty
// list still fails if the list is empty because discovery failed.
std::vector<Found> Discover(const std::string& root) {
  PortLayer layer = MakeLinuxPortLayer(Sysroot(root));
  std::vector<Found> found;
  const int count = layer.EnumeratePorts();
  EXPECT_TRUE(layer.DiscoveryError().empty()) << layer.DiscoveryError();
  for (int i = 0; i < count; ++i)
    found.push_back({layer.GetPortEntry(i)->interfacePath, layer.GetPortEntry(i)->portNumber});
  return found;
}

// The vendor stays at the spec's default, which the expected paths show to be 5e2d. With lp at -1
// the tree picks the number itself, and the tests count on 0, 1, 2 and so on in the order of the
// Add calls.
UsbInterfaceSpec Machine(const std::string& product, const std::string& serial, int lp = -1) {
  return {.product = product, .serial = serial, .lp = lp};
}

UsbInterfaceSpec OtherVendor(const std::string& vendor) {
  return {.vendor = vendor, .serial = "OTHER"};
}

// The two machines stand at lp1 and lp4 with strangers before, between and after them. They take
// table entries 0 and 1 but must keep ports 1 and 4, so a walk that numbered only what it recorded
// would fail here.
TEST(SysfsDiscoveryTest, OtherVendorsAndNonPrintersAroundTheMachines) {
  FakeSysroot root;
  root.Add(OtherVendor("04b8"));                                              // lp0
  root.Add(Machine("a001", "SIM0001"));                                       // lp1
  // The vendor is the right one here; the interface class alone keeps this one out.
  root.Add({.product = "a009", .serial = "NOTPRN", .interfaceClass = "ff"});  // lp2
  root.Add(OtherVendor("0bda"));                                              // lp3
  root.Add(Machine("a002", "SIM0002"));                                       // lp4
  // The vendor is matched exactly as written, so upper-case digits do not count as 5e2d.
  root.Add({.vendor = "5E2D", .product = "a003", .serial = "UPPER"});         // lp5
  // The serial puts the text vid_5e2d into a stranger's path. A search for that text anywhere in
  // the path would take it for a machine; the vendor has to be judged by its own field.
  root.Add({.vendor = "abcd", .serial = "vid_5e2d"});                         // lp6
  root.Add(OtherVendor("1234"));                                              // lp7
  EXPECT_EQ(Discover(root.Root()),
            (std::vector<Found>{{PrinterPath("5e2d", "a001", "SIM0001"), 1},
                                {PrinterPath("5e2d", "a002", "SIM0002"), 4}}));
}

// The ninth machine, at lp8, finds the table full. Discover also expects no discovery error, so a
// full table must not be reported as one.
TEST(SysfsDiscoveryTest, NineMachinesRecordTheFirstEight) {
  FakeSysroot root;
  std::vector<Found> expected;
  for (int i = 0; i < 9; ++i) {
    const std::string product = "a00" + std::to_string(i);
    const std::string serial = "SIM000" + std::to_string(i);
    root.Add(Machine(product, serial));
    if (i < 8) expected.push_back({PrinterPath("5e2d", product, serial), i});
  }
  EXPECT_EQ(Discover(root.Root()), expected);
}

// Both devices count as having no serial, so the USB device's own name stands in the serial's
// field and keeps two machines of the same product apart. The first also hangs from another bus
// path, which must leave no trace in the interface path.
TEST(SysfsDiscoveryTest, MachineWithoutSerialIsNamedByItsUsbDevice) {
  FakeSysroot root;
  root.Add(
      {.serial = std::nullopt, .usbDevice = "2-1.4", .busPath = "pci0000:00/0000:00:14.0/usb2"});
  root.Add({.serial = "", .usbDevice = "3-2"});
  EXPECT_EQ(Discover(root.Root()), (std::vector<Found>{{PrinterPath("5e2d", "a001", "2-1.4"), 0},
                                                       {PrinterPath("5e2d", "a001", "3-2"), 1}}));
}

// The port number is read from the lpN name and is not the table index: entries 0 and 1 carry
// ports 3 and 12. The order is by number too, where sorting the names as text would put lp12
// before lp3. A number with a leading zero is no match.
TEST(SysfsDiscoveryTest, NumbersAreTheLpNumbersWithGaps) {
  FakeSysroot root;
  root.Add(Machine("a001", "S3", 3));
  root.Add(Machine("a002", "S12", 12));
  root.WriteFile("sys/class/usbmisc/lp07", "");  // not an lpN name
  root.WriteFile("sys/class/usbmisc/other", "");
  EXPECT_EQ(Discover(root.Root()), (std::vector<Found>{{PrinterPath("5e2d", "a001", "S3"), 3},
                                                       {PrinterPath("5e2d", "a002", "S12"), 12}}));
}

// The walk ends at index 126. The second discovery sees both machines in the tree and still
// returns just the one at 126, so the bound is checked from both sides.
TEST(SysfsDiscoveryTest, OnlyLp0ToLp126AreExamined) {
  FakeSysroot root;
  root.Add(Machine("a001", "LATE", 127));
  EXPECT_TRUE(Discover(root.Root()).empty());
  root.Add(Machine("a001", "LAST", 126));
  EXPECT_EQ(Discover(root.Root()),
            (std::vector<Found>{{PrinterPath("5e2d", "a001", "LAST"), 126}}));
}

// An unreadable interface costs only itself: the walk goes on past it, the later machines keep
// their own numbers, and Discover sees no error text.
TEST(SysfsDiscoveryTest, InterfacesThatCannotBeReadAreSkipped) {
  FakeSysroot root;
  root.Add({.product = "a001", .serial = "NOPID", .hasProduct = false});  // lp0
  root.Add(Machine("a002", "GOOD"));                                      // lp1
  // Relative to sys/class/usbmisc this leads to sys/devices/nowhere, which does not exist.
  root.Link("sys/class/usbmisc/lp2", "../../devices/nowhere");            // dangling
  root.Add(Machine("a003", "AFTER", 3));
  EXPECT_EQ(Discover(root.Root()), (std::vector<Found>{{PrinterPath("5e2d", "a002", "GOOD"), 1},
                                                       {PrinterPath("5e2d", "a003", "AFTER"), 3}}));
}

// The serial is escaped into the path, so that a '#' in it cannot move the path's fields;
// one that does not fit that way gives way to the USB device's place, as no serial does.
TEST(SysfsDiscoveryTest, SerialsAreEscapedOrGiveWayToThePlace) {
  // Length of the path without its serial, 65 characters here. The cases below use it to land
  // exactly on the limit: 255 - 65 = 190 plain characters make a path of 255 and still fit, while
  // 191 do not.
  const std::size_t fixed = PrinterPath("5e2d", "a001", "").size();
  std::string accents;
  for (int i = 0; i < 126; ++i) accents += "\xc3\xa9";  // 126 x U+00E9, a legal USB serial
  // Each row pairs the serial a device reports with the text expected in its place in the path.
  // '%' is escaped as well, so an escape cannot be confused with a literal one. The length is
  // judged after escaping: 185 F's and "###" are 188 characters raw but 194 escaped, which makes
  // 259 with the fixed part. The rows that do not fit fall back to 1-6, 1-7 and 1-8, the device
  // names for lp5 to lp7, so moving a row changes them. Eight rows fill the table exactly; a ninth
  // would be left out.
  const struct {
    std::string serial;
    std::string instance;
  } cases[] = {
      {"AB#CD", "AB%23CD"},
      {"AB#EF", "AB%23EF"},
      {"50% \\x", "50%25%20%5Cx"},
      {"caf\xc3\xa9", "caf%C3%A9"},
      {std::string(255 - fixed, 'F'), std::string(255 - fixed, 'F')},
      {std::string(256 - fixed, 'L'), "1-6"},
      {std::string(250 - fixed, 'F') + "###", "1-7"},
      {accents, "1-8"},
  };
  FakeSysroot root;
  std::vector<Found> expected;
  for (const auto& c : cases) {
    // Add returns the lp number it gave the machine, which is the port discovery must report.
    const int lp = root.Add(Machine("a001", c.serial));
    expected.push_back({PrinterPath("5e2d", "a001", c.instance), lp});
  }
  EXPECT_EQ(Discover(root.Root()), expected);
  // Beside the path, the serial as the device gives it.
  PortLayer layer = MakeLinuxPortLayer(Sysroot(root.Root()));
  // Fatal on a mismatch, because the loop below uses the table's index to read cases.
  ASSERT_EQ(layer.EnumeratePorts(), static_cast<int>(std::size(cases)));
  // Serial gives the unescaped text even for the rows whose path had to fall back to the device
  // name.
  for (int i = 0; i < layer.Table().count; ++i) EXPECT_EQ(layer.Serial(i), cases[i].serial) << i;
}

// The window's table holds 8; kivrtc's has room for every index a walk examines. Neither
// drops one of the maker's interfaces without saying so.
TEST(SysfsDiscoveryTest, WhatIsNotRecordedIsLeftOutWithItsReason) {
  // Ten sound machines at lp0 to lp9 are two more than the window's table takes. Behind them come
  // one machine without a node and a stranger without one; the stranger must not be mentioned at
  // all.
  FakeSysroot root;
  for (int i = 0; i < 10; ++i) root.Add(Machine("a001", "SIM" + std::to_string(i)));
  root.Add({.serial = "NONODE", .node = false});                         // lp10
  root.Add({.vendor = "04b8", .serial = "OTHERNONODE", .node = false});  // lp11: not ours

  PortLayer window = MakeLinuxPortLayer(Sysroot(root.Root()));
  EXPECT_EQ(window.EnumeratePorts(), PortTableSize);
  // Each item is flattened to "path reason detail" so that a mismatch prints readably. The reason
  // appears as its enum value, so reordering the enumerators breaks the expected strings.
  std::vector<std::string> leftOut;
  for (const LeftOutInterface& item : window.LeftOut())
    leftOut.push_back(item.interfacePath + " " + std::to_string(static_cast<int>(item.why)) + " " +
                      item.detail);
  // The machines beyond the table have no detail, hence the blank that ends their strings. The one
  // without a node is listed by its own reason although the table was already full when the walk
  // came to it.
  EXPECT_EQ(leftOut,
            (std::vector<std::string>{
                PrinterPath("5e2d", "a001", "SIM8") + " 0 ",
                PrinterPath("5e2d", "a001", "SIM9") + " 0 ",
                PrinterPath("5e2d", "a001", "NONODE") + " 2 it has no device node dev/usb/lp10",
            }));

  // The same tree, now with the larger table. The lister and the backend must be given the same
  // root, or the nodes checked would not belong to the interfaces listed.
  const Sysroot sysroot(root.Root());
  PortLayer wide(std::make_unique<SysfsInterfaceLister>(sysroot),
                 std::make_unique<DeviceNodeBackend>(sysroot), nullptr, WidePortTableSize);
  // With room for all ten, the two entries left out for want of space disappear and only the
  // machine without a node remains.
  ASSERT_EQ(wide.EnumeratePorts(), 10);
  // The machines stand at lp0 to lp9 without a gap, so index and node number agree here; in a tree
  // with gaps they would not.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(wide.Node(i), i);
  // Must be fatal, since the next line reads element 0.
  ASSERT_EQ(wide.LeftOut().size(), 1u);
  EXPECT_EQ(wide.LeftOut()[0].why, LeftOutInterface::Why::Unusable);
}

// An empty class directory and one with only a stranger in it give the same result: nothing found
// and no error.
TEST(SysfsDiscoveryTest, NoMachines) {
  FakeSysroot root;
  EXPECT_TRUE(Discover(root.Root()).empty());
  root.Add(OtherVendor("1234"));
  EXPECT_TRUE(Discover(root.Root()).empty());
}

// rmdir removes only empty directories, so this has to happen before any Add. A system where the
// class does not exist simply has no machines, unlike a root that is itself bad.
TEST(SysfsDiscoveryTest, RootWithoutUsbmiscClassIsNoMachinesAndNoError) {
  FakeSysroot root;
  ASSERT_EQ(::rmdir((root.Root() + "/sys/class/usbmisc").c_str()), 0);
  EXPECT_TRUE(Discover(root.Root()).empty());
}

// An unusable root gives a count of 0, the same as a tree without machines; only DiscoveryError
// tells them apart. Its text has to name both the variable and the quoted value, so that the user
// can see which setting to change.
TEST(SysfsDiscoveryTest, BadSysrootIsAnErrorTheUserCanBeShown) {
  FakeSysroot root;
  root.WriteFile("plain", "");
  const std::string rows[] = {root.Root() + "/missing", root.Root() + "/plain", ""};
  for (const std::string& value : rows) {
    PortLayer layer = MakeLinuxPortLayer(Sysroot(value));
    EXPECT_EQ(layer.EnumeratePorts(), 0) << value;
    EXPECT_NE(layer.DiscoveryError().find("KIV_RTC_SYSROOT"), std::string_view::npos) << value;
    EXPECT_NE(layer.DiscoveryError().find("\"" + value + "\""), std::string_view::npos) << value;
  }
}

// Under a test root only what lies inside the tree counts; the rest is skipped like an
// interface that is not a machine. outside is a second tree with a sound machine at lp0, the
// place a hostile link would lead to.
struct TreeCase {
  // Selects the branch in the test body and becomes the suffix of the test's name, so it must be
  // unique and use only letters, digits and underscores.
  const char* name;
  bool found;
};

std::ostream& operator<<(std::ostream& out, const TreeCase& c) {
  return out << c.name;
}

class InsideTheTreeTest : public ::testing::TestWithParam<TreeCase> {};

// Each case starts from a sound tree and changes one thing in it, so the result can be put down to
// that change. A name that matches no branch leaves the tree as it is, which is what "sound"
// relies on.
TEST_P(InsideTheTreeTest, OnlyNodesAndLinksInsideTheTreeMakeAMachine) {
  const std::string kind = GetParam().name;
  FakeSysroot root;
  FakeSysroot outside;
  root.Add(Machine("a001", "TREE"));
  // The same product and serial as inside: a link that was followed out would give a complete
  // machine with the very path of the inner one, and the expected empty list would show it.
  outside.Add(Machine("a001", "TREE"));
  // Where the fake tree puts its first machine by default. It is written out here, relative to the
  // root, and has to change along with that default.
  const std::string interface = "sys/devices/platform/kiv_sim_hcd.0/usb1/1-1/1-1:1.0";
  const std::string classLink = "sys/class/usbmisc/lp0";
  const std::string node = root.NodePath(0);
  if (kind == "node_links_to_dev_null") {
    // The node already exists at this name, so this branch and the other link branches count on
    // Link to replace it.
    root.Link("dev/usb/lp0", "/dev/null");
  } else if (kind == "node_climbs_out_to_dev_null") {
    // The same target reached by a relative link, which a check for a leading slash alone would
    // let through.
    root.Link("dev/usb/lp0", FakeSysroot::ClimbTo("/dev/null"));
  } else if (kind == "node_links_to_a_socket_outside") {
    // A socket is an accepted kind of node in a test tree, so only its place outside can rule this
    // one out.
    root.Link("dev/usb/lp0", outside.NodePath(0));
  } else if (kind == "node_is_a_regular_file") {
    // The socket has to go first, because a socket cannot be opened for writing as a file.
    ASSERT_EQ(::unlink(node.c_str()), 0);
    root.WriteFile("dev/usb/lp0", "");
  } else if (kind == "node_is_a_fifo") {
    ASSERT_EQ(::unlink(node.c_str()), 0);
    // mkfifo fails if the name is taken, hence the unlink before it.
    ASSERT_EQ(::mkfifo(node.c_str(), 0600), 0);
  } else if (kind == "node_missing") {
    ASSERT_EQ(::unlink(node.c_str()), 0);
  } else if (kind == "node_links_inside") {
    // The socket moves to dev/lp0-socket and the link in dev/usb leads back to it. Links are not
    // refused as such, only those that leave the tree.
    ASSERT_EQ(::rename(node.c_str(), (root.Root() + "/dev/lp0-socket").c_str()), 0);
    root.Link("dev/usb/lp0", "../lp0-socket");
  } else if (kind == "device_link_leaves_the_tree") {
    // The attributes read through this link would all match, so only where it leads makes the
    // difference.
    root.Link(interface + "/usbmisc/lp0/device", outside.Root() + "/" + interface);
  } else if (kind == "device_link_climbs_out") {
    root.Link(interface + "/usbmisc/lp0/device",
              FakeSysroot::ClimbTo(outside.Root() + "/" + interface));
  } else if (kind == "class_link_leaves_the_tree") {
    root.Link(classLink, outside.Root() + "/" + interface + "/usbmisc/lp0");
  }
  const std::vector<Found> expected =
      GetParam().found ? std::vector<Found>{{PrinterPath("5e2d", "a001", "TREE"), 0}}
                       : std::vector<Found>{};
  EXPECT_EQ(Discover(root.Root()), expected) << kind;
}

// "sound" is the control: it shows that the unchanged tree is found, so the false cases fail for
// their one change and not because of the setup.
INSTANTIATE_TEST_SUITE_P(
    Trees, InsideTheTreeTest,
    ::testing::Values(TreeCase{"sound", true}, TreeCase{"node_links_to_dev_null", false},
                      TreeCase{"node_climbs_out_to_dev_null", false},
                      TreeCase{"node_links_to_a_socket_outside", false},
                      TreeCase{"node_is_a_regular_file", false}, TreeCase{"node_is_a_fifo", false},
                      TreeCase{"node_missing", false}, TreeCase{"node_links_inside", true},
                      TreeCase{"device_link_leaves_the_tree", false},
                      TreeCase{"device_link_climbs_out", false},
                      TreeCase{"class_link_leaves_the_tree", false}),
    [](const auto& info) { return std::string(info.param.name); });

class SysrootVariableTest : public ::testing::Test {
 protected:
  // Runs even when an ASSERT leaves the test early, so the variable cannot leak into later tests
  // of the same process.
  void TearDown() override { ::unsetenv(SysrootVariable); }
};

// FromEnvironment has to read the variable anew on each call: three settings follow one another
// here in a single process.
TEST_F(SysrootVariableTest, TheVariableChoosesTheRoot) {
  FakeSysroot root;
  root.Add(Machine("a001", "ENV"));
  ::setenv(SysrootVariable, root.Root().c_str(), 1);
  PortLayer layer = MakeLinuxPortLayer(Sysroot::FromEnvironment());
  // Fatal, because the next line dereferences entry 0.
  ASSERT_EQ(layer.EnumeratePorts(), 1);
  EXPECT_STREQ(layer.GetPortEntry(0)->interfacePath, PrinterPath("5e2d", "a001", "ENV").c_str());

  ::setenv(SysrootVariable, (root.Root() + "/nothing").c_str(), 1);
  // Check returns the complaint as text, and an empty text means the root is usable.
  EXPECT_FALSE(Sysroot::FromEnvironment().Check().empty());
  ::unsetenv(SysrootVariable);
  EXPECT_TRUE(Sysroot::FromEnvironment().IsRealRoot());
  EXPECT_TRUE(Sysroot::FromEnvironment().Check().empty());
}

}  // namespace
}  // namespace kiv
