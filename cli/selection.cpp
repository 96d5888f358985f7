/*
 * Resolves the --machine arguments against the found machines, giving either a subset or an error
 * with an exit code. Each argument is compared with the fields already in the list, and only if
 * none match with the device IDs, fetched through the callback at most once per call. It must
 * match exactly one machine; the first that does not ends the selection with nothing chosen.
 * Indices into found link the matches, the flags and the IDs, so the callback must keep found's
 * order.
 */
#include "cli/selection.h"

#include <algorithm>
#include <charconv>

#include "cli/exit_codes.h"
#include "cli/report.h"
#include "cli/safe_text.h"

namespace kiv::cli {

namespace {

std::optional<int> PortNumberOf(std::string_view text) {
  if (text.starts_with("USB")) text.remove_prefix(3);
  int value = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number: "USB12" and "12" give 12, while "12a" and a bare "USB" give
  // nothing.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Interface paths name system objects, whose names ignore case: a device notice may spell a
// path in capitals where discovery has it in small letters.
bool SamePath(std::string_view a, std::string_view b) {
  // Folds ASCII letters only, independent of the locale; other bytes must be equal.
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

std::string ListOf(const std::vector<MachineInfo>& machines) {
  std::string list;
  for (const MachineInfo& info : machines) list += "\n  " + MachineLine(info);
  return list;
}

std::string Quoted(std::string_view text) {
  std::string quoted;
  AppendQuotedText(quoted, text);
  return quoted;
}

}  // namespace

Selection SelectMachines(const std::vector<MachineInfo>& found, const Options& options,
                         const DeviceIdLookup& deviceIds) {
  Selection selection;
  // Tested first, so that even a plain list command or --all reports an error when nothing was
  // found.
  if (found.empty()) {
    selection.exitCode = ExitNoMachine;
    selection.error = "no machine found";
    return selection;
  }
  if (options.all || (options.machines.empty() && options.command == Command::List)) {
    selection.chosen = found;
    return selection;
  }
  if (options.machines.empty()) {
    if (found.size() == 1) {
      selection.chosen = found;
      return selection;
    }
    selection.exitCode = ExitBadUsage;
    selection.error =
        "several machines found; choose one with --machine or use --all:" + ListOf(found);
    return selection;
  }
  // Empty until the lookup has run, which keeps "not asked yet" apart from "asked, none answered".
  std::optional<std::vector<std::optional<std::string>>> ids;
  // Flags rather than a list: "3" and "USB3" given together choose that machine once, and the
  // result follows found's order, not the arguments'.
  std::vector<bool> chosen(found.size(), false);
  for (const std::string& wanted : options.machines) {
    const std::optional<int> number = PortNumberOf(wanted);
    std::vector<std::size_t> matches;
    for (std::size_t i = 0; i < found.size(); ++i) {
      const MachineInfo& info = found[i];
      // One text may fit different fields of different machines, say the port number of one and
      // the serial of another; that counts as several matches.
      if ((number && *number == info.portNumber) || wanted == info.node || wanted == info.serial ||
          SamePath(wanted, info.interfacePath))
        matches.push_back(i);
    }
    if (matches.empty()) {
      if (!ids) ids = deviceIds();
      // A shorter ID list is tolerated, and a nullopt entry equals no text.
      for (std::size_t i = 0; i < found.size() && i < ids->size(); ++i)
        if ((*ids)[i] == wanted) matches.push_back(i);
    }
    if (matches.empty()) {
      selection.exitCode = ExitNoMachine;
      selection.error = "no machine matches " + Quoted(wanted) + "; found:" + ListOf(found);
      return selection;
    }
    if (matches.size() > 1) {
      std::vector<MachineInfo> several;
      for (std::size_t i : matches) several.push_back(found[i]);
      selection.exitCode = ExitBadUsage;
      selection.error = Quoted(wanted) + " matches several machines:" + ListOf(several);
      return selection;
    }
    chosen[matches.front()] = true;
  }
  for (std::size_t i = 0; i < found.size(); ++i)
    if (chosen[i]) selection.chosen.push_back(found[i]);
  return selection;
}

}  // namespace kiv::cli
