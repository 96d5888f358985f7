/*
 * Reads, changes and writes the state files of one directory, found by serial. Update holds the
 * serial's lock from the read through change to the replacement, so that two runs cannot lose each
 * other's changes. Load and LoadAll write no state, though ReadLocked may rename a file it cannot
 * use. Problems become lines in notes.
 */
#include "drift/state_store.h"

#include <algorithm>

#include "drift/file_ops.h"

namespace kiv::drift {

namespace {

// These must match what StateFileName puts around the serial, or LoadAll finds nothing.
constexpr char NamePrefix[] = "machine-";
constexpr char NameSuffix[] = ".state";

void Note(std::string& notes, const std::string& line) {
  notes += "kivrtc: " + line + "\n";
}

}  // namespace

std::string StateStore::PathOf(std::string_view serial) const {
  return directory_ + PathSeparator + StateFileName(serial);
}

// The caller must hold the serial's lock, as this may rename the file. The empty branch is a
// failed parse, where ParseState has already set why; a file that parses must still carry the
// serial asked for.
std::optional<DriftState> StateStore::ReadLocked(std::string_view serial, const std::string& path,
                                                 std::string& notes) {
  std::string text;
  std::string error;
  const ReadResult read = ReadSmallFile(path, StateFileMax, text, error);
  if (read == ReadResult::Missing) return std::nullopt;
  std::string why;
  DriftState state;
  if (read == ReadResult::Failed) {
    why = error;
  } else if (!ParseState(text, state, why)) {
  } else if (state.serial != serial) {
    why = "it belongs to another machine";
  } else {
    return state;
  }
  std::string aside;
  if (SetAside(path, aside))
    Note(notes, "the drift state " + path + " cannot be used (" + why + "); set aside as " + path +
                    ".damaged, starting afresh");
  else
    Note(notes, "the drift state " + path + " cannot be used (" + why + "), and " + aside);
  return std::nullopt;
}

bool StateStore::Update(std::string_view serial, const std::function<void(DriftState&)>& change,
                        std::string& notes) {
  std::string error;
  if (!MakeDirectories(directory_, error)) {
    Note(notes, "drift state not kept: " + error);
    return false;
  }
  const std::string path = PathOf(serial);
  // The lock is on a file of its own because the replacement puts a new file at path, and a lock
  // on the old one would no longer keep others out.
  const auto lock = LockFile(path + ".lock", StateLockWaitMs, error);
  if (!lock) {
    Note(notes, "drift state not kept: " + error);
    return false;
  }
  DriftState state = ReadLocked(serial, path, notes).value_or(DriftState{});
  // A fresh state has no serial yet, and ReadLocked would refuse the file without it next time.
  state.serial = std::string(serial);
  change(state);
  if (!ReplaceFileAtomically(path, FormatState(state), false, error)) {
    Note(notes, "drift state not kept: " + error);
    return false;
  }
  return true;
}

std::optional<DriftState> StateStore::Load(std::string_view serial, std::string& notes) {
  const std::string path = PathOf(serial);
  std::string text;
  std::string error;
  // Nothing to lock for where nothing was ever kept; a read-only run makes no directory.
  if (ReadSmallFile(path, StateFileMax, text, error) == ReadResult::Missing) return std::nullopt;
  const auto lock = LockFile(path + ".lock", StateLockWaitMs, error);
  if (!lock) {
    Note(notes, "drift state not read: " + error);
    return std::nullopt;
  }
  return ReadLocked(serial, path, notes);
}

std::vector<DriftState> StateStore::LoadAll(std::string& notes) {
  std::vector<DriftState> states;
  std::vector<std::string> names = ListNames(directory_, NamePrefix, NameSuffix);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    // This first read is without the lock and serves to learn the serial; Load then reads again
    // under it, so a file gone since is left out. A file refused here is noted, not set aside.
    std::string text;
    std::string error;
    DriftState state;
    std::string why;
    // The serial is inside; the name only finds the file.
    if (ReadSmallFile(directory_ + PathSeparator + name, StateFileMax, text, error) !=
            ReadResult::Read ||
        !ParseState(text, state, why) || StateFileName(state.serial) != name) {
      Note(notes, "the drift state " + directory_ + PathSeparator + name + " is not used" +
                      (why.empty() ? "" : " (" + why + ")"));
      continue;
    }
    if (std::optional<DriftState> locked = Load(state.serial, notes))
      states.push_back(std::move(*locked));
  }
  return states;
}

}  // namespace kiv::drift
