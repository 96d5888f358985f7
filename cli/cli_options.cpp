#include "cli/cli_options.h"

#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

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
    "  diagnose one report for a bug report (system, clocks, ports, each exchange)\n"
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
    "  --password-file F   the ClockSetPassword is the first line of F (repeatable: the\n"
    "                      first F that exists)\n"
    "  --yes               reset: really reset\n"
    "  --state-dir DIR     where each machine's drift is kept\n"
    "  --wait SECONDS      wait up to SECONDS for a port that another program holds to come\n"
    "                      free before it counts as in use (default 0)\n"
    "  --metrics-file F    offset, sync: write the Prometheus text format to F\n"
    "  --help, --version\n"
    "\n"
    "sync and reset take the ClockSetPassword from --password-file, else from the variable\n"
    "KIV_CLOCK_SET_PASSWORD, else from the settings file\n"
#ifdef _WIN32
    "%APPDATA%\\kivRtcUtil\\kivRtcUtil.ini ([General] ClockSetPassword=...),\n"
    "else the machines' factory password from the shipped settings file\n"
    "default_settings.ini beside kivrtc.exe.\n"
#else
    "$XDG_CONFIG_HOME/kivRtcUtil/kivRtcUtil.conf (~/.config/kivRtcUtil/kivRtcUtil.conf;\n"
    "[General] ClockSetPassword=...),\n"
    "else the machines' factory password from the shipped settings file\n"
    "../share/kivrtcutil/default_settings.ini from kivrtc's folder.\n"
#endif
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
  if (word == "diagnose") return Command::Diagnose;
  return std::nullopt;
}

// An hour: longer than any program of this project holds a port for one piece of work.
constexpr int MaxWaitSeconds = 3600;

bool ParseWholeNumber(std::string_view text, int max, int& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= 0 && value <= max;
}

// The commands an option belongs to, a bit per Command; none: every command.
using Commands = unsigned;
// Each command needs its own bit, so an enumerator's value must stay below the width of unsigned.
constexpr Commands Bit(Command command) {
  return 1u << static_cast<unsigned>(command);
}

// The commands that work chosen machines (diagnose looks at every one).
constexpr Commands MachineCommands = Bit(Command::List) | Bit(Command::Read) |
                                     Bit(Command::Offset) | Bit(Command::Sync) |
                                     Bit(Command::Reset) | Bit(Command::Drift);

// What the rules write to while the words are walked. Help and version are kept apart from the
// command because they replace it only once the walk has ended without error.
struct ParseState {
  Options& options;
  bool help = false;
  bool version = false;
};

// Read by ParseOptions and NamedCommand alike, so both agree on which words are values.
enum class Takes {
  Nothing,  // a value after '=' is an error
  Value,    // the next word, unless one follows '='
  Ignored,  // a value after '=' is let be
};

// One row of Rules. apply is a plain function pointer, so a lambda in the table can capture
// nothing and reaches everything through state.
struct OptionRule {
  std::string_view name;
  Takes takes;
  Commands commands;
  // An error to show, or empty; value is none when there is none (or the line ends first).
  std::string (*apply)(ParseState& state, std::optional<std::string_view> value);
};

// One function per flag, in the form apply needs; the value is disregarded, so refusing one is
// left to ParseOptions.
template <bool ParseState::*Flag>
std::string StateFlag(ParseState& state, std::optional<std::string_view>) {
  state.*Flag = true;
  return {};
}

template <bool Options::*Flag>
std::string OptionFlag(ParseState& state, std::optional<std::string_view>) {
  state.options.*Flag = true;
  return {};
}

