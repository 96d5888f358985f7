// The request numbers that links draw from. Part of the frame's check: a reply must carry the
// number of the request in flight, so no machine may see a number twice in a run, whichever
// link (the window's own, a probe's, one per machine in kivrtc) sent it.
#pragma once

#include <atomic>
#include <cstdint>

#include "protocol/frame_codec.h"

namespace kiv {

class LinkSequence {
 public:
  // last: the number before the first one drawn.
  explicit LinkSequence(std::uint32_t last = InitialSequence) : last_(last) {}
  LinkSequence(const LinkSequence&) = delete;
  LinkSequence& operator=(const LinkSequence&) = delete;

  // One more than the number drawn last, modulo 2^32; from any thread, each number once.
  std::uint32_t Draw() { return last_.fetch_add(1, std::memory_order_relaxed) + 1; }
  void StartAt(std::uint32_t last) { last_.store(last, std::memory_order_relaxed); }
  std::uint32_t Last() const { return last_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint32_t> last_;
};

// The one sequence of the process, from InitialSequence: the window's links draw from it.
LinkSequence& ProcessSequence();

}  // namespace kiv
