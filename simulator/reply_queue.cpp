#include "simulator/reply_queue.h"

#include <algorithm>
#include <cstring>

namespace kiv {

bool ReplyQueue::Push(std::span<const std::uint8_t> frame, std::int64_t dueSteady) {
  if (count_ == Capacity || frame.size() > ReplyFrameMax || frame.empty()) return false;
  Slot& slot = slots_[(head_ + count_) % Capacity];
  std::memcpy(slot.bytes.data(), frame.data(), frame.size());
  slot.length = frame.size();
  slot.offset = 0;
  slot.emptyDue = false;
  slot.emptyBefore = shape_.emptyBefore;
  slot.due = dueSteady;
  ++count_;
  return true;
}

std::int64_t ReplyQueue::FrontDue() const {
  return count_ == 0 ? NoDeadline : slots_[head_].due;
}

bool ReplyQueue::NextTransfer(std::int64_t now, std::span<const std::uint8_t>& transfer) const {
  if (count_ == 0) return false;
  const Slot& slot = slots_[head_];
  if (slot.due > now) return false;
  if (slot.emptyDue || slot.emptyBefore != 0) {
    transfer = {};
    return true;
  }
  const std::size_t rest = slot.length - slot.offset;
  std::size_t size = policy_.maxTransfer == 0 ? rest : std::min(rest, policy_.maxTransfer);
  if (shape_.pieceSize != 0) size = std::min(size, shape_.pieceSize);
  transfer = {slot.bytes.data() + slot.offset, size};
  return true;
}

void ReplyQueue::Sent(std::size_t count, std::int64_t now) {
  if (count_ == 0) return;
  Slot& slot = slots_[head_];
  if (!slot.emptyDue && slot.emptyBefore != 0) {
    --slot.emptyBefore;
    return;
  }
  if (!slot.emptyDue) {
    slot.offset = std::min(slot.length, slot.offset + count);
    if (slot.offset < slot.length) {
      if (shape_.pieceSize != 0) slot.due = now + PieceGapMicros;
      return;
    }
    if (policy_.emptyAfterFullTransfer && count == policy_.maxTransfer) {
      slot.emptyDue = true;
      return;
    }
  }
  head_ = (head_ + 1) % Capacity;
  --count_;
}

}  // namespace kiv