// Where an option is given to a command it does not belong to, the first in this order is told.
constexpr OptionRule Rules[] = {
    {"--help", Takes::Ignored, 0, StateFlag<&ParseState::help>},
    {"-h", Takes::Ignored, 0, StateFlag<&ParseState::help>},
    {"--version", Takes::Ignored, 0, StateFlag<&ParseState::version>},
    {"--all", Takes::Nothing, MachineCommands, OptionFlag<&Options::all>},
    {"--json", Takes::Nothing, 0, OptionFlag<&Options::json>},
    {"--machine", Takes::Value, MachineCommands,
     [](ParseState& s, std::optional<std::string_view> value) {
       // The value is missing when the option ends the line, and empty for "--machine=". Repeated
       // options append, so the order given is kept.
       if (!value || value->empty()) return std::string("--machine needs a machine");
       s.options.machines.emplace_back(*value);
       return std::string();
     }},
    {"--phase", Takes::Value, Bit(Command::Sync),
     [](ParseState& s, std::optional<std::string_view> value) {
       if (!value || !ParseWholeNumber(*value, 999, s.options.phaseMs))
         return std::string("--phase needs a whole number of milliseconds from 0 to 999");
       return std::string();
     }},
    {"--tolerance", Takes::Value, Bit(Command::Sync),
     [](ParseState& s, std::optional<std::string_view> value) {
       if (!value || !ParseWholeNumber(*value, 86400000, s.options.toleranceMs))
         return std::string("--tolerance needs a whole number of milliseconds from 0 to 86400000");
       return std::string();
     }},
    {"--if-off", Takes::Value, Bit(Command::Sync) | Bit(Command::Drift),
     [](ParseState& s, std::optional<std::string_view> value) {
       int limit = 0;
       if (!value || !ParseWholeNumber(*value, 86400000, limit))
         return std::string("--if-off needs a whole number of milliseconds from 0 to 86400000");
       s.options.ifOffMs = limit;
       return std::string();
     }},
    {"--metrics-file", Takes::Value, Bit(Command::Offset) | Bit(Command::Sync),
     [](ParseState& s, std::optional<std::string_view> value) {
       if (!value || value->empty()) return std::string("--metrics-file needs a file");
       s.options.metricsFile = std::string(*value);
       return std::string();
     }},
    {"--password-file", Takes::Value, Bit(Command::Sync) | Bit(Command::Reset),
     [](ParseState& s, std::optional<std::string_view> value) {
       if (!value || value->empty()) return std::string("--password-file needs a file");
       s.options.passwordFiles.emplace_back(*value);
       return std::string();
     }},
    {"--yes", Takes::Nothing, Bit(Command::Reset), OptionFlag<&Options::yes>},
    {"--wait", Takes::Value,
     Bit(Command::List) | Bit(Command::Read) | Bit(Command::Offset) | Bit(Command::Sync) |
         Bit(Command::Reset),
     [](ParseState& s, std::optional<std::string_view> value) {
       if (!value || !ParseWholeNumber(*value, MaxWaitSeconds, s.options.waitSeconds))
         return std::string("--wait needs a whole number of seconds from 0 to 3600");
       return std::string();
     }},
    {"--state-dir", Takes::Value, MachineCommands,
     [](ParseState& s, std::optional<std::string_view> value) {
       if (!value || value->empty()) return std::string("--state-dir needs a directory");
       s.options.stateDir = std::string(*value);
       return std::string();
     }},
    // Taken with its value, so that the value is never read as the command.
    {"--password", Takes::Value, 0,
     [](ParseState&, std::optional<std::string_view>) {
       return std::string("the password is never taken from the command line; use --password-file");
     }},
};

constexpr std::size_t RuleCount = sizeof Rules / sizeof Rules[0];

// Returns a pointer into Rules itself, since ParseOptions subtracts the start of the table from it
// to get the row's index. Null for an unknown name.
const OptionRule* RuleOf(std::string_view name) {
  for (const OptionRule& rule : Rules)
    if (rule.name == name) return &rule;
  return nullptr;
}

