// The sysfs tree of a layout, made in a temporary directory and removed again.
#include "simulator/sysroot_layout.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace kiv {
namespace {

class SysrootLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kiv-layout-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    layout_.Remove();
    rmdir(root_.c_str());
  }
  std::string Read(const std::string& relative) {
    std::ifstream in(root_ + "/" + relative);
    std::stringstream text;
    text << in.rdbuf();
    return in ? text.str() : "<absent>";
  }
  std::string Link(const std::string& relative) {
    char target[PATH_MAX];
    const ssize_t n = readlink((root_ + "/" + relative).c_str(), target, sizeof target);
    return n < 0 ? "<absent>" : std::string(target, n);
  }
  bool Exists(const std::string& relative) {
    struct stat st {};
    return lstat((root_ + "/" + relative).c_str(), &st) == 0;
  }
  std::string Resolved(const std::string& relative) {
    char path[PATH_MAX];
    return realpath((root_ + "/" + relative).c_str(), path) ? std::string(path).substr(root_.size())
                                                            : "<unresolved>";
  }

  std::string root_;
  SysrootLayout layout_;
  std::string error_;
};

TEST_F(SysrootLayoutTest, LaysOutEachKindOfEntry) {
  const LayoutEntry entries[] = {{EntryKind::OtherVendor, 0},
                                 {EntryKind::Machine, 1},
                                 {EntryKind::Gap, 0},
                                 {EntryKind::MachineWithoutSerial, 2},
                                 {EntryKind::NonPrinter, 0}};
  ASSERT_TRUE(layout_.Create(root_, entries, error_)) << error_;
  const std::string usb = "sys/devices/platform/kiv_sim_hcd.0/usb1/";
  const struct {
    int lp;
    const char* vendor;
    const char* product;
    const char* serial;
    const char* interfaceClass;
  } rows[] = {{0, "0bda\n", "5400\n", "OTH0000\n", "07\n"},
              {1, "5e2d\n", "a001\n", "SIM0001\n", "07\n"},
              {3, "5e2d\n", "a002\n", "<absent>", "07\n"},
              {4, "5e2d\n", "f004\n", "IFC0004\n", "ff\n"}};
  for (const auto& row : rows) {
    const std::string lp = "lp" + std::to_string(row.lp);
    const std::string device = "1-" + std::to_string(row.lp + 1);
    const std::string dir = usb + device + "/";
    SCOPED_TRACE(lp);
    EXPECT_EQ(Link("sys/class/usbmisc/" + lp), "../../devices/platform/kiv_sim_hcd.0/usb1/" +
                                                   device + "/" + device + ":1.0/usbmisc/" + lp);
    EXPECT_EQ(Link(dir + device + ":1.0/usbmisc/" + lp + "/device"), "../../../" + device + ":1.0");
    // Followed as discovery follows them: to the interface, whose parent is the device.
    EXPECT_EQ(Resolved("sys/class/usbmisc/" + lp + "/device"), "/" + dir + device + ":1.0");
    EXPECT_EQ(Read("sys/class/usbmisc/" + lp + "/device/../idVendor"), row.vendor);
    EXPECT_EQ(Read(dir + "idProduct"), row.product);
    EXPECT_EQ(Read(dir + "serial"), row.serial);
    EXPECT_EQ(Read(dir + device + ":1.0/bInterfaceClass"), row.interfaceClass);
  }
  EXPECT_FALSE(Exists("sys/class/usbmisc/lp2"));
  EXPECT_FALSE(Exists(usb + "1-3"));
  EXPECT_TRUE(Exists("dev/usb"));
  EXPECT_EQ(layout_.NodePath(3), root_ + "/dev/usb/lp3");
}

