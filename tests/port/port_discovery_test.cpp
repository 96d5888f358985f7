// The walk over the platform's interfaces, on a scripted list.
#include "port/port_discovery.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

#include "port/port_layer.h"
#include "tests/port/port_fakes.h"
#include "tests/port/printer_path.h"

namespace kiv {
namespace {

using testing::FakeBackend;
using testing::FakeLister;
using testing::ListedInterface;
using testing::PrinterGuid;
using testing::PrinterPath;

// Looks at every byte of both arrays, not just the first, so the tail of a longer path from an
// earlier listing would be noticed behind a new terminator. The free handle is -1 because 0 is a
// valid descriptor.
bool IsReset(const PortEntry& entry) {
  for (char c : entry.interfacePath)
    if (c != '\0') return false;
  for (char c : entry.productId)
    if (c != '\0') return false;
  return entry.handle == -1 && entry.portNumber == 0;
}

class DiscoveryTest : public ::testing::Test {
 protected:
  // The raw pointers are taken before the moves, which leave the local owners empty. They stay
  // valid as long as layer_ lives, since it then owns both fakes.
  DiscoveryTest() {
    auto lister = std::make_unique<FakeLister>();
    auto backend = std::make_unique<FakeBackend>();
    lister_ = lister.get();
    backend_ = backend.get();
    layer_ = std::make_unique<PortLayer>(std::move(lister), std::move(backend));
  }

  // The port doubles as the node number, so one argument identifies an interface in both roles.
  void Add(const std::string& path, int port, InterfaceLookup lookup = InterfaceLookup::Found) {
    lister_->interfaces.push_back({path, static_cast<std::uint8_t>(port), port, lookup});
  }

