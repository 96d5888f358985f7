// The sysfs tree of a layout, made in a temporary directory and removed again.
#include "simulator/sysroot_layout.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <vector>

#include "tests/support/temp_directory.h"

namespace kiv {
namespace {

// Lays out fake sysfs and dev trees through SysrootLayout and compares what lands on disk with
// what the USB printer class would show. Each fixture test works in its own temporary root, calls
// Create on layout_, inspects the tree through the read-only helpers, and leaves the root empty so
// that TearDown can delete it. The takeover tests first have a child process abandon a layout,
// then check whether a later Create clears it or refuses. The owner tests need no tree: they feed
// owner records and process stat lines straight to CheckOwner and ProcessStartTime.
class SysrootLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/kiv-layout-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  // Remove runs here even after a test has called it. rmdir takes only an empty directory and its
  // result is ignored, so a test that adds files of its own must delete them or the root stays
  // behind in /tmp.
  void TearDown() override {
    layout_.Remove();
    rmdir(root_.c_str());
  }
  std::string Read(const std::string& relative) {
    std::ifstream in(root_ + "/" + relative);
    std::stringstream text;
    text << in.rdbuf();
    // Reading through rdbuf leaves the state of the stream alone, so this tells only whether the
    // open succeeded: an empty file gives "", a missing one "<absent>".
    return in ? text.str() : "<absent>";
  }
  std::string Link(const std::string& relative) {
    char target[PATH_MAX];
    const ssize_t n = readlink((root_ + "/" + relative).c_str(), target, sizeof target);
    // readlink does not terminate what it writes, so the length has to come from n.
    return n < 0 ? "<absent>" : std::string(target, n);
  }
  bool Exists(const std::string& relative) {
    struct stat st {};
    // lstat looks at the link itself, so a link whose target is gone still counts as existing.
    return lstat((root_ + "/" + relative).c_str(), &st) == 0;
  }
  std::string Resolved(const std::string& relative) {
    char path[PATH_MAX];
    // Cutting root_.size() characters works only while root_ is itself free of links; otherwise
    // realpath would return a different prefix.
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
  // The index in entries gives the lp number, and a gap uses up its index: index 2 has no row
  // here, and the machine after it is lp3, not lp2.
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
    // Ports count from 1 while lp numbers count from 0, so lp3 sits on device 1-4.
    const std::string device = "1-" + std::to_string(row.lp + 1);
    const std::string dir = usb + device + "/";
    SCOPED_TRACE(lp);
    EXPECT_EQ(Link("sys/class/usbmisc/" + lp), "../../devices/platform/kiv_sim_hcd.0/usb1/" +
                                                   device + "/" + device + ":1.0/usbmisc/" + lp);
    // Relative to the directory that holds the link: from 1-4/1-4:1.0/usbmisc/lp3, three steps up
    // reach 1-4, and 1-4:1.0 is found there.
    EXPECT_EQ(Link(dir + device + ":1.0/usbmisc/" + lp + "/device"), "../../../" + device + ":1.0");
    // Followed as discovery follows them: to the interface, whose parent is the device.
    EXPECT_EQ(Resolved("sys/class/usbmisc/" + lp + "/device"), "/" + dir + device + ":1.0");
    // The system follows the device link before it applies "..", so this reads from the USB device
    // directory and not from the lp directory.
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
  // With dev there beforehand and sys not, Remove has to keep the first and delete the second.
  ASSERT_EQ(mkdir((root_ + "/dev").c_str(), 0755), 0);
  std::ofstream(root_ + "/dev/null-ish") << "mine";
  std::ofstream(root_ + "/notes") << "mine";
  const LayoutEntry entries[] = {{EntryKind::Machine, 1}, {EntryKind::Machine, 2}};
  ASSERT_TRUE(layout_.Create(root_, entries, error_)) << error_;

  // Takes out one entry while the other keeps its number: lp1 does not move down to lp0.
  layout_.RemoveEntry(0);
  EXPECT_FALSE(Exists("sys/class/usbmisc/lp0"));
  EXPECT_FALSE(Exists("sys/devices/platform/kiv_sim_hcd.0/usb1/1-1"));
  EXPECT_TRUE(Exists("sys/class/usbmisc/lp1"));

  // Entry 0 is already gone by now, and Remove must still report success.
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
  // Deleted from the inside out, since each rmdir needs an empty directory.
  unlink((root_ + "/dev/usb/stranger").c_str());
  rmdir((root_ + "/dev/usb").c_str());
  rmdir((root_ + "/dev").c_str());
}

TEST_F(SysrootLayoutTest, RefusesADirectoryThatHoldsALayout) {
  // Any one of the three places is enough for a refusal, so each is tried with the other two
  // absent.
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
    // Clears the tree so that the next place is tested alone.
    ASSERT_EQ(system(("rm -rf '" + root_ + "/sys' '" + root_ + "/dev'").c_str()), 0);
  }
}

// A layout whose run ended without removing it: a child process lays it out and leaves at
// once, destructors skipped as by kill -9.
void LeaveALayout(const std::string& root, int machines) {
  const pid_t child = fork();
  if (child == 0) {
    std::vector<LayoutEntry> entries;
    for (int m = 1; m <= machines; ++m) entries.push_back({EntryKind::Machine, m});
    SysrootLayout layout;
    std::string error;
    // The result travels in the exit status, because a failed assertion in the child would not be
    // counted in the parent.
    _exit(layout.Create(root, entries, error) ? 0 : 1);
  }
  int status = -1;
  // Waiting ensures that the layout is complete and its owner fully gone before the caller goes
  // on.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(SysrootLayoutTest, TakesOverALayoutWhoseOwnerEndedAndNothingElse) {
  const std::string hcd = "sys/devices/platform/kiv_sim_hcd.0";
  const test::TempDirectory outsideDirectory("kiv-outside");
  const std::string& outside = outsideDirectory.Path();
  const struct {
    const char* name;
    std::function<void(const std::string& root)> change;  // after the run ended
    bool taken;
    std::vector<std::string> stays;  // relative to the root, or absolute
  } rows[] = {
      {"left as it was", [](const std::string&) {}, true, {}},
      {"someone's files beside it",
       [&](const std::string& root) {
         // Both files lie beside the directories that belong to the layout, dev/usb and the hcd
         // directory, so they do not stand in the way of a takeover.
         std::ofstream(root + "/dev/notes") << "x";
         std::ofstream(root + "/" + hcd + "/../notes") << "x";
       },
       true,
       {"dev/notes", "sys/devices/platform/notes"}},
      {"someone's file among the nodes",
       [](const std::string& root) { std::ofstream(root + "/dev/usb/stranger") << "x"; },
       false,
       {"dev/usb/stranger"}},
      {"a node replaced by a regular file",
       [](const std::string& root) { std::ofstream(root + "/dev/usb/lp0") << "x"; },
       false,
       {"dev/usb/lp0"}},
      {"a class link turned elsewhere",
       [](const std::string& root) {
         unlink((root + "/sys/class/usbmisc/lp1").c_str());
         ASSERT_EQ(symlink("../../somewhere", (root + "/sys/class/usbmisc/lp1").c_str()), 0);
       },
       false,
       {"sys/class/usbmisc/lp1"}},
      {"a device directory replaced by a link out of the tree",
       [&](const std::string& root) {
         // If clearing the old layout followed this link, it would delete idVendor outside the
         // root; the absolute path in stays checks that it does not.
         const std::string device = root + "/" + hcd + "/usb1/1-1";
         ASSERT_EQ(system(("rm -rf '" + device + "'").c_str()), 0);
         ASSERT_EQ(mkdir((outside + "/1-1").c_str(), 0755), 0);
         std::ofstream(outside + "/1-1/idVendor") << "5e2d\n";
         ASSERT_EQ(symlink((outside + "/1-1").c_str(), device.c_str()), 0);
       },
       false,
       {outside + "/1-1/idVendor"}},
  };
  const LayoutEntry entries[] = {{EntryKind::Machine, 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Two machines are left but only one is laid out anew, so an lp1 that remains after a takeover
    // can only come from the old layout.
    LeaveALayout(root_, 2);
    ASSERT_TRUE(Exists(hcd + "/kiv-rtc-sim.owner"));
    row.change(root_);
    error_.clear();
    EXPECT_EQ(layout_.Create(root_, entries, error_), row.taken) << error_;
    for (const std::string& path : row.stays) {
      // lstat again, because the redirected lp1 link points at nothing and stat would report it
      // missing.
      struct stat st {};
      const std::string full = path[0] == '/' ? path : root_ + "/" + path;
      EXPECT_EQ(lstat(full.c_str(), &st), 0) << path;
    }
    if (row.taken) {
      EXPECT_TRUE(Exists("sys/class/usbmisc/lp0"));
      EXPECT_FALSE(Exists("sys/class/usbmisc/lp1")) << "the old layout's second entry";
      EXPECT_TRUE(layout_.Remove());
    } else {
      EXPECT_NE(error_.find("still holds files that no layout makes"), std::string::npos) << error_;
      // The abandoned layout had an lp0 link, so even a refused takeover has cleared what was
      // recognisably the layout's own, and has put nothing new in its place.
      EXPECT_FALSE(Exists("sys/class/usbmisc/lp0"));
    }
    ASSERT_EQ(
        system(("rm -rf '" + root_ + "/sys' '" + root_ + "/dev' '" + outside + "/1-1'").c_str()),
        0);
  }
}

TEST_F(SysrootLayoutTest, RefusesALayoutWhoseOwnerStillRuns) {
  LeaveALayout(root_, 1);
  const std::string owner = root_ + "/sys/devices/platform/kiv_sim_hcd.0/kiv-rtc-sim.owner";
  // This test's own process, with its true start time: the layout is someone's that runs.
  unlink(owner.c_str());
  // Only the owner record differs from an abandoned layout, so the refusal rests on it alone, and
  // unlike a refused takeover it leaves the existing entries in place.
  std::ofstream(owner) << OwnerText();
  const LayoutEntry entries[] = {{EntryKind::Machine, 1}};
  EXPECT_FALSE(layout_.Create(root_, entries, error_));
  EXPECT_NE(error_.find("already holds a layout that this run did not make"), std::string::npos)
      << error_;
  EXPECT_NE(error_.find("process " + std::to_string(getpid()) + ", still runs"), std::string::npos)
      << error_;
  EXPECT_TRUE(Exists("sys/class/usbmisc/lp0"));
  EXPECT_TRUE(Exists("dev/usb"));
  ASSERT_EQ(system(("rm -rf '" + root_ + "/sys' '" + root_ + "/dev'").c_str()), 0);
}

TEST(LayoutOwnerTest, TellsARunningOwnerFromAGoneOne) {
  const std::string self = OwnerText();
  const std::string pid = std::to_string(getpid());
  // The record is the process id, a blank, the start time and a newline; stoull stops at the
  // newline.
  const std::uint64_t start = std::stoull(self.substr(self.find(' ') + 1));
  // The closing newline proves that a record is whole. Without that rule a start time of 12345 cut
  // to 123 would look like a reused id, and a running owner would be taken for gone.
  const struct {
    std::string text;
    OwnerState state;
  } rows[] = {
      {self, OwnerState::Running},
      {pid + " " + std::to_string(start + 1) + "\n", OwnerState::Gone},  // the id was reused
      {"2147483646 5\n", OwnerState::Gone},                              // above any pid_max
      {"", OwnerState::Unknown},
      {pid, OwnerState::Unknown},
      {pid + " " + std::to_string(start), OwnerState::Unknown},  // cut short
      {"0 5\n", OwnerState::Unknown},
      {"-3 5\n", OwnerState::Unknown},
      {"12 x\n", OwnerState::Unknown},
  };
  for (const auto& row : rows) {
    long found = 0;
    EXPECT_EQ(CheckOwner(row.text, found), row.state) << row.text;
  }
}

// A killed owner whose parent has not waited for it yet is still listed, as a zombie.
TEST(LayoutOwnerTest, AnOwnerThatEndedButWasNotWaitedForIsGone) {
  int hold[2];
  ASSERT_EQ(pipe(hold), 0);
  const pid_t child = fork();
  if (child == 0) {
    // The child must drop its own copy of the write end, or its read would never see the end of
    // the pipe and it would never exit.
    close(hold[1]);
    char byte;
    (void)!read(hold[0], &byte, 1);
    _exit(0);
  }
  close(hold[0]);
  std::ifstream in("/proc/" + std::to_string(child) + "/stat");
  const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Taken while the child is blocked in read, since a stat line in state Z yields no start time.
  const std::optional<std::uint64_t> start = ProcessStartTime(line);
  ASSERT_TRUE(start.has_value()) << line;
  const std::string owner = std::to_string(child) + " " + std::to_string(*start) + "\n";
  long pid = 0;
  EXPECT_EQ(CheckOwner(owner, pid), OwnerState::Running);
  EXPECT_EQ(pid, child);
  close(hold[1]);  // it ends now
  siginfo_t info{};
  // WNOWAIT waits for the exit but leaves the child unreaped, so the next check meets a zombie;
  // the waitpid after it then removes the process entry altogether.
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(CheckOwner(owner, pid), OwnerState::Gone);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  EXPECT_EQ(CheckOwner(owner, pid), OwnerState::Gone);
}

TEST(LayoutOwnerTest, ReadsTheStartTimePastAnyCommandName) {
  // Counted from the process id as field 1, the state S is field 3, the numbers 1 to 18 fill
  // fields 4 to 21, and 424242 is field 22, the start time.
  const std::string tail = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 424242 20 21 22\n";
  // The name may itself hold ")", so only the last one on the line ends it: in "(a b) (c) d)" the
  // fields start after "d)". In the Z row, substr(2) drops the " S" so that the other fields keep
  // their places.
  const struct {
    std::string line;
    std::optional<std::uint64_t> start;
  } rows[] = {
      {"77 (kiv-rtc-sim)" + tail, 424242},
      {"77 (a b) (c) d)" + tail, 424242},  // blanks and parentheses in the name
      {"77 ())" + tail, 424242},
      {"77 (kiv-rtc-sim) Z" + tail.substr(2), std::nullopt},  // ended, not yet waited for
      {"77 (kiv-rtc-sim) S 1 2 3", std::nullopt},
      {"77 kiv-rtc-sim" + tail, std::nullopt},
      {"77 (x) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 12z", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(ProcessStartTime(row.line), row.start) << row.line;
}

TEST_F(SysrootLayoutTest, MakesAMissingRootAndRemovesIt) {
  // Neither a nor a/b exists, so Create makes both and Remove has to take both away, while root_,
  // which was there before, stays.
  const std::string deeper = root_ + "/a/b";
  const LayoutEntry entries[] = {{EntryKind::Machine, 1}};
  ASSERT_TRUE(layout_.Create(deeper, entries, error_)) << error_;
  EXPECT_TRUE(Exists("a/b/sys/class/usbmisc/lp0"));
  EXPECT_TRUE(layout_.Remove());
  EXPECT_FALSE(Exists("a"));
}

TEST_F(SysrootLayoutTest, RefusesARootTooLongForSockets) {
  // A valid directory name, but the 22 characters of root_, a slash and these 90 make 113, more
  // than the 108 bytes Linux allows for a socket path.
  const std::string deep = root_ + "/" + std::string(90, 'd');
  const LayoutEntry entries[] = {{EntryKind::Machine, 1}};
  EXPECT_FALSE(layout_.Create(deep, entries, error_));
  EXPECT_NE(error_.find("too long"), std::string::npos) << error_;
  // The length is checked before anything is made, so a refusal leaves no directory behind.
  EXPECT_FALSE(Exists(std::string(90, 'd')));
}

}  // namespace
}  // namespace kiv
