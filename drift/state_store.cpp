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

// The port that a state file names, when it is there and readable.
std::optional<std::string> PortNamedIn(const std::string& path) {
  std::string text;
  std::string error;
  DriftState state;
  std::string why;
  if (ReadSmallFile(path, StateFileMax, text, error) != ReadResult::Read ||
      !ParseState(text, state, why))
    return std::nullopt;
  return state.port;
}

// name is the serial's own file, or one of a machine that shares it ("machine-SERIAL@PORT").
bool NamesSerial(std::string_view name, std::string_view serial) {
  const std::string own = StateFileName(serial);
  if (name == own) return true;
  const std::string_view stem = std::string_view(own).substr(0, own.size() - sizeof NameSuffix + 1);
  return name.size() > own.size() + 1 && name.starts_with(stem) && name[stem.size()] == '@' &&
         name.ends_with(NameSuffix);
}

}  // namespace

std::string StateStore::PathOf(const StateKey& key) const {
  return directory_ + PathSeparator + key.fileName;
}

StateKey StateStore::KeyOf(std::string_view serial) {
  return {std::string(serial), StateFileName(serial), false};
}

std::vector<StateKey> StateStore::KeysFor(std::span<const MachinePlace> present) const {
  std::vector<StateKey> keys;
  for (const MachinePlace& machine : present) {
    StateKey key = KeyOf(machine.serial);
    const auto same = [&](const MachinePlace& other) { return other.serial == machine.serial; };
    key.sharedSerial = std::count_if(present.begin(), present.end(), same) > 1;
    if (directory_.empty()) {
      keys.push_back(std::move(key));
      continue;
    }
    // A machine that once had a file of its own keeps it; one that shares its serial now takes
    // the serial's file only when that file names its port. Alone with its serial, a machine
    // takes the serial's file wherever it is plugged in.
    const StateKey own{machine.serial, StateFileName(machine.serial, machine.port), true};
    std::string text;
    std::string error;
    if (ReadSmallFile(PathOf(own), StateFileMax, text, error) != ReadResult::Missing) {
      key.fileName = own.fileName;
    } else if (key.sharedSerial) {
      const std::optional<std::string> owner = PortNamedIn(PathOf(key));
      if (!owner || *owner != machine.port) key.fileName = own.fileName;
    }
    keys.push_back(std::move(key));
  }
  return keys;
}

std::optional<DriftState> StateStore::Read(const StateKey& key, const std::string& path,
                                           bool locked, std::string& notes) {
  std::string text;
  std::string error;
  const ReadResult read = ReadSmallFile(path, StateFileMax, text, error);
  if (read == ReadResult::Missing) return std::nullopt;
  std::string why;
  DriftState state;
  if (read == ReadResult::Failed) {
    why = error;
  } else if (!ParseState(text, state, why)) {
  } else if (state.serial != key.serial) {
    why = "it belongs to another machine";
  } else {
    return state;
  }
  std::string aside;
  // Set aside only under the lock, and only what is still the file that was read.
  std::unique_ptr<FileLock> lock;
  if (!locked) lock = LockFile(path + ".lock", StateLockWaitMs, aside);
  std::string again;
  const bool same = (locked || lock != nullptr) &&
                    ReadSmallFile(path, StateFileMax, again, error) == read && again == text;
  if (same && SetAside(path, aside))
    Note(notes, "the drift state " + path + " cannot be used (" + why + "); set aside as " + path +
                    ".damaged, starting afresh");
  else
    Note(notes, "the drift state " + path + " cannot be used (" + why + ")" +
                    (aside.empty() ? "" : ", and " + aside));
  return std::nullopt;
}

bool StateStore::Update(const StateKey& key, const std::function<void(DriftState&)>& change,
                        std::string& notes, int lockWaitMs) {
  std::string error;
  if (!MakeDirectories(directory_, error)) {
    Note(notes, "drift state not kept: " + error);
    return false;
  }
  const std::string path = PathOf(key);
  const auto lock = LockFile(path + ".lock", lockWaitMs, error);
  if (!lock) {
    Note(notes, "drift state not kept: " + error);
    return false;
  }
  RemoveStaleTemporaries(directory_, std::string(".") + NamePrefix);
  DriftState state = Read(key, path, true, notes).value_or(DriftState{});
  state.serial = key.serial;
  change(state);
  if (!ReplaceFileAtomically(path, FormatState(state), false, error)) {
    Note(notes, "drift state not kept: " + error);
    return false;
  }
  return true;
}

std::optional<DriftState> StateStore::Load(const StateKey& key, std::string& notes) {
  return Read(key, PathOf(key), false, notes);
}

std::vector<KeptState> StateStore::LoadAll(std::string& notes) {
  std::vector<KeptState> states;
  std::vector<std::string> names = ListNames(directory_, NamePrefix, NameSuffix);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string text;
    std::string error;
    DriftState state;
    std::string why;
    // The serial (and for a shared one the port) is inside; the name only finds the file.
    if (ReadSmallFile(directory_ + PathSeparator + name, StateFileMax, text, error) !=
            ReadResult::Read ||
        !ParseState(text, state, why) || !NamesSerial(name, state.serial)) {
      Note(notes, "the drift state " + directory_ + PathSeparator + name + " is not used" +
                      (why.empty() ? "" : " (" + why + ")"));
      continue;
    }
    states.push_back({name, std::move(state)});
  }
  return states;
}

}  // namespace kiv::drift