  FakeLister* lister_;
  FakeBackend* backend_;
  std::unique_ptr<PortLayer> layer_;
};

TEST_F(DiscoveryTest, RecordsOnlyTheMakersInterfacesPackedInOrder) {
  Add(PrinterPath("1234", "0001", "A"), 0);  // another vendor before
  Add(PrinterPath("5e2d", "a001", "M1"), 1);
  Add(PrinterPath("5e2d", "a002", "X"), 2, InterfaceLookup::Skipped);  // cannot be taken
  Add(PrinterPath("04b8", "0005", "B"), 3);                            // another vendor between
  Add(PrinterPath("5e2d", "a003", "M2"), 4);
  Add(PrinterPath("5E2D", "a004", "C"), 5);         // upper-case vendor part
  Add(PrinterPath("abcd", "0001", "vid_5e2d"), 6);  // ours only after the first "vid"
  Add(PrinterPath("0bda", "0009", "D"), 7);         // another vendor after
  // Of the eight listed, ports 1 and 4 remain. They land in entries 0 and 1, so an entry's index
  // says nothing about its place in the listing.
  EXPECT_EQ(layer_->EnumeratePorts(), 2);
  EXPECT_STREQ(layer_->GetPortEntry(0)->interfacePath, PrinterPath("5e2d", "a001", "M1").c_str());
  EXPECT_STREQ(layer_->GetPortEntry(0)->productId, "a001");
  EXPECT_EQ(layer_->GetPortEntry(0)->portNumber, 1);
  EXPECT_EQ(layer_->GetPortEntry(0)->handle, -1);
  EXPECT_STREQ(layer_->GetPortEntry(1)->interfacePath, PrinterPath("5e2d", "a003", "M2").c_str());
  EXPECT_EQ(layer_->GetPortEntry(1)->portNumber, 4);
  for (int i = 2; i < PortTableSize; ++i) EXPECT_TRUE(IsReset(layer_->Table().entries[i])) << i;
  // The set is closed once for the whole walk, not once per interface.
  EXPECT_EQ(lister_->closeSets, 1);
  EXPECT_TRUE(layer_->DiscoveryError().empty());
}

TEST_F(DiscoveryTest, NineMachinesRecordEight) {
  for (int i = 0; i < 9; ++i) Add(PrinterPath("5e2d", "a00" + std::to_string(i), "S"), i);
  EXPECT_EQ(layer_->EnumeratePorts(), PortTableSize);
  // Ports 0 to 7 keep their places; the ninth machine, port 8, pushes none of them out.
  for (int i = 0; i < PortTableSize; ++i) EXPECT_EQ(layer_->GetPortEntry(i)->portNumber, i) << i;
}

// What is not recorded is said: beyond the table, too long for interfacePath, or unusable
// as the lister says; another vendor's interface is passed over without a word.
TEST_F(DiscoveryTest, TheMakersInterfacesNotRecordedAreLeftOutWithWhy) {
  const std::string fixed = PrinterPath("5e2d", "a001", "");
  // Padding the serial by 256 less the fixed part gives a path of exactly 256 characters, one more
  // than interfacePath can hold beside its terminator.
  const std::string tooLong = PrinterPath("5e2d", "a001", std::string(256 - fixed.size(), 'L'));
  Add(tooLong, 0);
  lister_->interfaces.push_back(
      {PrinterPath("5e2d", "a001", "GONE"), 1, 1, InterfaceLookup::Unusable});
  lister_->interfaces.push_back(
      {PrinterPath("04b8", "0001", "OTHER"), 2, 2, InterfaceLookup::Unusable});
  // Ten machines, ports 3 to 12, meet an empty table because the two before them took no entry.
  // Ports 3 to 10 fill the eight places, which leaves S11 and S12 over.
  for (int i = 3; i < 13; ++i) Add(PrinterPath("5e2d", "a001", "S" + std::to_string(i)), i);
  EXPECT_EQ(layer_->EnumeratePorts(), PortTableSize);
  EXPECT_EQ(layer_->GetPortEntry(0)->portNumber, 3);
  const std::vector<LeftOutInterface>& leftOut = layer_->LeftOut();
  // One too long, one unusable and two without room make four, in the order of the walk. The other
  // vendor's unusable interface is not among them.
  ASSERT_EQ(leftOut.size(), 4u);
  EXPECT_EQ(leftOut[0].interfacePath, tooLong);
  EXPECT_EQ(leftOut[0].why, LeftOutInterface::Why::PathTooLong);
  EXPECT_EQ(leftOut[1].interfacePath, PrinterPath("5e2d", "a001", "GONE"));
  EXPECT_EQ(leftOut[1].why, LeftOutInterface::Why::Unusable);
  EXPECT_EQ(leftOut[2].interfacePath, PrinterPath("5e2d", "a001", "S11"));
  EXPECT_EQ(leftOut[2].why, LeftOutInterface::Why::TableFull);
  EXPECT_EQ(leftOut[3].interfacePath, PrinterPath("5e2d", "a001", "S12"));
  // Counts just those refused by the full table, two of the four.
  EXPECT_EQ(layer_->LeftOutForRoom(), 2);
  // The next listing starts afresh.
  lister_->interfaces.clear();
  EXPECT_EQ(layer_->EnumeratePorts(), 0);
  EXPECT_TRUE(layer_->LeftOut().empty());
}

TEST_F(DiscoveryTest, ExaminesAtMost127Indices) {
  for (int i = 0; i < 127; ++i) Add(PrinterPath("1234", "0001", std::to_string(i)), i);
  Add(PrinterPath("5e2d", "a001", "late"), 127);
  EXPECT_EQ(layer_->EnumeratePorts(), 0);
  // Indices 0 to 126 were looked up, so the machine at 127 was not reached although the list holds
  // it.
  ASSERT_EQ(lister_->asked.size(), 127u);
  EXPECT_EQ(lister_->asked.back(), 126);

  // Puts a machine at the last index that is examined, to fix the limit from the other side as
  // well.
  lister_->interfaces[126] = {PrinterPath("5e2d", "a001", "last"), 126, 126};
  EXPECT_EQ(layer_->EnumeratePorts(), 1);
  EXPECT_EQ(layer_->GetPortEntry(0)->portNumber, 126);
}

TEST_F(DiscoveryTest, EndsTheWalkPastTheLastInterface) {
  Add(PrinterPath("5e2d", "a001", "S"), 0);
  EXPECT_EQ(layer_->EnumeratePorts(), 1);
  // Index 1 is asked for because the end shows only in the lister's answer NoMoreItems; after that
  // the walk stops.
  EXPECT_EQ(lister_->asked, (std::vector<int>{0, 1}));
}

TEST_F(DiscoveryTest, PathWithoutPidIsRecordedWithEmptyProductId) {
  Add(std::string("\\\\?\\usb#vid_5e2d#serial") + PrinterGuid, 3);
  ASSERT_EQ(layer_->EnumeratePorts(), 1);
  EXPECT_STREQ(layer_->GetPortEntry(0)->productId, "");
  EXPECT_EQ(layer_->GetPortEntry(0)->portNumber, 3);
}

TEST_F(DiscoveryTest, PathThatDoesNotFitIsSkipped) {
  const std::string fixed = PrinterPath("5e2d", "a001", "");
  const std::string longest = PrinterPath("5e2d", "a001", std::string(255 - fixed.size(), 'x'));
  const std::string tooLong = PrinterPath("5e2d", "a001", std::string(256 - fixed.size(), 'y'));
  ASSERT_EQ(longest.size(), 255u);
  Add(tooLong, 0);
  // The explicit length of 29 keeps the zero byte and the b behind it in the string. Read back
  // from a character array, such a path would end at the a and name another interface, so it is
  // not recorded.
  Add(std::string("\\\\?\\usb#vid_5e2d&pid_a001#a\0b", 29), 1);
  Add(longest, 2);
  ASSERT_EQ(layer_->EnumeratePorts(), 1);
  // 255 characters and the terminator just fit, and the path comes back uncut.
  EXPECT_EQ(std::string(layer_->GetPortEntry(0)->interfacePath), longest);
  EXPECT_EQ(layer_->GetPortEntry(0)->portNumber, 2);
}

TEST_F(DiscoveryTest, NoSetGivesAnEmptyTableAndTheListersError) {
  Add(PrinterPath("5e2d", "a001", "S"), 0);
  ASSERT_EQ(layer_->EnumeratePorts(), 1);
  // From here OpenSet fails. The entry recorded by the first walk must go all the same, or callers
  // would go on using a stale port.
  lister_->hasSet = false;
  lister_->error = "root is gone";
  EXPECT_EQ(layer_->EnumeratePorts(), 0);
  EXPECT_EQ(layer_->DiscoveryError(), "root is gone");
  for (const PortEntry& entry : layer_->Table().entries) EXPECT_TRUE(IsReset(entry));
  EXPECT_EQ(lister_->asked.size(), 2u);  // the second walk asked nothing

  // A failure is not remembered: the next good walk fills the table and clears the error text.
  lister_->hasSet = true;
  lister_->error.clear();
  EXPECT_EQ(layer_->EnumeratePorts(), 1);
  EXPECT_TRUE(layer_->DiscoveryError().empty());
}

TEST_F(DiscoveryTest, RefillReplacesEveryEntryAndClosesOpenPorts) {
  for (int i = 0; i < 3; ++i) Add(PrinterPath("5e2d", "a00" + std::to_string(i), "S"), i);
  ASSERT_EQ(layer_->EnumeratePorts(), 3);
  const int handle = layer_->OpenPort(2, "pipe01");
  ASSERT_GE(handle, 0);
  // The open port was entry 2, which the shorter list no longer fills. Its handle has to be closed
  // before the entry is reset, or the descriptor would leak.
  lister_->interfaces.resize(1);
  EXPECT_EQ(layer_->EnumeratePorts(), 1);
  EXPECT_EQ(backend_->closedHandles, (std::vector<int>{handle}));
  for (int i = 1; i < PortTableSize; ++i) EXPECT_TRUE(IsReset(layer_->Table().entries[i])) << i;
}

TEST_F(DiscoveryTest, GetPortEntryGivesOnlyRecordedEntries) {
  for (int i = 0; i < 3; ++i) Add(PrinterPath("5e2d", "a001", std::to_string(i)), i);
  EXPECT_EQ(layer_->GetPortEntry(0), nullptr);  // nothing enumerated yet
  ASSERT_EQ(layer_->EnumeratePorts(), 3);
  // With three recorded, 3 and 7 lie inside the table but are free, while 8 and the negative
  // indices lie outside. Both kinds give null.
  const struct {
    int index;
    bool given;
  } rows[] = {{0, true},  {2, true},   {3, false},       {7, false},
              {8, false}, {-1, false}, {INT_MIN, false}, {INT_MAX, false}};
  for (const auto& row : rows) {
    const PortEntry* entry = layer_->GetPortEntry(row.index);
    EXPECT_EQ(entry != nullptr, row.given) << "index " << row.index;
    if (entry != nullptr) {
      // The pointer leads into the table itself and is no copy, so what it shows changes when the
      // table is filled again.
      EXPECT_EQ(entry, &layer_->Table().entries[row.index]);
    }
  }
}

}  // namespace
}  // namespace kiv
