// Each set that a window sends ("Sync Time", "Reset RTC") kept in the machine's drift state, in
// the user's state directory where kivrtc keeps it by default: announced before it goes, so that
// a window killed after its set still parts the stretch there, and settled with how it went.
// Nothing here is a reason for a set to fail: a state that cannot be kept is said on stderr.
//
// The state is written on a thread of the recorder's own: a write locks and flushes a file,
// which a busy disk or another program holding the state can stretch to seconds, and the
// window's thread must stay free for its ticks and the set's instant. The window's thread only
// hands each change over; the changes are kept in the order they came. A set never waits for
// its announcement: one that goes before it is written is still found by the estimator.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "app/clock_display.h"
#include "app/device_connection.h"
#include "drift/set_journal.h"
#include "drift/state_store.h"
#include "port/port_layer.h"
#include "protocol/clock_record.h"

namespace kiv {

// Where the recorder keeps the machines' states: the state files (StateFilesIn) in the tool,
// a fake in tests. Used on the recorder's thread only.
class DriftStates {
 public:
  virtual ~DriftStates() = default;
  virtual std::vector<drift::StateKey> KeysFor(std::span<const drift::MachinePlace> present) = 0;
  // As drift::StateStore::Update.
  virtual bool Update(const drift::StateKey& key,
                      const std::function<void(drift::DriftState&)>& change,
                      std::string& notes) = 0;
};

// The state files in directory; nullptr when it is empty (nothing is kept).
std::unique_ptr<DriftStates> StateFilesIn(std::string directory);

// How long the window's end waits for the changes handed over to be kept.
inline constexpr int RecorderEndWaitMs = 1500;

class DriftSetRecorder final : public ClockSetObserver {
 public:
  // Fills places with the machines of the port table, in its order, as discovery found them;
  // the entries already there are written over, so that their room serves again.
  using Places = std::function<void(std::vector<drift::MachinePlace>& places)>;
  // A line for the user (stderr), without the program's name. Called on the window's thread
  // and on the recorder's.
  using Say = std::function<void(const std::string&)>;

  // directory: the state directory; nothing is kept when it is empty.
  DriftSetRecorder(const DeviceConnection& connection, ClockSource& clock, Places places,
                   std::string directory, Say say);
  // states: nullptr keeps nothing.
  DriftSetRecorder(const DeviceConnection& connection, ClockSource& clock, Places places,
                   std::unique_ptr<DriftStates> states, Say say);
  // Finish, unless it ran.
  ~DriftSetRecorder() override;
  DriftSetRecorder(const DriftSetRecorder&) = delete;
  DriftSetRecorder& operator=(const DriftSetRecorder&) = delete;

  // Hand the change over and return at once; a change that finds the recorder's queue full is
  // said on stderr and not kept.
  void SetComing(Kind kind) override;
  void SetDone(Kind kind, Outcome outcome, std::int64_t atWallUs) override;

  // The window's end: waits up to waitMs for the changes handed over to be kept, then says on
  // stderr each one that was not (a write still running may yet end). Nothing is kept after it.
  void Finish(int waitMs = RecorderEndWaitMs);

  // Changes that can wait for the recorder's thread: two per set.
  static constexpr std::size_t QueueSize = 8;

 private:
  struct Change {
    enum class What { Announce, Settle };
    What what = What::Announce;
    Kind kind = Kind::Sync;
    std::uint64_t token = 0;
    std::int64_t nowUs = 0;
    // Announce: the machines present and the one set.
    std::vector<drift::MachinePlace> places;
    std::size_t current = 0;
    // Settle.
    drift::SetDone done;
  };
  // What the window's thread and the recorder's share; the recorder's thread holds it too, so
  // that a thread left behind at the end (a write that never ends) outlives the recorder.
  struct Shared {
    std::mutex lock;
    std::condition_variable changed;  // a change came, or the end
    std::condition_variable kept;     // a change was kept
    std::array<Change, QueueSize> queue;
    std::size_t first = 0;
    std::size_t count = 0;
    bool keeping = false;  // the thread is at a change taken from the queue
    bool ending = false;
    std::unique_ptr<DriftStates> states;
    Say say;
    // Held while the thread says a line; after the end it says nothing, as the window's
    // objects that Say uses may be gone.
    std::mutex sayLock;
    bool silent = false;
    // The thread's own: the change at hand, and the machine of the set under way.
    Change atHand;
    std::optional<drift::StateKey> key;
    drift::MachinePlace place;
    std::uint64_t token = 0;
  };

  // Copies next_ into the queue for the thread (or keeps it here when there is no thread);
  // false when the queue is full.
  bool HandOver();
  static void Run(const std::shared_ptr<Shared>& shared);
  static void Apply(Shared& shared, Change& change);
  static void Keep(Shared& shared, const std::function<void(drift::DriftState&)>& change);
  // "the sync taken at 2024-07-19 12:00:06 UTC".
  static std::string Described(const Change& change);

  const DeviceConnection& connection_;
  ClockSource& clock_;
  Places places_;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
  // The change being made on the window's thread; its room serves every set.
  Change next_;
  // The token of the set under way; 0 when nothing of it is kept.
  std::uint64_t token_ = 0;
};

// The default state directory, with what is said when there is none.
std::string WindowStateDirectory(const DriftSetRecorder::Say& say);

// The machines of a port layer's table, for a window's recorder.
DriftSetRecorder::Places PlacesOf(const PortLayer& ports);

}  // namespace kiv
