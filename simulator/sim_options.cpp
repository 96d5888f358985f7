#include "simulator/sim_options.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "protocol/frame_codec.h"
#include "timing/civil_time.h"

namespace kiv {

namespace {

bool ParseNumber(std::string_view text, int min, int max, int& value) {
  int parsed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // Comparing end with the end of the text refuses trailing characters such as "12x"; numbers too
  // large for int come back as an error. value is written only on success, so callers' defaults
  // survive a failure.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || parsed < min ||
      parsed > max)
    return false;
  value = parsed;
  return true;
}

// The --layout letters, in EntryKind order.
constexpr char kLayoutLetters[] = "mnvi-";

// A per-machine option held back until the machines exist. 0 can stand for every machine because
// selectors start at 1.
struct MachineOption {
  std::string name;  // the option, e.g. "--fault"
  int machine;       // 0 for every machine
  std::string value;
};

// "M:VALUE" with M a number or "*"; when optional, a value without "M:" is for every machine.
bool SplitMachine(const std::string& name, std::string_view text, bool optional,
                  MachineOption& option, std::string& error) {
  // Only the first colon splits, so "2:2024-01-01T10:00:00" keeps the colons of its time.
  const auto colon = text.find(':');
  const std::string_view selector = text.substr(0, colon);
  int machine = 0;
  // A prefix that is neither "*" nor 1 to 999 is no selector. For an optional one, "C:\pw" is
  // therefore a whole value for every machine, while "2:pw" is the value "pw" for machine 2.
  const bool hasSelector = colon != std::string_view::npos &&
                           (selector == "*" || ParseNumber(selector, 1, 999, machine));
  if (!hasSelector) {
    if (!optional) {
      error = name + " wants M:VALUE (M a machine number or *), not \"" + std::string(text) + "\"";
      return false;
    }
    option = {name, 0, std::string(text)};
    return true;
  }
  option = {name, selector == "*" ? 0 : machine, std::string(text.substr(colon + 1))};
  return true;
}

// A decimal number within [-max, max] (or (-max, max) when open).
bool ParseDecimal(std::string_view text, double max, bool open, double& value) {
  // from_chars takes no plus sign; "+200" reads as people write it.
  if (text.starts_with('+') && text.size() > 1 && text[1] != '-' && text[1] != '+')
    text.remove_prefix(1);
  double parsed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // from_chars also reads "inf" and "nan". A NaN would pass both range comparisons, as each is
  // false for it, so isfinite has to refuse it.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(parsed) || (open ? std::abs(parsed) >= max : std::abs(parsed) > max))
    return false;
  value = parsed;
  return true;
}

// Stores one option in one machine. Two things are only noted for later: the ID length, which
// ParseSimOptions applies after all options, and the path of the password file, which is not
// opened here.
bool ApplyMachineOption(const MachineOption& option, MachineSettings& machine,
                        std::string& passwordFile, int& idLength, std::string& error) {
  const std::string& v = option.value;
  if (option.name == "--id") {
    if (v.size() > ReplyPayloadMax) {
      error = "--id: the ID is longer than 1280 bytes";
      return false;
    }
    machine.deviceId = v;
  } else if (option.name == "--name") {
    if (v.size() > ReplyPayloadMax) {
      error = "--name: the name is longer than 1280 bytes";
      return false;
    }
    machine.deviceName = v;
  } else if (option.name == "--id-length") {
    if (!ParseNumber(v, 0, static_cast<int>(ReplyPayloadMax), idLength)) {
      error = "--id-length wants 0 to 1280, not \"" + v + "\"";
      return false;
    }
  } else if (option.name == "--clock") {
    if (!ParseCivilSeconds(v.c_str(), machine.startCivilSeconds)) {
      error = "--clock wants a valid YYYY-MM-DDTHH:MM:SS, not \"" + v + "\"";
      return false;
    }
    machine.hasStartClock = true;
  } else if (option.name == "--offset") {
    double ms = 0;
    if (!ParseDecimal(v, StartOffsetMaxMs, true, ms)) {
      error = "--offset wants milliseconds above -1000 and below 1000, not \"" + v + "\"";
      return false;
    }
    // Rounds to the nearest microsecond instead of cutting: 1.9996 ms becomes 2000, not 1999.
    machine.startOffsetMicros = std::llround(ms * 1000);
  } else if (option.name == "--drift") {
    if (!ParseDecimal(v, DriftMaxPpm, false, machine.driftPpm)) {
      error = "--drift wants ppm from -1000 to 1000, not \"" + v + "\"";
      return false;
    }
  } else if (option.name == "--fault") {
    if (!ApplyFault(v, machine.faults, error)) return false;
  } else if (option.name == "--password-file") {
    // Needed although ParseSimOptions refuses empty values, because "2:" is not empty until its
    // selector is split off.
    if (v.empty()) {
      error = "--password-file wants a file";
      return false;
    }
    passwordFile = v;
  }
  // A new per-machine option needs both an entry in kWithValue and a branch above; with the entry
  // alone it would arrive here and change nothing.
  return true;
}

}  // namespace

bool IsMachineEntry(EntryKind kind) {
  return kind == EntryKind::Machine || kind == EntryKind::MachineWithoutSerial;
}

