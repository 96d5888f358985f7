// What kivrtc keeps of one machine between runs, and its file form. One file per serial:
//
//   kivrtc-drift 1
//   serial SIM0001
//   port USB000
//   product a001
//   syncs 3
//   last-sync 1798675200123456 residual -187.0 187.0
//   zone 3600
//   sample 1798675200123456 -187.0 187.0 s
//
// Texts are stored with every byte outside [A-Za-z0-9._-] as %XX, so that no serial can
// start a line of its own. A sample's flags: "s" a set followed it, "u" the PC's clock was
// not synchronised, "-" neither.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drift/drift_estimate.h"

namespace kiv::drift {

inline constexpr std::size_t StateSamplesMax = 64;
inline constexpr std::int64_t StateSpanMaxUs = 30LL * 86400 * 1000000;
// A state file is never longer than this; a longer one is not ours.
inline constexpr std::size_t StateFileMax = 16384;

struct LastSync {
  std::int64_t pcUs = 0;  // when the set was confirmed
  double residualUs = 0;
  double residualUncertaintyUs = 0;
};

struct DriftState {
  std::string serial;
  std::string port;     // "USB000", where it was last seen
  std::string product;  // the USB product id
  std::uint64_t syncs = 0;
  std::optional<LastSync> lastSync;
  // The PC's local time's offset from UTC at the last sample, in seconds: the machine keeps
  // local time, so a new zone or summer time moves every offset at once.
  std::optional<std::int64_t> zoneSeconds;
  std::vector<DriftSample> samples;  // oldest first
};

// Notes the zone of a new sample; when it differs from the last one's, the stretch ends there
// as at a set (the offsets jumped by the zone's change, not by the crystal).
void NoteZone(DriftState& state, std::int64_t zoneSeconds);

// Appends a sample and forgets the oldest beyond 64, those older than 30 days before nowUs,
// and those later than the new one (the PC's clock was stepped back).
void AddSample(DriftState& state, const DriftSample& sample, std::int64_t nowUs);

std::string FormatState(const DriftState& state);
// False with why set when text is not a state file of this form.
bool ParseState(std::string_view text, DriftState& state, std::string& why);

// "%XX" for every byte outside [A-Za-z0-9._-]; and back (false on a bad escape).
std::string EncodeText(std::string_view text);
bool DecodeText(std::string_view text, std::string& out);

// The file name for a serial: "machine-" + its encoded form (a dot as %2E) + ".state"; a
// very long serial is cut and ends in a hash of the whole.
std::string StateFileName(std::string_view serial);

}  // namespace kiv::drift
