#include "drift/drift_state.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace kiv::drift {

namespace {

constexpr char Magic[] = "kivrtc-drift 2";
// The first form: a set told by the flag "s" of the sample before it.
constexpr char MagicFirst[] = "kivrtc-drift 1";
constexpr std::size_t FileNameTextMax = 160;

bool Plain(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// dotPlain decides whether a dot stays: "A.1" gives "A.1" with it and "A%2E1" without. The percent
// sign is itself escaped, so a "%" in the result can only start an escape.
std::string Encode(std::string_view text, bool dotPlain) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (Plain(c) || (dotPlain && c == '.')) {
      out += ch;
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// Split at every blank: "port " is the key and an empty text.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  while (true) {
    const std::size_t space = line.find(' ');
    words.push_back(line.substr(0, space));
    if (space == std::string_view::npos) break;
    line.remove_prefix(space + 1);
  }
  return words;
}

// Takes the whole text or nothing: "12x" and "" fail, and so does a number too large for its type.
// from_chars also knows "inf" and "nan", which the isfinite test turns away.
template <typename Number>
bool Read(std::string_view text, Number& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  if constexpr (std::is_floating_point_v<Number>) return std::isfinite(value);
  return true;
}

// Every value in range is written whole: OffsetUsMax has 19 digits.
std::string Micros(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

bool InRange(std::int64_t pcUs) {
  return pcUs >= 0 && pcUs <= PcUsMax;
}

bool OffsetInRange(double us) {
  return us >= -OffsetUsMax && us <= OffsetUsMax;
}

bool UncertaintyInRange(double us) {
  return us >= 0 && us <= UncertaintyUsMax;
}

struct KindName {
  SetKind kind;
  const char* name;
};
constexpr KindName KindNames[] = {{SetKind::Sync, "sync"},
                                  {SetKind::Reset, "reset"},
                                  {SetKind::Zone, "zone"},
                                  {SetKind::Unconfirmed, "unconfirmed"},
                                  {SetKind::Intent, "intent"}};

const char* NameOf(SetKind kind) {
  for (const KindName& k : KindNames)
    if (k.kind == kind) return k.name;
  return "sync";
}

std::optional<SetKind> KindNamed(std::string_view name) {
  for (const KindName& k : KindNames)
    if (name == k.name) return k.kind;
  return std::nullopt;
}

// Sets that start before every kept sample part nothing; the last one stays while no sample
// follows it (nothing is predicted then).
void PruneSets(DriftState& state) {
  if (!state.samples.empty()) {
    const std::int64_t first = state.samples.front().pcUs;
    std::erase_if(state.sets, [&](const SetRecord& s) { return s.pcUs <= first; });
  } else if (state.sets.size() > 1) {
    state.sets.erase(state.sets.begin(), state.sets.end() - 1);
  }
  if (state.sets.size() > StateSetsMax)
    state.sets.erase(state.sets.begin(),
                     state.sets.end() - static_cast<std::ptrdiff_t>(StateSetsMax));
}

}  // namespace

std::string EncodeText(std::string_view text) {
  return Encode(text, true);
}

bool DecodeText(std::string_view text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      unsigned value = 0;
      if (i + 3 > text.size()) return false;
      const auto [end, error] =
          std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
      if (error != std::errc() || end != text.data() + i + 3) return false;
      out += static_cast<char>(value);
      i += 2;
    } else if (Plain(c) || c == '.') {
      out += static_cast<char>(c);
    } else {
      return false;
    }
  }
  return true;
}

std::string StateFileName(std::string_view serial, std::string_view port) {
  std::string text = Encode(serial, false);
  if (text.size() > FileNameTextMax) {
    // FNV-1a keeps two long serials that share a beginning apart.
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : serial) {
      hash ^= static_cast<unsigned char>(c);
      hash *= 1099511628211ull;
    }
    char tail[24];
    std::snprintf(tail, sizeof tail, "~%016" PRIx64, hash);
    text.resize(FileNameTextMax);
    // Not in the middle of an escape.
    if (const std::size_t cut = text.find('%', FileNameTextMax - 2); cut != std::string::npos)
      text.resize(cut);
    text += tail;
  }
  if (!port.empty()) text += "@" + Encode(port, false);
  return "machine-" + text + ".state";
}