TEST_F(SysrootLayoutTest, RemovesOnlyWhatItMade) {
  ASSERT_EQ(mkdir((root_ + "/dev").c_str(), 0755), 0);
  std::ofstream(root_ + "/dev/null-ish") << "mine";
  std::ofstream(root_ + "/notes") << "mine";
  const LayoutEntry entries[] = {{EntryKind::Machine, 1}, {EntryKind::Machine, 2}};
  ASSERT_TRUE(layout_.Create(root_, entries, error_)) << error_;

  layout_.RemoveEntry(0);
  EXPECT_FALSE(Exists("sys/class/usbmisc/lp0"));
  EXPECT_FALSE(Exists("sys/devices/platform/kiv_sim_hcd.0/usb1/1-1"));
  EXPECT_TRUE(Exists("sys/class/usbmisc/lp1"));

  EXPECT_TRUE(layout_.Remove());
  EXPECT_FALSE(Exists("sys"));
  EXPECT_FALSE(Exists("dev/usb"));
  EXPECT_EQ(Read("dev/null-ish"), "mine");
  EXPECT_EQ(Read("notes"), "mine");
  unlink((root_ + "/dev/null-ish").c_str());
  unlink((root_ + "/notes").c_str());
  rmdir((root_ + "/dev").c_str());
}

TEST_F(SysrootLayoutTest, LeavesAFileSomeoneAddedAndSaysSo) {
  const LayoutEntry entries[] = {{EntryKind::Machine, 1}};
  ASSERT_TRUE(layout_.Create(root_, entries, error_)) << error_;
  std::ofstream(root_ + "/dev/usb/stranger") << "x";
  EXPECT_FALSE(layout_.Remove());
  EXPECT_EQ(Read("dev/usb/stranger"), "x");
  unlink((root_ + "/dev/usb/stranger").c_str());
  rmdir((root_ + "/dev/usb").c_str());
  rmdir((root_ + "/dev").c_str());
}

TEST_F(SysrootLayoutTest, RefusesADirectoryThatHoldsALayout) {
  for (const char* existing :
       {"sys/class/usbmisc", "dev/usb", "sys/devices/platform/kiv_sim_hcd.0"}) {
    SCOPED_TRACE(existing);
    const std::string path = root_ + "/" + existing;
    ASSERT_EQ(system(("mkdir -p '" + path + "' && touch '" + path + "/theirs'").c_str()), 0);
    const LayoutEntry entries[] = {{EntryKind::Machine, 1}};
    error_.clear();
    EXPECT_FALSE(layout_.Create(root_, entries, error_));
    EXPECT_NE(error_.find("already holds a layout"), std::string::npos) << error_;
    // Theirs is untouched, and nothing of ours was left.
    EXPECT_TRUE(Exists(std::string(existing) + "/theirs"));
    EXPECT_FALSE(Exists("sys/class/usbmisc/lp0"));
    EXPECT_FALSE(Exists("dev/usb/lp0"));
    ASSERT_EQ(system(("rm -rf '" + root_ + "/sys' '" + root_ + "/dev'").c_str()), 0);
  }
}

TEST_F(SysrootLayoutTest, MakesAMissingRootAndRemovesIt) {
  const std::string deeper = root_ + "/a/b";
  const LayoutEntry entries[] = {{EntryKind::Machine, 1}};
  ASSERT_TRUE(layout_.Create(deeper, entries, error_)) << error_;
  EXPECT_TRUE(Exists("a/b/sys/class/usbmisc/lp0"));
  EXPECT_TRUE(layout_.Remove());
  EXPECT_FALSE(Exists("a"));
}

TEST_F(SysrootLayoutTest, RefusesARootTooLongForSockets) {
  const std::string deep = root_ + "/" + std::string(90, 'd');
  const LayoutEntry entries[] = {{EntryKind::Machine, 1}};
  EXPECT_FALSE(layout_.Create(deep, entries, error_));
  EXPECT_NE(error_.find("too long"), std::string::npos) << error_;
  EXPECT_FALSE(Exists(std::string(90, 'd')));
}

}  // namespace
}  // namespace kiv
