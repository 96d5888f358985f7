// Replies waiting to go out, and how each is cut into transfers. Replies are kept across
// a dropped connection and go out on the next one, as a real machine's reply waits in its
// endpoint until the host reads again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "protocol/frame_codec.h"

namespace kiv {

struct TransferPolicy {
  std::size_t maxTransfer;      // 0: a reply goes out whole
  bool emptyAfterFullTransfer;  // a reply that ends on a full transfer is followed by an empty one
};

// What usblp makes of a reply on the tool's side: its reads take at most 1024 bytes, and
// a reply of exactly 1024 is followed by a read of 0 bytes.
inline constexpr TransferPolicy UsblpTransfers{1024, true};
// A printer gadget: one write per reply; the host's usblp does the cutting.
inline constexpr TransferPolicy WholeReplyTransfers{0, false};

// How a faulty machine hands its replies over: each after empty transfers, or in pieces a
// short gap apart (a USB read ends at each short packet).
struct ReplyShape {
  std::uint32_t emptyBefore = 0;  // empty transfers before each reply
  std::size_t pieceSize = 0;      // 0: as the policy cuts it
};
inline constexpr std::int64_t PieceGapMicros = 2000;

inline constexpr std::int64_t NoDeadline = std::numeric_limits<std::int64_t>::max();

class ReplyQueue {
 public:
  static constexpr std::size_t Capacity = 16;

  explicit ReplyQueue(TransferPolicy policy, ReplyShape shape = {})
      : policy_(policy), shape_(shape) {}

  // Copies frame in, to go out from dueSteady on; false (nothing kept) when full.
  bool Push(std::span<const std::uint8_t> frame, std::int64_t dueSteady);
  bool Empty() const { return count_ == 0; }
  std::size_t Size() const { return count_; }
  // When the front reply is due; NoDeadline when there is none.
  std::int64_t FrontDue() const;

  // The next transfer of the front reply when it is due at now (it may be empty); false
  // when nothing is due.
  bool NextTransfer(std::int64_t now, std::span<const std::uint8_t>& transfer) const;
  // count bytes of that transfer went out at now.
  void Sent(std::size_t count, std::int64_t now);
  void Clear() { head_ = count_ = 0; }

 private:
  struct Slot {
    std::array<std::uint8_t, ReplyFrameMax> bytes;
    std::size_t length;
    std::size_t offset;
    bool emptyDue;
    std::uint32_t emptyBefore;
    std::int64_t due;
  };

  TransferPolicy policy_;
  ReplyShape shape_;
  std::array<Slot, Capacity> slots_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

}  // namespace kiv