// "sync", "sync and drift".
std::string NamesOf(Commands commands) {
  std::vector<const char*> names;
  for (Command command : {Command::List, Command::Read, Command::Offset, Command::Sync,
                          Command::Reset, Command::Drift, Command::Diagnose})
    if (commands & Bit(command)) names.push_back(CommandName(command));
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

// The first word that is no option nor an option's value, as a command.
std::optional<Command> NamedCommand(const std::vector<std::string>& arguments) {
  // Words are not split at '=' here. "--phase=5" matches no rule and is passed over as one word,
  // while "--phase 5" skips two. The first plain word decides, even when it is no known command.
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view word = arguments[i];
    if (const OptionRule* rule = RuleOf(word); rule != nullptr && rule->takes == Takes::Value) {
      ++i;
    } else if (!word.starts_with("-")) {
      return CommandOf(word);
    }
  }
  return std::nullopt;
}

// A word of the command line in an error: it may hold anything a terminal acts on.
std::string Shown(std::string_view word) {
  // AppendDisplayText makes the word fit to display before it goes into a message.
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
    case Command::Diagnose:
      return "diagnose";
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
  ParseState state{o};
  // Which rows were used, by index into Rules; judged after the walk, when the command is known.
  bool given[RuleCount] = {};
  std::optional<Command> command;
  parsed.named = NamedCommand(arguments);
  // Sets the command found by the look-ahead as well, because the walk may fail before it reaches
  // that word. The result is returned as a copy.
  auto fail = [&parsed](std::string text) {
    parsed.error = std::move(text);
    if (parsed.named) parsed.options.command = *parsed.named;
    return parsed;
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view word = arguments[i];
    std::optional<std::string_view> value;
    if (word.starts_with("--")) {
      // Split at the first '=' only, so "--machine=a=b" has the value "a=b". Words with a single
      // dash are not split, which leaves "-h=x" an unknown option.
      if (const std::size_t equals = word.find('='); equals != std::string_view::npos) {
        value = word.substr(equals + 1);
        word = word.substr(0, equals);
      }
    }
    if (const OptionRule* rule = RuleOf(word)) {
      // The next word is taken whatever it looks like, so "--machine --all" names a machine
      // "--all". At the end of the line value stays none, and the rule's own check reports it.
      if (rule->takes == Takes::Value && !value && i + 1 < arguments.size()) value = arguments[++i];
      if (rule->takes == Takes::Nothing && value)
        return fail(std::string(rule->name) + " takes no value");
      if (std::string error = rule->apply(state, value); !error.empty())
        return fail(std::move(error));
      // Only noted here, since the command may follow its options, as in "--phase 5 sync".
      given[rule - Rules] = true;
    } else if (word.starts_with("-")) {
      return fail("unknown option " + Shown(word));
    } else if (!command) {
      command = CommandOf(word);
      if (!command) return fail("unknown command " + Shown(word));
    } else {
      return fail("unexpected argument " + Shown(word));
    }
  }
  // Help goes before version, and both before the checks below, so neither needs a command. An
  // error during the walk still wins: "--help --bogus" fails.
  if (state.help) {
    o.command = Command::Help;
    return parsed;
  }
  if (state.version) {
    o.command = Command::Version;
    return parsed;
  }
  if (!command) return fail("no command given");
  o.command = *command;
  if (o.all && !o.machines.empty()) return fail("--all and --machine exclude each other");
  // Goes through the rows in table order, not in the order typed. For "read --if-off 5" the row's
  // bits are sync and drift, read is not among them, and the error says "--if-off belongs to sync
  // and drift".
  for (std::size_t r = 0; r < RuleCount; ++r)
    if (given[r] && Rules[r].commands != 0 && (Rules[r].commands & Bit(o.command)) == 0)
      return fail(std::string(Rules[r].name) + " belongs to " + NamesOf(Rules[r].commands));
  // Checked last, so a misplaced option is told before the missing confirmation.
  if (o.command == Command::Reset && !o.yes)
    return fail("reset sets the clock to 2001-01-01 00:00:00; confirm with --yes");
  return parsed;
}

}  // namespace kiv::cli
