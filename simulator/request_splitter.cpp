/*
 * Keeps the unread bytes between begin_ and end_ of one buffer. Append moves them to the front and
 * adds behind them; Next scans from begin_ and advances it past what it cuts or skips. Skipped
 * bytes add up in discarded_ until TakeDiscarded clears it.
 */
#include "simulator/request_splitter.h"

#include <algorithm>
#include <cstring>

#include "protocol/frame_codec.h"

namespace kiv {

std::size_t RequestSplitter::Append(std::span<const std::uint8_t> bytes) {
  if (begin_ != 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  const std::size_t taken = std::min(bytes.size(), Capacity - end_);
  if (taken != 0) std::memcpy(buffer_.data() + end_, bytes.data(), taken);
  end_ += taken;
  return taken;
}

std::size_t RequestSplitter::NextLead(std::size_t from) const {
  const auto* found = std::find(buffer_.data() + from, buffer_.data() + end_, RequestLead);
  return static_cast<std::size_t>(found - buffer_.data());
}

bool RequestSplitter::Next(RequestView& request) {
  while (begin_ != end_) {
    std::size_t length = 0;
    const auto scan = ScanRequest({buffer_.data() + begin_, end_ - begin_}, request, length);
    if (scan == RequestScan::Sound) {
      begin_ += length;
      return true;
    }
    if (scan == RequestScan::NotRequest) {
      // Searching from begin_ + 1 drops at least one byte a round, so the loop ends; with no
      // further lead, NextLead returns end_ and everything is dropped.
      const std::size_t lead = NextLead(begin_ + 1);
      discarded_ += lead - begin_;
      begin_ = lead;
      continue;
    }
    // Unfinished: wait for the rest, unless a whole sound frame starts inside it.
    for (std::size_t q = NextLead(begin_ + 1); q < end_; q = NextLead(q + 1)) {
      // Only a Sound inner frame ends the wait, since a lead byte may also be plain payload of the
      // unfinished one.
      if (ScanRequest({buffer_.data() + q, end_ - q}, request, length) == RequestScan::Sound) {
        discarded_ += q - begin_;
        begin_ = q + length;
        return true;
      }
    }
    return false;
  }
  begin_ = end_ = 0;
  return false;
}

std::size_t RequestSplitter::TakeDiscarded() {
  const std::size_t count = discarded_;
  discarded_ = 0;
  return count;
}

void RequestSplitter::Reset() {
  discarded_ += end_ - begin_;
  begin_ = end_ = 0;
}

}  // namespace kiv
