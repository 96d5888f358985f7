// Noticing machines plugged in: which udev events bring one, and inotify on a sysroot tree
// as kiv-rtc-sim makes and fills it.
#include "port/machine_monitor.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tests/support/temp_directory.h"

namespace kiv {
namespace {

TEST(MachineMonitorTest, OnlyAnAddedLpNodeOfTheMakersVendorIsAMachine) {
  const struct {
    const char* action;
    const char* sysname;
    const char* vendor;
    bool machine;
  } rows[] = {
      {"add", "lp0", "5e2d", true},      {"add", "lp126", "5e2d", true},
      {"remove", "lp0", "5e2d", false},  {"change", "lp0", "5e2d", false},
      {"bind", "lp0", "5e2d", false},    {"add", "lp0", "0bda", false},  // another printer
      {"add", "lp0", "", false},                                         // no USB device above it
      {"add", "lp00", "5e2d", false},    {"add", "lpx", "5e2d", false},
      {"add", "hiddev0", "5e2d", false}, {"", "", "", false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(IsMachineArrival(row.action, row.sysname, row.vendor), row.machine)
        << row.action << " " << row.sysname << " " << row.vendor;
}

class TreeMonitorTest : public ::testing::Test {
 protected:
  TreeMonitorTest() : monitor_(MakeMachineMonitor(Sysroot(root_.Path()))) {}

  void Make(const std::string& directory) { ASSERT_EQ(::mkdir(Path(directory).c_str(), 0755), 0); }
  void Touch(const std::string& file) { std::ofstream(Path(file)) << "x"; }
  std::string Path(const std::string& relative) const { return root_.Path() + "/" + relative; }
  // Whether the descriptor turned readable, then what TakeEvents made of it.
  bool Arrived() {
    pollfd entry{monitor_->Descriptor(), POLLIN, 0};
    if (::poll(&entry, 1, 1000) <= 0) return false;
    return monitor_->TakeEvents();
  }

  test::TempDirectory root_{"kiv-monitor"};
  std::unique_ptr<MachineMonitor> monitor_;
};

TEST_F(TreeMonitorTest, ANodeThatAppearsIsNoticedInATreeMadeAfterTheStart) {
  ASSERT_TRUE(monitor_->Start()) << monitor_->Error();
  ASSERT_GE(monitor_->Descriptor(), 0);
  // Each directory of the way made after the start is watched in its turn.
  for (const char* directory : {"dev", "dev/usb", "sys", "sys/class", "sys/class/usbmisc"}) {
    Make(directory);
    EXPECT_TRUE(Arrived()) << directory;  // it may hold nodes already
  }
  Touch("dev/usb/lp0~");  // bound, not yet listening
  EXPECT_FALSE(Arrived());
  ASSERT_EQ(::rename(Path("dev/usb/lp0~").c_str(), Path("dev/usb/lp0").c_str()), 0);
  EXPECT_TRUE(Arrived());
  ASSERT_EQ(::symlink("../../devices/x", Path("sys/class/usbmisc/lp3").c_str()), 0);
  EXPECT_TRUE(Arrived());
}

TEST_F(TreeMonitorTest, WhatIsNoMachineNodeIsPassedOver) {
  for (const char* directory : {"dev", "dev/usb", "sys", "sys/class", "sys/class/usbmisc"})
    Make(directory);
  ASSERT_TRUE(monitor_->Start()) << monitor_->Error();
  Touch("dev/usb/hiddev0");
  Touch("dev/usb/lp01");
  Touch("sys/class/usbmisc/readme");
  Make("dev/usb/lp5");  // a directory in the node directory is no node either
  Make("tmp");          // nor one beside the tree
  Touch("dev/lp0");     // nor an lp outside dev/usb
  EXPECT_FALSE(Arrived());
  ::unlink(Path("dev/usb/hiddev0").c_str());
  EXPECT_FALSE(Arrived());
}

TEST_F(TreeMonitorTest, ATreeRemovedAndMadeAgainIsWatchedAgain) {
  for (const char* directory : {"dev", "dev/usb"}) Make(directory);
  ASSERT_TRUE(monitor_->Start()) << monitor_->Error();
  ASSERT_EQ(::rmdir(Path("dev/usb").c_str()), 0);
  EXPECT_FALSE(Arrived());
  Make("dev/usb");
  EXPECT_TRUE(Arrived());
  Touch("dev/usb/lp1");
  EXPECT_TRUE(Arrived());
}

}  // namespace
}  // namespace kiv
