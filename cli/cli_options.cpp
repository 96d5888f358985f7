#include "cli/cli_options.h"

#include <charconv>
#include <string_view>

#include "cli/safe_text.h"

namespace kiv::cli {

const char UsageText[] =
    "Usage: kivrtc COMMAND [OPTIONS]\n"
    "Reads and sets the real-time clock of KIV machines.\n"
    "\n"
    "Commands:\n"
    "  list     every machine found, with its port, node, serial, device ID, name and state\n"
    "  read     the machine's clock\n"
    "  offset   the machine's clock minus the PC's clock, in milliseconds\n"
    "  sync     set the clock so that the machine's second starts with the PC's\n"
    "  reset    set the clock to 2001-01-01 00:00:00 (needs --yes)\n"
    "  drift    how fast each clock runs against the PC's, and the offset predicted now\n"
    "\n"
    "Options:\n"
    "  --machine M         port number, device node, serial, interface path or device ID\n"
    "                      (repeatable)\n"
    "  --all               every machine, in parallel\n"
    "  --json              one JSON object on standard output\n"
    "  --phase MS          sync: send at MS (0-999) into the PC's second (default 0)\n"
    "  --if-off MS         sync: set only machines whose offset exceeds MS milliseconds;\n"
    "                      drift: when the predicted offset passes MS (default 10)\n"
    "  --tolerance MS      sync: succeed only when the residual, with its uncertainty, is\n"
    "                      within MS milliseconds (default 10)\n"
    "  --password-file F   the ClockSetPassword is the first line of F\n"
    "  --yes               reset: really reset\n"
    "  --state-dir DIR     where each machine's drift is kept\n"
    "  --metrics-file F    offset, sync: write the Prometheus text format to F\n"
    "  --help, --version\n"
    "\n"
    "sync and reset take the ClockSetPassword from --password-file, else from the variable\n"
    "KIV_CLOCK_SET_PASSWORD, else from the settings file\n"
#ifdef _WIN32
    "%APPDATA%\\kivRtcUtil\\kivRtcUtil.ini ([General] ClockSetPassword=...),\n"
#else
    "$XDG_CONFIG_HOME/kivRtcUtil/kivRtcUtil.conf (~/.config/kivRtcUtil/kivRtcUtil.conf;\n"
    "[General] ClockSetPassword=...),\n"
#endif
    "else the machines' factory password.\n"
    "\n"
    "Exit status: 0 success, 1 a machine failed, 2 bad usage, 3 no machine, 4 clock fault.\n";

namespace {

std::optional<Command> CommandOf(std::string_view word) {
  if (word == "list") return Command::List;
  if (word == "read") return Command::Read;
  if (word == "offset") return Command::Offset;
  if (word == "sync") return Command::Sync;
  if (word == "reset") return Command::Reset;
  if (word == "drift") return Command::Drift;
  return std::nullopt;
}

bool ParseMilliseconds(std::string_view text, int max, int& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= 0 && value <= max;
}

bool TakesValue(std::string_view option) {
  for (std::string_view valued : {"--machine", "--phase", "--if-off", "--tolerance",
                                  "--password-file", "--state-dir", "--metrics-file", "--password"})
    if (option == valued) return true;
  return false;
}

// The first word that is no option nor an option's value, as a command.
std::optional<Command> NamedCommand(const std::vector<std::string>& arguments) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view word = arguments[i];
    if (TakesValue(word)) {
      ++i;
    } else if (!word.starts_with("-")) {
      return CommandOf(word);
    }
  }
  return std::nullopt;
}

// A word of the command line in an error: it may hold anything a terminal acts on.
std::string Shown(std::string_view word) {
  std::string shown;
  AppendDisplayText(shown, word);
  return shown;
}

}  // namespace

const char* CommandName(Command command) {
  switch (command) {
    case Command::List:
      return "list";
    case Command::Read:
      return "read";
    case Command::Offset:
      return "offset";
    case Command::Sync:
      return "sync";
    case Command::Reset:
      return "reset";
    case Command::Drift:
      return "drift";
    case Command::Help:
      return "help";
    case Command::Version:
      return "version";
  }
  return "";
}

