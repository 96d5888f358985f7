#include "app/drift_set_recorder.h"

#include "app/machine_probe.h"
#include "drift/set_journal.h"
#include "port/interface_path.h"

namespace kiv {

namespace {

drift::SetResult ResultOf(ClockSetObserver::Outcome outcome) {
  switch (outcome) {
    case ClockSetObserver::Outcome::Taken:
      return drift::SetResult::Taken;
    case ClockSetObserver::Outcome::Refused:
      return drift::SetResult::Refused;
    case ClockSetObserver::Outcome::Unanswered:
      return drift::SetResult::Unanswered;
    case ClockSetObserver::Outcome::NotSent:
      break;
  }
  return drift::SetResult::NotSent;
}

}  // namespace

DriftSetRecorder::Places PlacesOf(const PortLayer& ports) {
  return [&ports] {
    std::vector<drift::MachinePlace> places;
    const PortTableView table = ports.Table();
    for (std::int32_t i = 0; i < table.count; ++i) {
      const PortEntry* entry = ports.GetPortEntry(i);
      places.push_back({MachineSerial(ports.Serial(i), entry->interfacePath), entry->interfacePath,
                        PortLabelOf(entry).text});
    }
    return places;
  };
}

std::string WindowStateDirectory(const DriftSetRecorder::Say& say) {
  std::string why;
  std::string directory = drift::DefaultStateDirectory(why);
  if (directory.empty()) say("the clock's sets are not kept for its drift: " + why);
  return directory;
}

DriftSetRecorder::DriftSetRecorder(const DeviceConnection& connection, ClockSource& clock,
                                   Places places, std::string directory, Say say)
    : connection_(connection),
      clock_(clock),
      places_(std::move(places)),
      store_(std::move(directory)),
      say_(std::move(say)) {}

void DriftSetRecorder::SetComing(Kind) {
  key_.reset();
  token_ = 0;
  const std::int32_t current = connection_.CurrentPort();
  if (store_.Directory().empty() || current < 0) return;
  const std::vector<drift::MachinePlace> places = places_();
  if (static_cast<std::size_t>(current) >= places.size() ||
      places[static_cast<std::size_t>(current)].serial.empty())
    return;
  key_ = store_.KeysFor(places)[static_cast<std::size_t>(current)];
  place_ = places[static_cast<std::size_t>(current)];
  const std::uint64_t token = drift::NewIntentToken();
  const std::int64_t nowUs = clock_.WallMicroseconds();
  Keep([&](drift::DriftState& state) { drift::AnnounceSet(state, token, nowUs); });
  token_ = token;
}

void DriftSetRecorder::SetDone(Kind kind, Outcome outcome, std::int64_t atWallUs) {
  if (!key_) return;
  drift::SetDone done;
  done.kind = kind == Kind::Reset ? drift::SetKind::Reset : drift::SetKind::Sync;
  done.result = ResultOf(outcome);
  done.atUs = atWallUs;
  const std::uint64_t token = token_;
  const std::int64_t nowUs = clock_.WallMicroseconds();
  Keep([&](drift::DriftState& state) { drift::RecordSet(state, token, done, nowUs); });
  key_.reset();
  token_ = 0;
}

void DriftSetRecorder::Keep(const std::function<void(drift::DriftState&)>& change) {
  std::string notes;
  store_.Update(
      *key_,
      [&](drift::DriftState& state) {
        state.path = place_.path;
        state.port = place_.port;
        if (state.product.empty()) state.product = std::string(ProductIdOf(place_.path));
        change(state);
      },
      notes);
  // The store's lines name kivrtc, whose files these are.
  for (std::size_t start = 0; start < notes.size();) {
    const std::size_t end = notes.find('\n', start);
    std::string line = notes.substr(start, end - start);
    if (line.starts_with("kivrtc: ")) line.erase(0, 8);
    if (!line.empty()) say_(line);
    start = end == std::string::npos ? notes.size() : end + 1;
  }
}

}  // namespace kiv
