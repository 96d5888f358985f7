/*
 * Scatters a short run of data over a 256-byte block through a key-dependent permutation, and
 * opens such a block again. The data sum feeds the place table and also travels in clear, so the
 * opening side can rebuild that table before it knows the data; the fill table can follow only
 * once the data is out. Both sides must therefore feed the same bytes to the tables in the same
 * order.
 */
#include "protocol/sealed_payload.h"

#include <cstring>
#include <utility>

namespace kiv {

namespace {

constexpr std::uint8_t Not(unsigned x) { return static_cast<std::uint8_t>(255u - (x & 0xFFu)); }

std::uint8_t Sum(const std::uint8_t* bytes, std::size_t count) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += bytes[i];
  return static_cast<std::uint8_t>(sum);
}

}  // namespace

void ShuffleSwap(ShuffleTable& table, std::uint8_t position, std::uint8_t byte) {
  const unsigned p = position;
  const unsigned a = byte;
  // Only the low byte of the result counts. Position 1 with byte 0x3A gives 1 + 58 + 254 * (58 +
  // 197) = 64829, so j is 61.
  const auto j = static_cast<std::uint8_t>(p + a + Not(p) * (a + p * Not(a)));
  std::swap(table[p], table[j]);
}

int BuildShuffleTable(const std::uint8_t* input, int count, ShuffleTable& table, std::FILE* out) {
  // From this identity start the table is changed by swaps alone, so it stays a permutation.
  // PlaceByte relies on that to give each position its own body byte.
  for (unsigned i = 0; i < 256; ++i) table[i] = static_cast<std::uint8_t>(i);
  for (std::uint8_t seed : ShuffleSeeds)
    for (unsigned p = 0; p < 256; ++p) ShuffleSwap(table, static_cast<std::uint8_t>(p), seed);
  for (int k = 0; k < count; ++k)
    for (unsigned p = 0; p < 256; ++p) ShuffleSwap(table, static_cast<std::uint8_t>(p), input[k]);

  bool seen[256]{};
  for (std::uint8_t v : table) seen[v] = true;
  int missing = 0;
  for (unsigned v = 0; v < 256; ++v) {
    if (seen[v]) continue;
    std::fprintf(out, "Create Shuffle Table[0x%02x] Error!!\n\r", v);
    missing = 1;
  }
  return missing;
}

std::string_view KeyBytes(std::string_view key) {
  const auto zero = key.find('\0');
  return zero == std::string_view::npos ? key : key.substr(0, zero);
}

std::uint8_t KeyOffset(std::string_view key) {
  key = KeyBytes(key);
  const std::uint8_t sum = Sum(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
  // For the key "AB" this is 65 + 66 - 2 = 129; an empty key gives 0.
  return static_cast<std::uint8_t>(sum - key.size());
}

void Sealer::PlaceByte(std::uint8_t i, std::uint8_t keyOffset, std::uint8_t value) {
  // The sum wraps at 256, so the 256 plain positions reach 256 different table entries.
  const auto x = static_cast<std::uint8_t>(i + keyOffset);
  block_.body[placeTable_[x]] =
      static_cast<std::uint8_t>(value + placeTable_[255 - x] - placeTable_[x]);
}

const SealedBlock* Sealer::Seal(std::string_view key, const std::uint8_t* data, int length) {
  key = KeyBytes(key);
  const std::size_t L = key.size();
  // Only the low byte of length counts: 256 seals no data, and -1 becomes 255 and is refused
  // below.
  const auto n = static_cast<std::size_t>(static_cast<unsigned>(length) & 0xFFu);
  // Beyond these the sum byte has no plain position or the tables' input does not fit.
  if (n > SealDataMax || L + 2 > SealWorkingSize || L + n > SealWorkingSize) return nullptr;

  const std::uint8_t s = Sum(data, n);
  block_.checkByte = s;

  std::memcpy(working_, key.data(), L);
  working_[L] = s;
  working_[L + 1] = 0;
  BuildShuffleTable(working_, static_cast<int>(L + 1), placeTable_);
  // The data overwrites the check byte at working_[L], so the place table must be finished before
  // this copy.
  if (n != 0) std::memcpy(working_ + L, data, n);
  BuildShuffleTable(working_, static_cast<int>(L + n), fillTable_);

  const std::uint8_t k = KeyOffset(key);
  // With n = 4, position 0 holds 4, positions 1 to 4 the data, 5 the sum and 6 to 255 the filler.
  for (unsigned i = 0; i < 256; ++i) {
    std::uint8_t plain;
    if (i == 0)
      plain = static_cast<std::uint8_t>(n);
    else if (i <= n)
      plain = data[i - 1];
    else if (i == n + 1)
      plain = s;
    else
      plain = fillTable_[i];
    PlaceByte(static_cast<std::uint8_t>(i), k, plain);
  }
  return &block_;
}

int Unseal(std::string_view key, const SealedBlock& block, UnsealedData& out) {
  key = KeyBytes(key);
  const std::size_t L = key.size();
  if (L + 2 > SealWorkingSize) return 0;

  std::uint8_t working[SealWorkingSize];
  std::memcpy(working, key.data(), L);
  const std::uint8_t s = block.checkByte;
  working[L] = s;
  ShuffleTable place;
  BuildShuffleTable(working, static_cast<int>(L + 1), place);

  const std::uint8_t k = KeyOffset(key);
  std::uint8_t plain[256];
  for (unsigned i = 0; i < 256; ++i) {
    const auto x = static_cast<std::uint8_t>(i + k);
    // Takes away the table difference that PlaceByte added, modulo 256.
    plain[i] = static_cast<std::uint8_t>(block.body[place[x]] - place[255 - x] + place[x]);
  }

  const std::size_t n = plain[0];
  // Under a wrong key n can be any byte, so it is bounded before it serves as an index; at 254 the
  // sum sits in the last position, 255.
  if (n > SealDataMax || L + n > SealWorkingSize) return 0;
  if (plain[n + 1] != s || Sum(plain + 1, n) != s) return 0;

  std::memcpy(working + L, plain + 1, n);
  ShuffleTable fill;
  BuildShuffleTable(working, static_cast<int>(L + n), fill);
  for (std::size_t i = n + 2; i < 256; ++i)
    if (plain[i] != fill[i]) return 0;

  // out is written only after all checks have passed, so a refused block leaves it as it was.
  out.length = static_cast<std::uint8_t>(n);
  std::memcpy(out.bytes, plain + 1, n);
  return 1;
}

}  // namespace kiv