bool ParseSimOptions(std::span<const char* const> args, const char* passwordVariable,
                     SimOptions& options, std::string& error) {
  options = SimOptions{};
  std::vector<MachineOption> machineOptions;
  int machineCount = -1;
  bool layoutGiven = false;
  bool traceMaxGiven = false;
  int gadgetMachine = 0;

  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool hasValue = false;
    if (const auto equals = name.find('=');
        name.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
      hasValue = true;
    }
    if (name == "--help" || name == "-h") {
      options.help = true;
      return true;
    }
    if (name == "--version") {
      options.version = true;
      return true;
    }
    if (name == "--register" && !hasValue) {
      options.registerInterfaces = true;
      continue;
    }
    static constexpr const char* kWithValue[] = {
        "--sysroot",         "--gadget", "--machines",      "--layout",
        "--machine",         "--id",     "--id-length",     "--name",
        "--clock",           "--fault",  "--password-file", "--trace",
        "--trace-max-bytes", "--offset", "--drift",         "--time-shift-file"};
    bool known = false;
    for (const char* n : kWithValue) known = known || name == n;
    if (!known) {
      error = "unknown option \"" + name + "\"";
      return false;
    }
    if (!hasValue) {
      if (i + 1 == args.size()) {
        error = name + " wants a value";
        return false;
      }
      value = args[++i];
    }

    if (value.empty()) {
      error = name + " wants a value";
      return false;
    }

    if (name == "--sysroot") {
      options.sysroot = value;
    } else if (name == "--gadget") {
      options.gadget = value;
    } else if (name == "--machines") {
      if (!ParseNumber(value, 0, SysrootEntriesMax, machineCount)) {
        error = "--machines wants 0 to 127, not \"" + value + "\"";
        return false;
      }
    } else if (name == "--layout") {
      if (value.size() > SysrootEntriesMax) {
        error = "--layout: more than 127 entries";
        return false;
      }
      options.layout.clear();
      for (char c : value) {
        const auto kind = std::string_view(kLayoutLetters).find(c);
        if (kind == std::string_view::npos) {
          error = std::string("--layout: unknown entry kind '") + c + "' (m, n, v, i or -)";
          return false;
        }
        options.layout.push_back(static_cast<EntryKind>(kind));
      }
      layoutGiven = true;
    } else if (name == "--machine") {
      if (!ParseNumber(value, 1, 999, gadgetMachine)) {
        error = "--machine wants a machine number from 1, not \"" + value + "\"";
        return false;
      }
    } else if (name == "--trace") {
      options.tracePath = value;
    } else if (name == "--time-shift-file") {
      options.timeShiftFile = value;
    } else if (name == "--trace-max-bytes") {
      const auto [end, failed] =
          std::from_chars(value.data(), value.data() + value.size(), options.traceMaxBytes);
      if (failed != std::errc() || end != value.data() + value.size() ||
          options.traceMaxBytes < TraceMaxBytesMin) {
        error = "--trace-max-bytes wants a number of bytes from 1024, not \"" + value + "\"";
        return false;
      }
      traceMaxGiven = true;
    } else {
      MachineOption option;
      if (!SplitMachine(name, value, name == "--password-file", option, error)) return false;
      machineOptions.push_back(option);
    }
  }

  if (traceMaxGiven && options.tracePath.empty()) {
    error = "--trace-max-bytes is for --trace FILE";
    return false;
  }
  const int modes = !options.sysroot.empty() + !options.gadget.empty() + options.registerInterfaces;
  if (modes != 1) {
    error = "give one of --sysroot DIR and --gadget DEVICE (--register on Windows)";
    return false;
  }
  std::vector<int> numbers;
  if (options.gadget.empty()) {
    if (gadgetMachine != 0) {
      error = "--machine is for --gadget; a sysroot or --register numbers its machines 1 to N";
      return false;
    }
    if (layoutGiven && machineCount >= 0) {
      error = "give --machines or --layout, not both";
      return false;
    }
    if (!layoutGiven)
      options.layout.assign(machineCount < 0 ? 1 : machineCount, EntryKind::Machine);
    int next = 1;
    for (EntryKind kind : options.layout)
      if (IsMachineEntry(kind)) numbers.push_back(next++);
  } else {
    if (layoutGiven || machineCount >= 0) {
      error = "--machines and --layout are for --sysroot and --register";
      return false;
    }
    numbers.push_back(gadgetMachine == 0 ? 1 : gadgetMachine);
  }

  for (int number : numbers) {
    options.machines.push_back(DefaultMachineSettings(number));
    if (passwordVariable != nullptr) options.machines.back().password = passwordVariable;
  }
  options.passwordFiles.assign(options.machines.size(), std::string());
  std::vector<int> idLengths(options.machines.size(), -1);

  // Per-machine options in command-line order, so a later one wins.
  for (const MachineOption& option : machineOptions) {
    bool matched = false;
    for (std::size_t k = 0; k < options.machines.size(); ++k) {
      if (option.machine != 0 && option.machine != options.machines[k].number) continue;
      matched = true;
      if (!ApplyMachineOption(option, options.machines[k], options.passwordFiles[k], idLengths[k],
                              error))
        return false;
    }
    if (!matched && option.machine != 0) {
      error = option.name + ": there is no machine " + std::to_string(option.machine);
      return false;
    }
  }
  for (std::size_t k = 0; k < options.machines.size(); ++k) {
    if (idLengths[k] >= 0) options.machines[k].deviceId.resize(idLengths[k], DeviceIdFiller);
    // A gadget's node is the host's to bring and take; the program cannot plug it in.
    const FaultPlan& faults = options.machines[k].faults;
    if (!options.gadget.empty() &&
        (faults.Has(FaultKind::PlugAfterSeconds) || faults.Has(FaultKind::ReplugAfterSeconds))) {
      error = "plug-after-seconds and replug-after-seconds are for --sysroot";
      return false;
    }
    if (!options.registerInterfaces &&
        (faults.Has(FaultKind::DenyOpen) || faults.Has(FaultKind::HeldOpen) ||
         faults.Has(FaultKind::GoneAtOpen))) {
      error = "deny-open, held-open and gone-at-open are for --register";
      return false;
    }
  }
  return true;
}

}  // namespace kiv
