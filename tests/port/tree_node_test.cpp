// Resolving paths inside a test root, by the kernel and by paths, and which files count as
// a machine's node.
#include "port/tree_node.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tests/support/fake_sysroot.h"

namespace kiv {
namespace {

using testing::FakeSysroot;

struct ResolveCase {
  // Only borrowed: one row points into the string up, which therefore has to outlive the table.
  const char* relative;
  // A positive errno value; OpenInTree returns it negated.
  int error;  // 0: opened
};

// Runs the same rows through both ways of resolving, which must agree down to the error code:
// EXDEV for anything that leaves the tree, ENOENT for what is missing inside it.
TEST(TreeNodeTest, BothResolutionsKeepInsideTheTree) {
  FakeSysroot root;
  FakeSysroot outside;
  root.WriteFile("dev/file", "in");
  // The contents differ in text and in length, 2 bytes against 3, so a read that reached the wrong
  // file fails on both counts.
  outside.WriteFile("dev/file", "out");
  root.Link("dev/usb/inside", "../file");
  root.Link("dev/usb/absolute_out", outside.Root() + "/dev/file");
  root.Link("dev/usb/climbs_out", FakeSysroot::ClimbTo(outside.Root() + "/dev/file"));
  root.Link("dev/usb/dangling", "nothing");
  // outside is a sibling of root under /tmp.
  const std::string up =
      "dev/../../" + outside.Root().substr(outside.Root().rfind('/') + 1) + "/dev/file";
  // ".." is allowed as long as the path stays inside: dev/usb/../file opens. The path in up goes
  // from dev to the root, then one step higher and down into the sibling tree, leaving without the
  // help of a link.
  const ResolveCase rows[] = {
      {"dev/file", 0},
      {"dev/usb/inside", 0},
      {"dev/usb/../file", 0},
      {"dev/usb/absolute_out", EXDEV},
      {"dev/usb/climbs_out", EXDEV},
      {up.c_str(), EXDEV},
      {"dev/usb/dangling", ENOENT},
      {"dev/missing", ENOENT},
  };
  // O_PATH gives a descriptor that serves only as the starting point for lookups.
  const int directory = ::open(root.Root().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(directory, 0);
  for (const TreeResolution resolution : {TreeResolution::Kernel, TreeResolution::Paths}) {
    const char* mode = resolution == TreeResolution::Kernel ? "kernel" : "paths";
    for (const ResolveCase& row : rows) {
      // Holds either an open descriptor or the negated errno, so the failing rows can read their
      // error from get().
      Descriptor fd(
          OpenInTree(directory, root.Root().c_str(), row.relative, O_RDONLY, true, resolution));
      if (row.error != 0) {
        EXPECT_EQ(fd.get(), -row.error) << mode << " " << row.relative;
        continue;
      }
      ASSERT_TRUE(fd.valid()) << mode << " " << row.relative << ": " << std::strerror(-fd.get());
      // One byte more than read may fill, so the text stays terminated.
      char text[4] = {};
      EXPECT_EQ(::read(fd.get(), text, 3), 2) << mode << " " << row.relative;
      EXPECT_STREQ(text, "in") << mode << " " << row.relative;
    }
  }
  // Unconfined (the real root) the links are followed wherever they lead.
  Descriptor out(
      OpenInTree(directory, root.Root().c_str(), "dev/usb/absolute_out", O_RDONLY, false));
  EXPECT_TRUE(out.valid());
  ::close(directory);
}

// The real root accepts only character devices with the usblp major. A test root also takes
// sockets and any other character device, since a simulated machine has no usblp device to offer.
TEST(TreeNodeTest, OnTheRealRootOnlyUsblpCharacterDevicesAreMachineNodes) {
  struct Row {
    const char* name;
    mode_t type;
    // The block device row uses the usblp major on purpose: character and block devices are
    // numbered separately, so the number without the type proves nothing.
    unsigned major;
    NodeKind realRoot;
    NodeKind testRoot;
  } rows[] = {
      {"usblp", S_IFCHR, UsblpMajor, NodeKind::CharacterDevice, NodeKind::CharacterDevice},
      {"memory device", S_IFCHR, 1, NodeKind::None, NodeKind::CharacterDevice},
      {"tty", S_IFCHR, 4, NodeKind::None, NodeKind::CharacterDevice},
      {"socket", S_IFSOCK, 0, NodeKind::None, NodeKind::Socket},
      {"block device", S_IFBLK, UsblpMajor, NodeKind::None, NodeKind::None},
      {"regular file", S_IFREG, 0, NodeKind::None, NodeKind::None},
      {"fifo", S_IFIFO, 0, NodeKind::None, NodeKind::None},
      {"directory", S_IFDIR, 0, NodeKind::None, NodeKind::None},
  };
  for (const Row& row : rows) {
    // The status is filled in by hand, so the test needs neither real devices nor the privilege to
    // create them.
    struct stat status {};
    // The permission bits are there because a real st_mode has them; comparing the whole mode with
    // S_IFCHR would fail.
    status.st_mode = row.type | 0600;
    status.st_rdev = makedev(row.major, 0);
    EXPECT_EQ(MachineNodeKind(status, true), row.realRoot) << row.name;
    EXPECT_EQ(MachineNodeKind(status, false), row.testRoot) << row.name;
  }
}

}  // namespace
}  // namespace kiv
