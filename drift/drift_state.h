// What is kept of one machine between runs, and its file form. One file per machine:
//
//   kivrtc-drift 2
//   serial SIM0001
//   path %5C%5C%3F%5Cusb%23vid_5e2d%26pid_a001%23SIM0001%23%7B28d78fad-...%7D
//   port USB000
//   product a001
//   syncs 3
//   last-sync 1798675200123456 residual -187.0 187.0
//   zone 3600
//   set 1798675199000000 sync
//   set 1798675260000000 intent 3f2a9c0d11e4b5a7
//   sample 1798675200123456 -187.0 187.0 -
//
// Texts are stored with every byte outside [A-Za-z0-9._-] as %XX, so that no serial can
// start a line of its own. A sample's flags: "u" the PC's clock was not synchronised, "-" not.
// A set line says when the machine's clock was set (the PC's UTC microseconds) and by what:
// "sync", "reset", "zone" (the PC's zone changed, which moves every offset as a set does),
// "unconfirmed" (sent, but no answer came), or "intent" and its run's token: announced before
// the set was sent by a run that has not said how it went (it was killed, or still runs).
// Files of the first form ("kivrtc-drift 1", a set after a sample flagged "s") are read too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drift/drift_estimate.h"

namespace kiv::drift {

inline constexpr std::size_t StateSamplesMax = 64;
inline constexpr std::size_t StateSetsMax = 64;
inline constexpr std::int64_t StateSpanMaxUs = 30LL * 86400 * 1000000;
// A state file is never longer than this; a longer one is not ours.
inline constexpr std::size_t StateFileMax = 16384;

// What a state file may hold. A number beyond these did not come from a measurement: the file
// is damaged, and is never read as something else (cut or wrapped).
// A PC time: 1970 to about 5100.
inline constexpr std::int64_t PcUsMax = 100'000'000'000'000'000;
// An offset: a clock record's year (0 to 65535) against a PC's.
inline constexpr double OffsetUsMax = 2.1e18;
// A measurement's bracket: it takes seconds, never this long.
inline constexpr double UncertaintyUsMax = 1e9;
// The sets counted: one a second for thirty thousand years. Counting stops there.
inline constexpr std::uint64_t SyncsMax = 1'000'000'000'000;

enum class SetKind { Sync, Reset, Zone, Unconfirmed, Intent };

struct SetRecord {
  std::int64_t pcUs = 0;  // when the clock was set; an intent: when it was announced
  SetKind kind = SetKind::Sync;
  std::uint64_t token = 0;  // an intent's run
};

struct LastSync {
  std::int64_t pcUs = 0;  // when the set was confirmed
  // The offset measured just after the set (kivrtc measures it, the windows do not).
  std::optional<double> residualUs;
  double residualUncertaintyUs = 0;
};

struct DriftState {
  std::string serial;
  std::string path;     // the interface path where it was last seen
  std::string port;     // "USB000", where it was last seen
  std::string product;  // the USB product id
  std::uint64_t syncs = 0;
  std::optional<LastSync> lastSync;
  // The PC's local time's offset from UTC at the last sample, in seconds: the machine keeps
  // local time, so a new zone or summer time moves every offset at once.
  std::optional<std::int64_t> zoneSeconds;
  std::vector<SetRecord> sets;       // oldest first
  std::vector<DriftSample> samples;  // oldest first
};

// Notes the zone of new samples, the first of them taken at firstUs; when it differs from the
// last one's, a set of kind Zone just before firstUs ends the stretch (the offsets jumped by the
// zone's change, not by the crystal).
void NoteZone(DriftState& state, std::int64_t zoneSeconds, std::int64_t firstUs);

// Puts a sample in its place by time: another run may have kept a later one while this one
// measured. Forgets what lies after nowUs (the PC's clock was stepped back since it was kept),
// what is older than 30 days, and the oldest beyond 64 samples.
void AddSample(DriftState& state, const DriftSample& sample, std::int64_t nowUs);

// Puts a set in its place by time, and forgets the sets that no longer part kept samples.
void AddSet(DriftState& state, const SetRecord& set);
// Settles the intent of a run: replaced by what was done (kind and time), or withdrawn when
// nothing was sent (done empty). False when the state holds no such intent.
bool SettleIntent(DriftState& state, std::uint64_t token, const std::optional<SetRecord>& done);
// Counts one more set taken, stopping at SyncsMax.
void CountSyncs(DriftState& state, std::uint64_t sets);

// The estimate from the state's samples, parted at its sets.
DriftEstimate EstimateState(const DriftState& state);

std::string FormatState(const DriftState& state);
// False with why set when text is not a state file of this form.
bool ParseState(std::string_view text, DriftState& state, std::string& why);

// "%XX" for every byte outside [A-Za-z0-9._-]; and back (false on a bad escape).
std::string EncodeText(std::string_view text);
bool DecodeText(std::string_view text, std::string& out);

// The file name for a serial: "machine-" + its encoded form (a dot as %2E) + ".state"; with a
// port, for one of several machines that share the serial, "machine-SERIAL@PORT.state". A very
// long serial is cut and ends in a hash of the whole.
std::string StateFileName(std::string_view serial, std::string_view port = {});

}  // namespace kiv::drift
