// The drift state files, one per serial in one directory, each taken under its own lock
// (the plug-in unit and the timer may work one machine at once) and replaced atomically.
// A damaged or foreign file is set aside with a note and never trusted; nothing here is a
// reason for a command to fail.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drift/drift_state.h"

namespace kiv::drift {

// How long a run waits for another that holds a machine's state.
inline constexpr int StateLockWaitMs = 5000;

class StateStore {
 public:
  explicit StateStore(std::string directory) : directory_(std::move(directory)) {}

  const std::string& Directory() const { return directory_; }
  std::string PathOf(std::string_view serial) const;

  // Under the serial's lock: reads its state (a fresh one when there is none or it was set
  // aside), lets change alter it and replaces the file. False when it could not be written
  // (the file is then as it was); notes gets a line per problem.
  bool Update(std::string_view serial, const std::function<void(DriftState&)>& change,
              std::string& notes);
  // The serial's state under its lock; nullopt when there is none.
  std::optional<DriftState> Load(std::string_view serial, std::string& notes);
  // Every machine with a state here.
  std::vector<DriftState> LoadAll(std::string& notes);

 private:
  std::optional<DriftState> ReadLocked(std::string_view serial, const std::string& path,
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
