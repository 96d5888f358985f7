// The keyed block in which a password-carrying command sends its data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

namespace kiv {

using ShuffleTable = std::array<std::uint8_t, 256>;

// Every shuffle table is stirred with these before its own input. The machines that
// accept our blocks (the simulated one included) use the same eight values, in this order.
inline constexpr std::array<std::uint8_t, 8> ShuffleSeeds = {0x3A, 0xC5, 0x17, 0x8E,
                                                             0x62, 0xF1, 0x2D, 0xB9};

// 256 scattered bytes, then the data sum in clear.
struct SealedBlock {
  std::uint8_t body[256];
  std::uint8_t checkByte;

  const std::uint8_t* Bytes() const { return reinterpret_cast<const std::uint8_t*>(this); }
};
static_assert(sizeof(SealedBlock) == 257);
inline constexpr std::size_t SealedBlockSize = sizeof(SealedBlock);

// n + 2 plain positions are needed: the length byte, the data and the sum.
inline constexpr std::size_t SealDataMax = 254;
// The key, the check byte and a zero, and later the key and the data, share this buffer.
inline constexpr std::size_t SealWorkingSize = 280;

void ShuffleSwap(ShuffleTable& table, std::uint8_t position, std::uint8_t byte);

// 0 when the finished table is a permutation; otherwise 1, after one line per missing value.
int BuildShuffleTable(const std::uint8_t* input, int count, ShuffleTable& table,
                      std::FILE* out = stdout);

// The key's bytes up to its first zero byte.
std::string_view KeyBytes(std::string_view key);

// (sum of the key bytes - key length) mod 256.
std::uint8_t KeyOffset(std::string_view key);

// The sealing side. Owns the place and fill tables and the block; Seal overwrites all three.
class Sealer {
 public:
  // Seals the first (length mod 256) data bytes under key. nullptr, with nothing sent-worthy
  // built, when that is 255 bytes or when key and data overflow the working buffer.
  const SealedBlock* Seal(std::string_view key, const std::uint8_t* data, int length);

  // Writes body byte for plain position i through the place table.
  void PlaceByte(std::uint8_t i, std::uint8_t keyOffset, std::uint8_t value);

  const ShuffleTable& PlaceTable() const { return placeTable_; }
  const ShuffleTable& FillTable() const { return fillTable_; }
  const SealedBlock& Block() const { return block_; }

 private:
  ShuffleTable placeTable_{};
  ShuffleTable fillTable_{};
  SealedBlock block_{};
  std::uint8_t working_[SealWorkingSize]{};
};

// What a block held, once opened.
struct UnsealedData {
  std::uint8_t length = 0;
  std::uint8_t bytes[SealDataMax]{};

  std::span<const std::uint8_t> Data() const { return {bytes, length}; }
};

// The machine's side: reverses the placement under key and checks length, sum and filler
// (the filler is what proves the key). 1 with out filled, 0 when the block was not sealed
// under key. Writes nothing but its own locals and out.
int Unseal(std::string_view key, const SealedBlock& block, UnsealedData& out);

}  // namespace kiv
