// Where a run's request sequence starts. The machine only echoes the sequence, so a reply
// that comes late, after its program gave up or was stopped, is told from this run's answers
// only by a sequence that no recent run used.
#pragma once

#include <cstdint>

namespace kiv {

// A start drawn from the system's random source, mixed with the steady clock so that two
// runs differ even where that source is weak. Two runs meet with odds of about n / 2^32 for
// n requests.
std::uint32_t FreshSequenceStart();

}  // namespace kiv
