// The drift state files, one per machine in one directory, each taken under its own lock
// (the plug-in unit, the timer and the window may work one machine at once) and replaced
// atomically. A damaged or foreign file is set aside with a note and never trusted; nothing
// here is a reason for a command to fail.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "drift/drift_state.h"

namespace kiv::drift {

// How long a run waits for another that holds a machine's state.
inline constexpr int StateLockWaitMs = 5000;
// How long the announcement of a set waits for it: the set must not miss its instant or its
// limit behind a stuck writer; the samples show a set nobody announced anyway.
inline constexpr int SetAnnounceLockWaitMs = 1000;

// A machine as the run's listing found it.
struct MachinePlace {
  std::string serial;
  std::string path;  // its interface path
  std::string port;  // "USB000"
};

// Where one machine's state is kept.
struct StateKey {
  std::string serial;
  std::string fileName;
  bool sharedSerial = false;  // another machine present has the same serial
};

// A state as it is kept, with the file it is kept in.
struct KeptState {
  std::string fileName;
  DriftState state;
};

class StateStore {
 public:
  explicit StateStore(std::string directory) : directory_(std::move(directory)) {}

  const std::string& Directory() const { return directory_; }
  std::string PathOf(const StateKey& key) const;

  // The keys of the machines present, in their order. A serial of its own keeps the serial's
  // file wherever it is plugged in. Machines that share a serial are told apart by their ports:
  // the one on the port that the serial's file names keeps that file, each other one a file of
  // its own ("machine-SERIAL@USB001.state"), which it keeps from then on, so that their
  // samples never mix.
  std::vector<StateKey> KeysFor(std::span<const MachinePlace> present) const;
  // The key of a serial alone.
  static StateKey KeyOf(std::string_view serial);

  // Under the key's lock: reads its state (a fresh one when there is none or it was set
  // aside), lets change alter it and replaces the file; a temporary file that a dead run left
  // beside it goes. False when it could not be written (the file is then as it was); notes
  // gets a line per problem.
  bool Update(const StateKey& key, const std::function<void(DriftState&)>& change,
              std::string& notes, int lockWaitMs = StateLockWaitMs);
  // The key's state; nullopt when there is none. Needs no right to write: the file is only
  // ever replaced whole.
  std::optional<DriftState> Load(const StateKey& key, std::string& notes);
  // Every state kept here, by file name.
  std::vector<KeptState> LoadAll(std::string& notes);

 private:
  // Reads and checks the file; a damaged one is set aside when it can be.
  std::optional<DriftState> Read(const StateKey& key, const std::string& path, bool locked,
                                 std::string& notes);

  std::string directory_;
};

// Where the state lives unless --state-dir says: $STATE_DIRECTORY (systemd's
// StateDirectory=), else $XDG_STATE_HOME/kivrtc, else $HOME/.local/state/kivrtc; on Windows
// %LOCALAPPDATA%\kivRtcUtil. Empty, with why, when none can be named.
std::string DefaultStateDirectory(std::string& why);

enum class PcClockState { Synchronised, Unsynchronised, Unknown };
// Linux: adjtimex's TIME_ERROR is Unsynchronised. Windows: Unknown.
PcClockState PcClockSyncState();

}  // namespace kiv::drift