void AddSample(DriftState& state, const DriftSample& sample, std::int64_t nowUs) {
  // The PC's clock went back: what was kept "later" than now no longer lines up with this.
  std::erase_if(state.samples, [&](const DriftSample& s) { return s.pcUs > nowUs; });
  std::erase_if(state.sets, [&](const SetRecord& s) { return s.pcUs > nowUs; });
  const auto at =
      std::upper_bound(state.samples.begin(), state.samples.end(), sample.pcUs,
                       [](std::int64_t pcUs, const DriftSample& s) { return pcUs < s.pcUs; });
  state.samples.insert(at, sample);
  const std::int64_t oldest = nowUs - StateSpanMaxUs;
  std::erase_if(state.samples, [&](const DriftSample& s) { return s.pcUs < oldest; });
  if (state.samples.size() > StateSamplesMax)
    state.samples.erase(state.samples.begin(),
                        state.samples.end() - static_cast<std::ptrdiff_t>(StateSamplesMax));
  PruneSets(state);
}

void AddSet(DriftState& state, const SetRecord& set) {
  const auto at =
      std::upper_bound(state.sets.begin(), state.sets.end(), set.pcUs,
                       [](std::int64_t pcUs, const SetRecord& s) { return pcUs < s.pcUs; });
  state.sets.insert(at, set);
  PruneSets(state);
}

bool SettleIntent(DriftState& state, std::uint64_t token, const std::optional<SetRecord>& done) {
  const auto intent = std::find_if(state.sets.begin(), state.sets.end(), [&](const SetRecord& s) {
    return s.kind == SetKind::Intent && s.token == token;
  });
  if (intent == state.sets.end()) return false;
  state.sets.erase(intent);
  if (done) AddSet(state, *done);
  return true;
}

void CountSyncs(DriftState& state, std::uint64_t sets) {
  state.syncs = sets >= SyncsMax - std::min(state.syncs, SyncsMax) ? SyncsMax : state.syncs + sets;
}

void NoteZone(DriftState& state, std::int64_t zoneSeconds, std::int64_t firstUs) {
  if (state.zoneSeconds && *state.zoneSeconds != zoneSeconds && !state.samples.empty())
    AddSet(state, {firstUs - 1, SetKind::Zone, 0});
  state.zoneSeconds = zoneSeconds;
}

DriftEstimate EstimateState(const DriftState& state) {
  std::vector<std::int64_t> setTimes;
  setTimes.reserve(state.sets.size());
  for (const SetRecord& set : state.sets) setTimes.push_back(set.pcUs);
  return EstimateDrift(state.samples, setTimes);
}

std::string FormatState(const DriftState& state) {
  std::string out = std::string(Magic) + "\n";
  out += "serial " + EncodeText(state.serial) + "\n";
  if (!state.path.empty()) out += "path " + EncodeText(state.path) + "\n";
  out += "port " + EncodeText(state.port) + "\n";
  out += "product " + EncodeText(state.product) + "\n";
  out += "syncs " + std::to_string(state.syncs) + "\n";
  if (state.lastSync) {
    out += "last-sync " + std::to_string(state.lastSync->pcUs);
    if (state.lastSync->residualUs)
      out += " residual " + Micros(*state.lastSync->residualUs) + " " +
             Micros(state.lastSync->residualUncertaintyUs);
    out += "\n";
  }
  if (state.zoneSeconds) out += "zone " + std::to_string(*state.zoneSeconds) + "\n";
  for (const SetRecord& set : state.sets) {
    out += "set " + std::to_string(set.pcUs) + " " + NameOf(set.kind);
    if (set.kind == SetKind::Intent) {
      char token[24];
      std::snprintf(token, sizeof token, " %016" PRIx64, set.token);
      out += token;
    }
    out += "\n";
  }
  for (const DriftSample& s : state.samples)
    out += "sample " + std::to_string(s.pcUs) + " " + Micros(s.offsetUs) + " " +
           Micros(s.uncertaintyUs) + (s.pcUnsynced ? " u\n" : " -\n");
  return out;
}

