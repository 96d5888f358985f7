#include "app/drift_set_recorder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <utility>

#include "app/machine_probe.h"
#include "port/interface_path.h"
#include "timing/civil_time.h"

namespace kiv {

namespace {

class StateFiles final : public DriftStates {
 public:
  explicit StateFiles(std::string directory) : store_(std::move(directory)) {}
  std::vector<drift::StateKey> KeysFor(std::span<const drift::MachinePlace> present) override {
    return store_.KeysFor(present);
  }
  bool Update(const drift::StateKey& key, const std::function<void(drift::DriftState&)>& change,
              std::string& notes) override {
    return store_.Update(key, change, notes);
  }

 private:
  drift::StateStore store_;
};

constexpr char NotKept[] = " is not kept for the machine's drift: ";

}  // namespace

std::unique_ptr<DriftStates> StateFilesIn(std::string directory) {
  if (directory.empty()) return nullptr;
  return std::make_unique<StateFiles>(std::move(directory));
}

DriftSetRecorder::Places PlacesOf(const PortLayer& ports) {
  return [&ports](std::vector<drift::MachinePlace>& places) {
    const PortTableView table = ports.Table();
    places.resize(static_cast<std::size_t>(std::max(table.count, 0)));
    for (std::int32_t i = 0; i < table.count; ++i) {
      const PortEntry* entry = ports.GetPortEntry(i);
      drift::MachinePlace& place = places[static_cast<std::size_t>(i)];
      place.serial = MachineSerial(ports.Serial(i), entry->interfacePath);
      place.path = entry->interfacePath;
      place.port = PortLabelOf(entry).text;
    }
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
    : DriftSetRecorder(connection, clock, std::move(places), StateFilesIn(std::move(directory)),
                       std::move(say)) {}

DriftSetRecorder::DriftSetRecorder(const DeviceConnection& connection, ClockSource& clock,
                                   Places places, std::unique_ptr<DriftStates> states, Say say)
    : connection_(connection), clock_(clock), places_(std::move(places)) {
  if (states == nullptr) return;
  shared_ = std::make_shared<Shared>();
  shared_->states = std::move(states);
  shared_->say = std::move(say);
  try {
    thread_ = std::thread([shared = shared_] { Run(shared); });
  } catch (const std::system_error&) {
    // No thread to be had: the changes are kept on the window's thread, as it waits.
  }
}

DriftSetRecorder::~DriftSetRecorder() {
  Finish();
}

void DriftSetRecorder::SetComing(Kind kind) {
  token_ = 0;
  const std::int32_t current = connection_.CurrentPort();
  if (shared_ == nullptr || current < 0) return;
  places_(next_.places);
  const auto at = static_cast<std::size_t>(current);
  if (at >= next_.places.size() || next_.places[at].serial.empty()) return;
  next_.what = Change::What::Announce;
  next_.kind = kind;
  next_.current = at;
  next_.token = drift::NewIntentToken();
  next_.nowUs = clock_.WallMicroseconds();
  if (HandOver())
    token_ = next_.token;
  else
    shared_->say(Described(next_) + NotKept + "the sets before it are still being written");
}

void DriftSetRecorder::SetDone(Kind kind, Outcome outcome, std::int64_t atWallUs) {
  if (shared_ == nullptr || token_ == 0) return;
  next_.what = Change::What::Settle;
  next_.kind = kind;
  next_.token = token_;
  next_.done = {};
  next_.done.kind = kind == Kind::Reset ? drift::SetKind::Reset : drift::SetKind::Sync;
  next_.done.result = outcome;
  next_.done.atUs = atWallUs;
  next_.nowUs = clock_.WallMicroseconds();
  token_ = 0;
  if (!HandOver())
    shared_->say(Described(next_) + NotKept + "the sets before it are still being written");
}

bool DriftSetRecorder::HandOver() {
  Shared& s = *shared_;
  if (!thread_.joinable()) {
    Apply(s, next_);
    return true;
  }
  {
    const std::lock_guard<std::mutex> hold(s.lock);
    if (s.count == QueueSize) return false;
    // Member by member: the slot's strings keep their room.
    s.queue[(s.first + s.count) % QueueSize] = next_;
    ++s.count;
  }
  s.changed.notify_one();
  return true;
}

void DriftSetRecorder::Finish(int waitMs) {
  if (shared_ == nullptr) return;
  const std::shared_ptr<Shared> shared = std::move(shared_);
  if (!thread_.joinable()) return;
  Shared& s = *shared;
  std::vector<std::string> unkept;
  {
    std::unique_lock<std::mutex> hold(s.lock);
    s.ending = true;
    s.changed.notify_one();
    if (!s.kept.wait_for(hold, std::chrono::milliseconds(waitMs),
                         [&s] { return s.count == 0 && !s.keeping; })) {
      char within[32];
      std::snprintf(within, sizeof within, "%.1f s", waitMs / 1000.0);
      if (s.keeping)
        unkept.push_back(Described(s.atHand) +
                         " may not be kept for the machine's drift: its write had not ended " +
                         std::string(within) + " after the window's end");
      for (std::size_t i = 0; i < s.count; ++i)
        unkept.push_back(Described(s.queue[(s.first + i) % QueueSize]) + NotKept +
                         "the state directory did not take it within " + within +
                         " of the window's end");
      s.count = 0;
    }
  }
  if (unkept.empty()) {
    thread_.join();
    return;
  }
  // The thread may be in a write that never ends; it holds what it needs, and says nothing
  // more once the window's objects may be gone.
  {
    const std::lock_guard<std::mutex> quiet(s.sayLock);
    s.silent = true;
  }
  thread_.detach();
  for (const std::string& line : unkept) s.say(line);
}

void DriftSetRecorder::Run(const std::shared_ptr<Shared>& shared) {
  Shared& s = *shared;
  std::unique_lock<std::mutex> hold(s.lock);
  for (;;) {
    s.changed.wait(hold, [&s] { return s.count > 0 || s.ending; });
    if (s.count == 0) return;
    std::swap(s.atHand, s.queue[s.first]);
    s.first = (s.first + 1) % QueueSize;
    --s.count;
    s.keeping = true;
    hold.unlock();
    Apply(s, s.atHand);
    hold.lock();
    s.keeping = false;
    s.kept.notify_all();
  }
}

void DriftSetRecorder::Apply(Shared& s, Change& change) {
  if (change.what == Change::What::Announce) {
    s.key.reset();
    s.token = 0;
    const std::vector<drift::StateKey> keys = s.states->KeysFor(change.places);
    if (change.current >= keys.size()) return;
    s.key = keys[change.current];
    s.place = change.places[change.current];
    s.token = change.token;
    Keep(s, [&change](drift::DriftState& state) {
      drift::AnnounceSet(state, change.token, change.nowUs);
    });
    return;
  }
  // A settlement whose announcement was not kept goes with it.
  if (!s.key || s.token != change.token) return;
  Keep(s, [&change](drift::DriftState& state) {
    drift::RecordSet(state, change.token, change.done, change.nowUs);
  });
  s.key.reset();
  s.token = 0;
}

void DriftSetRecorder::Keep(Shared& s, const std::function<void(drift::DriftState&)>& change) {
  std::string notes;
  s.states->Update(
      *s.key,
      [&](drift::DriftState& state) {
        state.path = s.place.path;
        state.port = s.place.port;
        if (state.product.empty()) state.product = std::string(ProductIdOf(s.place.path));
        change(state);
      },
      notes);
  // The store's lines name kivrtc, whose files these are.
  for (std::size_t start = 0; start < notes.size();) {
    const std::size_t end = notes.find('\n', start);
    std::string line = notes.substr(start, end - start);
    if (line.starts_with("kivrtc: ")) line.erase(0, 8);
    start = end == std::string::npos ? notes.size() : end + 1;
    if (line.empty()) continue;
    const std::lock_guard<std::mutex> quiet(s.sayLock);
    if (!s.silent) s.say(line);
  }
}

std::string DriftSetRecorder::Described(const Change& change) {
  std::string text = change.kind == Kind::Reset ? "the reset " : "the sync ";
  std::int64_t atUs = change.nowUs;
  if (change.what == Change::What::Announce) {
    text += "coming at ";
  } else {
    switch (change.done.result) {
      case drift::SetResult::Taken:
        text += "taken at ";
        break;
      case drift::SetResult::Refused:
        text += "refused at ";
        break;
      case drift::SetResult::Unanswered:
        text += "left unanswered at ";
        break;
      case drift::SetResult::NotSent:
        text += "not sent at ";
        break;
    }
    if (change.done.atUs != 0) atUs = change.done.atUs;
  }
  char civil[CivilTextSize];
  return text + FormatCivilSeconds(FloorDiv(atUs, MicrosPerSecond), civil) + " UTC";
}

}  // namespace kiv
