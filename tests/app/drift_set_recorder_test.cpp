#include "app/drift_set_recorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_texts.h"
#include "tests/app/support/display_rig.h"

namespace kiv {
namespace {

using test::At;
using Kind = ClockSetObserver::Kind;
using Outcome = ClockSetObserver::Outcome;

// A disk that takes each write only when the test lets it: the states are kept in memory, and
// after each write the kinds of its sets are logged ("intent sync").
struct Disk {
  std::mutex lock;
  std::condition_variable moved;
  bool open = false;
  int begun = 0;
  int ended = 0;
  bool released = false;  // the store is gone
  std::vector<std::string> log;
  std::map<std::string, drift::DriftState> states;  // by file name

  void Open() {
    {
      const std::lock_guard<std::mutex> hold(lock);
      open = true;
    }
    moved.notify_all();
  }
  template <typename Done>
  bool WaitFor(Done done, int ms = 5000) {
    std::unique_lock<std::mutex> hold(lock);
    return moved.wait_for(hold, std::chrono::milliseconds(ms), done);
  }
};

const char* KindName(drift::SetKind kind) {
  switch (kind) {
    case drift::SetKind::Intent:
      return "intent";
    case drift::SetKind::Sync:
      return "sync";
    case drift::SetKind::Reset:
      return "reset";
    case drift::SetKind::Unconfirmed:
      return "unconfirmed";
    case drift::SetKind::Zone:
      break;
  }
  return "?";
}

class HeldStates final : public DriftStates {
 public:
  explicit HeldStates(std::shared_ptr<Disk> disk) : disk_(std::move(disk)) {}
  ~HeldStates() override {
    {
      const std::lock_guard<std::mutex> hold(disk_->lock);
      disk_->released = true;
    }
    disk_->moved.notify_all();
  }
  std::vector<drift::StateKey> KeysFor(std::span<const drift::MachinePlace> present) override {
    std::vector<drift::StateKey> keys;
    for (const drift::MachinePlace& place : present)
      keys.push_back(drift::StateStore::KeyOf(place.serial));
    return keys;
  }
  bool Update(const drift::StateKey& key, const std::function<void(drift::DriftState&)>& change,
              std::string&) override {
    Disk& d = *disk_;
    std::unique_lock<std::mutex> hold(d.lock);
    ++d.begun;
    d.moved.notify_all();
    // Bounded, so that a recorder that waits for its writes fails rather than hangs.
    d.moved.wait_for(hold, std::chrono::seconds(2), [&d] { return d.open; });
    drift::DriftState& state = d.states[key.fileName];
    change(state);
    std::string kinds;
    for (const drift::SetRecord& set : state.sets)
      kinds += std::string(kinds.empty() ? "" : " ") + KindName(set.kind);
    d.log.push_back(kinds);
    ++d.ended;
    d.moved.notify_all();
    return true;
  }

 private:
  std::shared_ptr<Disk> disk_;
};

// The lines said, from whichever thread.
struct Said {
  std::mutex lock;
  std::vector<std::string> lines;
  DriftSetRecorder::Say Say() {
    return [this](const std::string& line) {
      const std::lock_guard<std::mutex> hold(lock);
      lines.push_back(line);
    };
  }
};

struct RecorderRig : test::DisplayRig {
  RecorderRig() {
    EXPECT_TRUE(Connect());
    display.SetSetObserver(&recorder);
  }
  // "Sync Time" pressed as the PC's second begins; the set goes at the next one.
  void SyncFrom(std::time_t second) {
    clock.SetWallMicroseconds(second * std::int64_t{1000000});
    Tick(PcTickTimer);
    display.OnSyncTime();
    SyncThrough();
  }

