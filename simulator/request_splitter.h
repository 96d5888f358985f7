// Cuts what the machine reads into request frames. Reads need not keep to frame bounds:
// the gadget side of a real link hands over several requests in one read, and a frame
// may end in a later read. Bytes that start no request are skipped up to the next lead.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "simulator/request_frame.h"

namespace kiv {

class RequestSplitter {
 public:
  static constexpr std::size_t Capacity = 2 * RequestAcceptMax;

  // Takes as many bytes as fit and returns how many; once Next has returned false that is
  // at least RequestAcceptMax, so a caller that alternates the two never stalls.
  std::size_t Append(std::span<const std::uint8_t> bytes);

  // The next sound request, its payload valid until the next call of any member; false
  // when nothing more can be cut until more bytes arrive. An unfinished frame that holds
  // the start of a whole sound one is taken for a fragment and skipped.
  bool Next(RequestView& request);

  // Bytes skipped as no request since the last call.
  std::size_t TakeDiscarded();
  // Drops what is buffered (a new connection starts afresh); counted as discarded.
  void Reset();
  std::size_t Pending() const { return end_ - begin_; }

 private:
  std::size_t NextLead(std::size_t from) const;

  std::array<std::uint8_t, Capacity> buffer_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::size_t discarded_ = 0;
};

}  // namespace kiv