ParsedOptions ParseOptions(const std::vector<std::string>& arguments) {
  ParsedOptions parsed;
  Options& o = parsed.options;
  std::optional<Command> command;
  bool help = false;
  bool version = false;
  bool phaseGiven = false;
  parsed.named = NamedCommand(arguments);
  bool toleranceGiven = false;
  auto fail = [&parsed](std::string text) {
    parsed.error = std::move(text);
    if (parsed.named) parsed.options.command = *parsed.named;
    return parsed;
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view word = arguments[i];
    std::string_view value;
    bool hasValue = false;
    if (word.starts_with("--")) {
      if (const std::size_t equals = word.find('='); equals != std::string_view::npos) {
        value = word.substr(equals + 1);
        word = word.substr(0, equals);
        hasValue = true;
      }
    }
    const auto takeValue = [&]() -> bool {
      if (hasValue) return true;
      if (i + 1 >= arguments.size()) return false;
      value = arguments[++i];
      return true;
    };
    const auto noValue = [&]() { return !hasValue; };
    if (word == "--help" || word == "-h") {
      help = true;
    } else if (word == "--version") {
      version = true;
    } else if (word == "--all") {
      if (!noValue()) return fail("--all takes no value");
      o.all = true;
    } else if (word == "--json") {
      if (!noValue()) return fail("--json takes no value");
      o.json = true;
    } else if (word == "--yes") {
      if (!noValue()) return fail("--yes takes no value");
      o.yes = true;
    } else if (word == "--machine") {
      if (!takeValue() || value.empty()) return fail("--machine needs a machine");
      o.machines.emplace_back(value);
    } else if (word == "--phase") {
      if (!takeValue() || !ParseMilliseconds(value, 999, o.phaseMs))
        return fail("--phase needs a whole number of milliseconds from 0 to 999");
      phaseGiven = true;
    } else if (word == "--if-off") {
      int limit = 0;
      if (!takeValue() || !ParseMilliseconds(value, 86400000, limit))
        return fail("--if-off needs a whole number of milliseconds from 0 to 86400000");
      o.ifOffMs = limit;
    } else if (word == "--tolerance") {
      if (!takeValue() || !ParseMilliseconds(value, 86400000, o.toleranceMs))
        return fail("--tolerance needs a whole number of milliseconds from 0 to 86400000");
      toleranceGiven = true;
    } else if (word == "--password-file") {
      if (!takeValue() || value.empty()) return fail("--password-file needs a file");
      o.passwordFile = std::string(value);
    } else if (word == "--state-dir") {
      if (!takeValue() || value.empty()) return fail("--state-dir needs a directory");
      o.stateDir = std::string(value);
    } else if (word == "--metrics-file") {
      if (!takeValue() || value.empty()) return fail("--metrics-file needs a file");
      o.metricsFile = std::string(value);
    } else if (word == "--password") {
      return fail("the password is never taken from the command line; use --password-file");
    } else if (word.starts_with("-")) {
      return fail("unknown option " + Shown(word));
    } else if (!command) {
      command = CommandOf(word);
      if (!command) return fail("unknown command " + Shown(word));
    } else {
      return fail("unexpected argument " + Shown(word));
    }
  }
  if (help) {
    o.command = Command::Help;
    return parsed;
  }
  if (version) {
    o.command = Command::Version;
    return parsed;
  }
  if (!command) return fail("no command given");
  o.command = *command;
  if (o.all && !o.machines.empty()) return fail("--all and --machine exclude each other");
  const bool setting = o.command == Command::Sync || o.command == Command::Reset;
  if (phaseGiven && o.command != Command::Sync) return fail("--phase belongs to sync");
  if (toleranceGiven && o.command != Command::Sync) return fail("--tolerance belongs to sync");
  if (o.ifOffMs && o.command != Command::Sync && o.command != Command::Drift)
    return fail("--if-off belongs to sync and drift");
  if (o.metricsFile && o.command != Command::Offset && o.command != Command::Sync)
    return fail("--metrics-file belongs to offset and sync");
  if (o.passwordFile && !setting) return fail("--password-file belongs to sync and reset");
  if (o.yes && o.command != Command::Reset) return fail("--yes belongs to reset");
  if (o.command == Command::Reset && !o.yes)
    return fail("reset sets the clock to 2001-01-01 00:00:00; confirm with --yes");
  return parsed;
}

}  // namespace kiv::cli