  std::shared_ptr<Disk> disk = std::make_shared<Disk>();
  Said said;
  DriftSetRecorder recorder{connection, clock,
                            [this](std::vector<drift::MachinePlace>& present) {
                              present = {{"FAKE1", ports.GetPortEntry(0)->interfacePath, "USB000"}};
                            },
                            std::make_unique<HeldStates>(disk), said.Say()};
};

// The window's thread hands each change over and goes on: the set goes out and its box opens
// while the disk still holds the announcement; the changes are then kept in the order they came,
// and the window's end waits for them.
TEST(DriftSetRecorderTest, TheWindowGoesOnWhileTheDiskHoldsItsChangesKeptInOrder) {
  RecorderRig r;
  r.SyncFrom(At(12, 0, 5));
  ASSERT_TRUE(r.disk->WaitFor([&r] { return r.disk->begun == 1; })) << "the announcement";
  EXPECT_EQ(r.Sent(), 1);
  ASSERT_EQ(r.window.boxes.size(), 1u);
  EXPECT_EQ(r.window.boxes.back(), TimeSyncOkText);
  {
    const std::lock_guard<std::mutex> hold(r.disk->lock);
    EXPECT_EQ(r.disk->ended, 0) << "the set waited for the disk";
  }
  r.display.OnResetRtc();
  r.Machine().setStatus = 1;
  r.SyncFrom(At(12, 0, 8));
  EXPECT_EQ(r.Sent(), 3);
  EXPECT_EQ(r.window.boxes.size(), 3u);
  {
    const std::lock_guard<std::mutex> hold(r.disk->lock);
    EXPECT_EQ(r.disk->ended, 0);
  }
  r.disk->Open();
  r.recorder.Finish();
  // Finish waited: every change is kept, each settling its own announcement (a state without
  // samples keeps its last set only; the refused sync is withdrawn).
  EXPECT_EQ(r.disk->log,
            (std::vector<std::string>{"intent", "sync", "intent", "reset", "intent", ""}));
  const drift::DriftState& state = r.disk->states.at(drift::StateStore::KeyOf("FAKE1").fileName);
  EXPECT_EQ(state.port, "USB000");
  EXPECT_EQ(state.syncs, 1u);
  ASSERT_TRUE(state.lastSync);
  EXPECT_NEAR(static_cast<double>(state.lastSync->pcUs), At(12, 0, 6) * 1e6, 1000);
  EXPECT_TRUE(r.said.lines.empty()) << r.said.lines.front();
  // Nothing is handed over after the end.
  r.SyncFrom(At(12, 0, 12));
  EXPECT_EQ(r.disk->begun, 6);
}

// A disk that never answers: the window's thread still returns at once; a change that finds
// the queue full, and at the end the ones not kept within the bound, are said; the end takes no
// longer than its bound, and nothing more is written after it.
TEST(DriftSetRecorderTest, ADiskThatDoesNotAnswerHoldsTheEndOnlyForItsBound) {
  RecorderRig r;
  r.recorder.SetComing(Kind::Sync);
  ASSERT_TRUE(r.disk->WaitFor([&r] { return r.disk->begun == 1; }));
  // One change at the disk, then the queue's room: its settlement, three sets and an
  // announcement.
  r.recorder.SetDone(Kind::Sync, Outcome::Taken, At(12, 0, 5) * 1'000'000LL);
  for (int i = 0; i < 3; ++i) {
    r.recorder.SetComing(Kind::Reset);
    r.recorder.SetDone(Kind::Reset, Outcome::Taken, At(12, 0, 5) * 1'000'000LL);
  }
  r.recorder.SetComing(Kind::Sync);
  EXPECT_TRUE(r.said.lines.empty());
  // Full: this one is said; the next set is said at its announcement only.
  r.recorder.SetDone(Kind::Sync, Outcome::Unanswered, At(12, 0, 5) * 1'000'000LL);
  r.recorder.SetComing(Kind::Sync);
  r.recorder.SetDone(Kind::Sync, Outcome::Taken, At(12, 0, 5) * 1'000'000LL);
  const std::vector<std::string> full = {
      "the sync left unanswered at 2024-07-19 12:00:05 UTC is not kept for the machine's drift: "
      "the sets before it are still being written",
      "the sync coming at 2024-07-19 12:00:04 UTC is not kept for the machine's drift: the sets "
      "before it are still being written"};
  EXPECT_EQ(r.said.lines, full);

  const auto began = std::chrono::steady_clock::now();
  r.recorder.Finish(200);
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_GE(took, std::chrono::milliseconds(200));
  EXPECT_LT(took, std::chrono::milliseconds(1500));
  const std::lock_guard<std::mutex> hold(r.said.lock);
  ASSERT_EQ(r.said.lines.size(), full.size() + 1 + DriftSetRecorder::QueueSize);
  EXPECT_EQ(r.said.lines[2],
            "the sync coming at 2024-07-19 12:00:04 UTC may not be kept for the machine's drift: "
            "its write had not ended 0.2 s after the window's end");
  EXPECT_EQ(r.said.lines[3],
            "the sync taken at 2024-07-19 12:00:05 UTC is not kept for the machine's drift: the "
            "state directory did not take it within 0.2 s of the window's end");
  EXPECT_EQ(r.said.lines.back(),
            "the sync coming at 2024-07-19 12:00:04 UTC is not kept for the machine's drift: the "
            "state directory did not take it within 0.2 s of the window's end");

  // The disk comes back: the write at hand ends, and the thread left behind ends without
  // another write, letting go of the store.
  r.disk->Open();
  ASSERT_TRUE(r.disk->WaitFor([&r] { return r.disk->released; }))
      << "the recorder's thread still holds the store";
  EXPECT_EQ(r.disk->ended, 1);
  EXPECT_EQ(r.disk->log, std::vector<std::string>{"intent"});
}

}  // namespace
}  // namespace kiv