bool ParseState(std::string_view text, DriftState& state, std::string& why) {
  state = DriftState{};
  const auto fail = [&why](const char* reason) {
    why = reason;
    return false;
  };
  if (text.size() > StateFileMax) return fail("longer than a state file can be");
  if (text.empty() || text.back() != '\n') return fail("it does not end with a whole line");
  bool first = false;  // the first form
  bool sawSerial = false;
  bool sawSyncs = false;
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (lineNumber++ == 0) {
      first = line == MagicFirst;
      if (line != Magic && !first) return fail("it is not a kivrtc drift state");
      continue;
    }
    const std::vector<std::string_view> w = Words(line);
    const std::string_view key = w[0];
    if ((key == "serial" || key == "path" || key == "port" || key == "product") && w.size() == 2) {
      std::string value;
      if (!DecodeText(w[1], value)) return fail("a text in it is not encoded");
      if (key == "serial") {
        if (sawSerial) return fail("it names two serials");
        sawSerial = true;
        state.serial = value;
      } else if (key == "path") {
        state.path = value;
      } else if (key == "port") {
        state.port = value;
      } else {
        state.product = value;
      }
    } else if (key == "syncs" && w.size() == 2) {
      if (!Read(w[1], state.syncs)) return fail("its sync count is no number");
      if (state.syncs > SyncsMax) return fail("its sync count is out of range");
      sawSyncs = true;
    } else if (key == "last-sync" && (w.size() == 2 || (w.size() == 5 && w[2] == "residual"))) {
      LastSync last;
      if (!Read(w[1], last.pcUs)) return fail("its last sync is not readable");
      if (!InRange(last.pcUs)) return fail("its last sync is out of range");
      if (w.size() == 5) {
        double residual = 0;
        if (!Read(w[3], residual) || !Read(w[4], last.residualUncertaintyUs))
          return fail("its last sync is not readable");
        if (!OffsetInRange(residual) || !UncertaintyInRange(last.residualUncertaintyUs))
          return fail("its last sync is out of range");
        last.residualUs = residual;
      }
      state.lastSync = last;
    } else if (key == "zone" && w.size() == 2) {
      std::int64_t zone = 0;
      if (!Read(w[1], zone) || zone < -86400 || zone > 86400) return fail("its zone is no offset");
      state.zoneSeconds = zone;
    } else if (key == "set" && !first && (w.size() == 3 || w.size() == 4)) {
      SetRecord set;
      const std::optional<SetKind> kind = KindNamed(w[2]);
      if (!Read(w[1], set.pcUs) || !kind || (*kind == SetKind::Intent) != (w.size() == 4))
        return fail("a set in it is not readable");
      set.kind = *kind;
      if (w.size() == 4) {
        const auto [end, error] =
            std::from_chars(w[3].data(), w[3].data() + w[3].size(), set.token, 16);
        if (w[3].size() != 16 || error != std::errc() || end != w[3].data() + w[3].size())
          return fail("a set in it is not readable");
      }
      if (!InRange(set.pcUs)) return fail("a set in it is out of range");
      if (!state.sets.empty() && set.pcUs < state.sets.back().pcUs)
        return fail("its sets are out of order");
      if (state.sets.size() == StateSetsMax) return fail("it holds too many sets");
      state.sets.push_back(set);
    } else if (key == "sample" && w.size() == 5) {
      DriftSample s;
      if (!Read(w[1], s.pcUs) || !Read(w[2], s.offsetUs) || !Read(w[3], s.uncertaintyUs))
        return fail("a sample in it is not readable");
      if (!InRange(s.pcUs) || !OffsetInRange(s.offsetUs) || !UncertaintyInRange(s.uncertaintyUs))
        return fail("a sample in it is out of range");
      bool setAfter = false;
      if (w[4] != "-") {
        for (const char f : w[4]) {
          if (f == 's' && first)
            setAfter = true;
          else if (f == 'u')
            s.pcUnsynced = true;
          else
            return fail("a sample in it has an unknown flag");
        }
      }
      if (!state.samples.empty() && s.pcUs < state.samples.back().pcUs)
        return fail("its samples are out of order");
      if (state.samples.size() == StateSamplesMax) return fail("it holds too many samples");
      state.samples.push_back(s);
      // A set came after it, before the next sample.
      if (setAfter && state.sets.size() < StateSetsMax)
        state.sets.push_back({s.pcUs + 1, SetKind::Sync, 0});
    } else {
      return fail("a line in it is not understood");
    }
  }
  if (!sawSerial || !sawSyncs) return fail("it lacks its serial or its sync count");
  return true;
}

}  // namespace kiv::drift
