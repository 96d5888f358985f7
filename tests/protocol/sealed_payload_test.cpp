/*
 * Checks sealing from its parts up to the whole: shuffle tables, the key offset, the sealed
 * block's layout and finally opening it again. Seal adds up the data into a check byte, derives
 * one table from key and check byte for placing bytes and another from key and data for filler,
 * then scatters 256 plain bytes over the body. Unseal has to rebuild the placing table from the
 * key and the check byte carried in the block. A Sealer owns a single block and overwrites it on
 * the next successful Seal, so tests that need an earlier result copy it first.
 */
#include "protocol/sealed_payload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support/capture_file.h"

namespace kiv {
namespace {

ShuffleTable Identity() {
  ShuffleTable t;
  for (unsigned i = 0; i < 256; ++i) t[i] = static_cast<std::uint8_t>(i);
  return t;
}

// With exactly 256 entries, seeing all 256 values means that none occurs twice.
bool IsPermutation(const ShuffleTable& t) {
  bool seen[256]{};
  for (auto v : t) seen[v] = true;
  return std::all_of(std::begin(seen), std::end(seen), [](bool b) { return b; });
}

TEST(ShuffleSwapTest, Partners) {
  struct Case {
    std::uint8_t position, byte, partner;
  };
  // With byte 0, position 3 still moves, to 15, while position 0 is its own partner for both bytes
  // tried, which leaves the table as it was.
  const Case cases[] = {{1, 2, 5}, {3, 0, 15}, {255, 255, 254}, {0, 0, 0}, {0, 7, 0}};
  for (const Case& c : cases) {
    ShuffleTable t = Identity();
    ShuffleSwap(t, c.position, c.byte);
    ShuffleTable want = Identity();
    std::swap(want[c.position], want[c.partner]);
    EXPECT_EQ(t, want) << int{c.position} << "," << int{c.byte};
  }
}

TEST(ShuffleTableTest, BuiltTablesArePermutationsAndPrintNothing) {
  test::CaptureFile out;
  // A fixed seed makes the inputs the same in each run, so a failing round can be repeated.
  // Lengths run from 0 to 39.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::uint8_t> input(rng() % 40);
    for (auto& b : input) b = static_cast<std::uint8_t>(rng());
    ShuffleTable t;
    EXPECT_EQ(BuildShuffleTable(input.data(), static_cast<int>(input.size()), t, out.get()), 0);
    EXPECT_TRUE(IsPermutation(t));
  }
  EXPECT_EQ(out.Text(), "");
}

TEST(ShuffleTableTest, SeedsStirEvenAnEmptyInputAndInputMatters) {
  ShuffleTable seedsOnly, negative, withByte;
  BuildShuffleTable(nullptr, 0, seedsOnly);
  // A negative length is treated as empty, so the null pointer is not read.
  BuildShuffleTable(nullptr, -3, negative);
  const std::uint8_t zero = 0;
  BuildShuffleTable(&zero, 1, withByte);
  EXPECT_NE(seedsOnly, Identity());
  EXPECT_EQ(negative, seedsOnly);
  EXPECT_NE(withByte, seedsOnly);  // a zero byte still stirs
}

TEST(KeyOffsetTest, SumLessLength) {
  EXPECT_EQ(KeyOffset(""), 0);
  EXPECT_EQ(KeyOffset(std::string("\x64\x64\x64", 3)), 41);  // 300 - 3 = 297 = 41 mod 256
  EXPECT_EQ(KeyOffset("A"), 64);
  // Both the sum and the length stop at the zero byte: 65 + 66 - 2 = 129, with C and D left out.
  EXPECT_EQ(KeyOffset(std::string("AB\0CD", 5)), KeyOffset("AB"));  // up to the first zero
}

// The plain byte that body position PlaceTable[x] carries, undoing PlaceByte.
std::vector<std::uint8_t> PlainFrom(const Sealer& s, std::uint8_t k) {
  std::vector<std::uint8_t> plain(256);
  const auto& pt = s.PlaceTable();
  for (unsigned i = 0; i < 256; ++i) {
    // The index wraps at 256: with an offset of 41, plain position 250 gives x = 291 - 256 = 35.
    const auto x = static_cast<std::uint8_t>(i + k);
    // Placing adds pt[255 - x] and subtracts pt[x], so this does the opposite. The cast brings the
    // result back to 0..255.
    plain[i] = static_cast<std::uint8_t>(s.Block().body[pt[x]] - pt[255 - x] + pt[x]);
  }
  return plain;
}

TEST(SealTest, LayoutOfTheNineByteRecord) {
  Sealer sealer;
  const std::uint8_t record[9] = {0x07, 0xE8, 0x07, 0x13, 0x08, 0x1E, 0x00, 0x05, 0x00};
  const std::string key = "8065ztbn";
  const SealedBlock* block = sealer.Seal(key, record, 9);
  ASSERT_EQ(block, &sealer.Block());
  // The sum is kept to one byte: 308 - 256 = 52, or 0x34. The record's two zero bytes are left out
  // because they add nothing.
  const auto sum = static_cast<std::uint8_t>(0x07 + 0xE8 + 0x07 + 0x13 + 0x08 + 0x1E + 0x05);
  EXPECT_EQ(block->checkByte, sum);

  // The tables are those of their defining inputs.
  ShuffleTable place, fill;
  // The placing table depends on the data only through the check byte, which the block carries
  // openly; otherwise the body could not be put back in order before the data is known.
  std::string placeInput = key + static_cast<char>(sum);
  BuildShuffleTable(reinterpret_cast<const std::uint8_t*>(placeInput.data()), 9, place);
  std::string fillInput = key + std::string(reinterpret_cast<const char*>(record), 9);
  BuildShuffleTable(reinterpret_cast<const std::uint8_t*>(fillInput.data()), 17, fill);
  EXPECT_EQ(sealer.PlaceTable(), place);
  EXPECT_EQ(sealer.FillTable(), fill);

  const auto plain = PlainFrom(sealer, KeyOffset(key));
  // The plain order is length, data, sum, then filler, where filler position i holds fill[i] and
  // not a fresh count from zero.
  EXPECT_EQ(plain[0], 9);
  EXPECT_TRUE(std::equal(record, record + 9, plain.begin() + 1));
  EXPECT_EQ(plain[10], sum);
  for (unsigned i = 11; i < 256; ++i) EXPECT_EQ(plain[i], fill[i]) << i;
}

TEST(SealTest, EveryBodyPositionIsWrittenOnce) {
  // Two seals with complementary prefill must give the same block if every position is
  // overwritten.
  Sealer a, b;
  const std::uint8_t data[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  a.Seal("zz", data, 9);
  std::vector<std::uint8_t> first(a.Block().body, a.Block().body + 256);
  // Leaves the body full of another key's output, so a position skipped by the next Seal would
  // keep a stale byte and differ from the first block.
  b.Seal("other", data, 3);
  b.Seal("zz", data, 9);
  EXPECT_EQ(std::vector<std::uint8_t>(b.Block().body, b.Block().body + 256), first);
  // PlaceTable is a permutation, so body positions PlaceTable[x] cover 0..255.
  EXPECT_TRUE(IsPermutation(a.PlaceTable()));
}

TEST(SealTest, SameInputGivesTheSameBlock) {
  Sealer sealer;
  const std::uint8_t data[9] = {0x07, 0xD1, 1, 1, 0, 0, 0, 1, 0};
  // Both arguments point into the same block, so it does not matter which is evaluated first; the
  // bytes are copied only after Seal has run. The copy is needed because the next Seal reuses the
  // block.
  std::vector<std::uint8_t> first(sealer.Seal("8065ztbn", data, 9)->Bytes(),
                                  sealer.Block().Bytes() + SealedBlockSize);
  std::vector<std::uint8_t> second(sealer.Seal("8065ztbn", data, 9)->Bytes(),
                                   sealer.Block().Bytes() + SealedBlockSize);
  EXPECT_EQ(first, second);
}

TEST(SealTest, LengthEdges) {
  Sealer sealer;
  std::vector<std::uint8_t> data(300);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31 + 5);

  // Empty data: length and sum 0, filler from the key alone, place table from key + 0.
  ASSERT_NE(sealer.Seal("key", data.data(), 0), nullptr);
  EXPECT_EQ(sealer.Block().checkByte, 0);
  auto plain = PlainFrom(sealer, KeyOffset("key"));
  EXPECT_EQ(plain[0], 0);
  EXPECT_EQ(plain[1], 0);
  ShuffleTable fill;
  // The length 3 leaves out the literal's terminating zero, which would otherwise stir the table
  // once more.
  BuildShuffleTable(reinterpret_cast<const std::uint8_t*>("key"), 3, fill);
  EXPECT_EQ(sealer.FillTable(), fill);
  for (unsigned i = 2; i < 256; ++i) EXPECT_EQ(plain[i], fill[i]) << i;

  // 254 bytes: the sum sits at 255 and there is no filler.
  ASSERT_NE(sealer.Seal("k", data.data(), 254), nullptr);
  plain = PlainFrom(sealer, KeyOffset("k"));
  EXPECT_EQ(plain[0], 254);
  EXPECT_EQ(plain[255], sealer.Block().checkByte);

  // Only the low 8 bits of the length count: 265 seals 9 bytes.
  ASSERT_NE(sealer.Seal("k", data.data(), 265), nullptr);
  EXPECT_EQ(PlainFrom(sealer, KeyOffset("k"))[0], 9);

  // Beyond the limits nothing is sealed: 255 bytes has no place for the sum, and key and
  // data must fit the working buffer together.
  EXPECT_EQ(sealer.Seal("k", data.data(), 255), nullptr);
  const std::string key278(278, 'a'), key279(279, 'a'), key200(200, 'b');
  // Two limits show here: key and data together may reach 280 bytes, and the key alone may not
  // reach 279, even with no data.
  EXPECT_NE(sealer.Seal(key278, data.data(), 2), nullptr);
  EXPECT_EQ(sealer.Seal(key278, data.data(), 3), nullptr);
  EXPECT_EQ(sealer.Seal(key279, data.data(), 0), nullptr);
  EXPECT_NE(sealer.Seal(key200, data.data(), 80), nullptr);
  EXPECT_EQ(sealer.Seal(key200, data.data(), 81), nullptr);
}

TEST(SealTest, EmptyKeyAndEmptyData) {
  Sealer sealer;
  // A null data pointer is accepted when the length is zero.
  ASSERT_NE(sealer.Seal("", nullptr, 0), nullptr);
  ShuffleTable seedsOnly, zeroOnly;
  BuildShuffleTable(nullptr, 0, seedsOnly);
  const std::uint8_t zero = 0;
  BuildShuffleTable(&zero, 1, zeroOnly);
  EXPECT_EQ(sealer.FillTable(), seedsOnly);
  EXPECT_EQ(sealer.PlaceTable(), zeroOnly);
  UnsealedData out;
  EXPECT_EQ(Unseal("", sealer.Block(), out), 1);
  EXPECT_EQ(out.length, 0);
}

TEST(UnsealTest, RoundTripsOverRandomKeysAndData) {
  std::mt19937 rng(2026);
  Sealer sealer;
  for (int round = 0; round < 500; ++round) {
    std::string key(rng() % 24, '\0');
    for (auto& c : key) c = static_cast<char>(1 + rng() % 255);  // no zero inside
    // The first ten rounds use lengths 0 to 9 in turn, so the short cases are sure to be covered;
    // later rounds draw any length up to the maximum.
    std::vector<std::uint8_t> data(round < 10 ? round : rng() % (SealDataMax + 1));
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    const SealedBlock* block = sealer.Seal(key, data.data(), static_cast<int>(data.size()));
    ASSERT_NE(block, nullptr);
    UnsealedData out;
    ASSERT_EQ(Unseal(key, *block, out), 1) << "round " << round;
    EXPECT_EQ(std::vector<std::uint8_t>(out.bytes, out.bytes + out.length), data) << round;
  }
}

TEST(UnsealTest, RefusesWrongKeyFlippedBytesAndWrongLength) {
  Sealer sealer;
  const std::uint8_t record[9] = {0x07, 0xE8, 0x07, 0x13, 0x08, 0x1E, 0x00, 0x05, 0x00};
  // A copy, so that each changed variant below starts from the same block.
  const SealedBlock sealed = *sealer.Seal("8065ztbn", record, 9);
  UnsealedData out;
  ASSERT_EQ(Unseal("8065ztbn", sealed, out), 1);

  // These cover a changed last character, a missing one, no key at all, an added one and an
  // unrelated short key.
  for (const char* wrong : {"8065ztbm", "8065ztb", "", "8065ztbn!", "x"})
    EXPECT_EQ(Unseal(wrong, sealed, out), 0) << wrong;

  // Every single flipped bit of the 257 bytes is caught.
  int accepted = 0;
  // 257 bytes of 8 bits give 2056 variants. They are counted and checked once, which keeps a
  // failure from printing thousands of messages.
  for (std::size_t i = 0; i < SealedBlockSize; ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      SealedBlock b = sealed;
      reinterpret_cast<std::uint8_t*>(&b)[i] ^= static_cast<std::uint8_t>(1u << bit);
      accepted += Unseal("8065ztbn", b, out);
    }
  }
  EXPECT_EQ(accepted, 0);

  // A wrong length byte: rewrite plain position 0 and re-place it.
  const std::uint8_t k = KeyOffset("8065ztbn");
  for (std::uint8_t badLength : {std::uint8_t{8}, std::uint8_t{10}, std::uint8_t{255}}) {
    Sealer forger;
    forger.Seal("8065ztbn", record, 9);
    // PlaceByte uses the tables left by the Seal just before, so that call must come first. A
    // length of 8 points to position 9 for the sum, which holds the record's final 0x00 and not
    // 0x34; 10 points into the filler, and 255 past the end.
    forger.PlaceByte(0, k, badLength);
    EXPECT_EQ(Unseal("8065ztbn", forger.Block(), out), 0) << int{badLength};
  }
}

}  // namespace
}  // namespace kiv
