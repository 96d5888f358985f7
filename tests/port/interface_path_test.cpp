/*
 * Checks how an interface path is read: whether it belongs to vendor 5e2d, which product and
 * instance it names, and whether an open may use it. Tables of paths with their expected answers
 * are run on strings alone, so no device is needed and the tests can run in any order. Discovery's
 * vendor test keeps to the case of the text, while the one for device notices does not. Other
 * tests go the opposite way, building a path and escaping a serial.
 */
#include "port/interface_path.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/port/printer_path.h"

namespace kiv {
namespace {

using testing::PrinterGuid;
using testing::PrinterPath;

// The three answers are independent: a path may pass the vendor test and still fail the gate, and
// a product is read even from another vendor's path.
struct PathCase {
  const char* name;
  std::string path;
  bool vendor;  // discovery records it
  const char* product;
  bool gate;  // the open lets it through
};

const PathCase PathCases[] = {
    {"usual", PrinterPath("5e2d", "a001", "SIM0001"), true, "a001", true},
    {"upper_case_vendor", std::string("\\\\?\\usb#vid_5E2D&pid_a001#S") + PrinterGuid, false,
     "a001", false},
    {"other_vendor", std::string("\\\\?\\usb#vid_1234&pid_a001#S") + PrinterGuid, false, "a001",
     false},
    {"ours_after_first_vid", std::string("\\\\?\\usb#vid_1234&pid_a001#vid_5e2d") + PrinterGuid,
     false, "a001", false},
    {"any_separator", std::string("\\\\?\\usb#vid#5e2d&pid#b002#S") + PrinterGuid, true, "b002",
     false},
    {"vendor_off_offset", "\\\\?\\usb##vid_5e2d&pid_a001#S", true, "a001", false},
    {"vendor_at_start", "vid_5e2d&pid_a001", true, "a001", false},
    {"no_pid", std::string("\\\\?\\usb#vid_5e2d#S") + PrinterGuid, true, "", true},
    {"short_pid", "\\\\?\\usb#vid_5e2d&pid_ab", true, "ab", true},
    {"pid_at_end", "\\\\?\\usb#vid_5e2d&pid", true, "", true},
    {"pid_separator_at_end", "\\\\?\\usb#vid_5e2d&pid_", true, "", true},
    {"vendor_cut_short", "\\\\?\\usb#vid_5e2", false, "", false},
    {"vid_at_end", "\\\\?\\usb#vid", false, "", false},
    {"no_vid", "\\\\?\\usb#pid_a001", false, "a001", false},
    {"exactly_sixteen", "\\\\?\\usb#vid_5e2d", true, "", true},
    {"empty", "", false, "", false},
};

class InterfacePathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(InterfacePathTest, VendorTestProductIdAndGate) {
  const PathCase& c = GetParam();
  EXPECT_EQ(MatchesVendor(c.path), c.vendor);
  EXPECT_EQ(ProductIdOf(c.path), c.product);
  EXPECT_EQ(PassesVendorGate(c.path), c.gate);
}

INSTANTIATE_TEST_SUITE_P(Paths, InterfacePathTest, ::testing::ValuesIn(PathCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Device notices are filtered by vendor whatever the case of the path.
TEST(MatchesVendorAnyCaseTest, TakesEitherCaseOfOurVendorOnly) {
  const struct {
    std::string path;
    bool ours;
  } cases[] = {
      {PrinterPath("5e2d", "a001", "SIM0001"), true},
      {"\\\\?\\USB#VID_5E2D&PID_A001#SIM0001#{28D78FAD-5A12-11D1-AE5B-0000F803A8C2}", true},
      {"\\\\?\\usb#Vid_5E2d&pid_a001#S", true},
      {"\\\\?\\USB#VID_1234&PID_A001#S", false},
      {"\\\\?\\USB#VID_1234&PID_A001#VID_5E2D", false},
      {"\\\\?\\USB#VID_5E2", false},
      {"\\\\?\\usb#vid_5e2d" + std::string(260, 'x'), false},  // longer than any interface path
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchesVendorAnyCase(c.path), c.ours) << c.path;
}

TEST(BuildInterfacePathTest, GivesThePrinterInterfaceForm) {
  // The old text must be gone afterwards: the path is replaced, not appended to.
  std::string path = "left over";
  BuildInterfacePath(path, "5e2d", "a001", "SIM0001");
  EXPECT_EQ(path, PrinterPath("5e2d", "a001", "SIM0001"));
  EXPECT_TRUE(MatchesVendor(path));
  EXPECT_TRUE(PassesVendorGate(path));
}

TEST(InstanceTest, TheFieldBetweenTheSecondAndTheLastHash) {
  // With just two hashes, as in the row ending in #SIM, the second is also the last, so nothing
  // lies between them.
  const struct {
    std::string path;
    const char* instance;
  } cases[] = {
      {PrinterPath("5e2d", "a001", "SIM0001"), "SIM0001"},
      {PrinterPath("5e2d", "a001", "AB#CD"), "AB#CD"},  // as Windows writes a '\' of its ID
      {PrinterPath("5e2d", "a001", ""), ""},
      {"\\\\?\\usb#vid_5e2d&pid_a001", ""},
      {"\\\\?\\usb#vid_5e2d&pid_a001#SIM", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(InstanceOf(c.path), c.instance) << c.path;
}

TEST(InstanceTest, EscapedSerialsHoldNoSeparator) {
  // The percent sign is escaped too, or a literal %23 could not be told from an escaped #.
  const struct {
    std::string serial;
    const char* escaped;
  } cases[] = {
      {"SIM0001", "SIM0001"},  {"AB#CD", "AB%23CD"},          {"100%", "100%25"},
      {"a\\b c", "a%5Cb%20c"}, {"\x01\x7f\xff", "%01%7F%FF"}, {"\xc3\xa9", "%C3%A9"},
  };
  for (const auto& c : cases) {
    // Declared inside the loop because the call appends to what is there.
    std::string escaped;
    AppendEscapedSerial(escaped, c.serial);
    EXPECT_EQ(escaped, c.escaped);
  }
}

}  // namespace
}  // namespace kiv
