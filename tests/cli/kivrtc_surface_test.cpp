// The real kivrtc as a hostile or careless user meets it: odd serials, many machines,
// machines it cannot use, bad command lines, and a standard output that takes nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/kivrtc_process.h"
#include "tests/port/printer_path.h"
#include "tests/support/fake_sysroot.h"
#include "tests/support/sim_process.h"

namespace kiv::test {
namespace {

using kiv::testing::FakeSysroot;
using kiv::testing::PrinterPath;

// The config home points inside the sysroot, so the settings of whoever runs the tests cannot
// change a result, and TZ=UTC keeps printed times the same on every computer.
KivrtcRun RunIn(const std::string& sysroot, const std::vector<std::string>& args) {
  return RunKivrtc(
      args, {"TZ=UTC", "KIV_RTC_SYSROOT=" + sysroot, "XDG_CONFIG_HOME=" + sysroot + "/no-config"});
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The value of the first line that starts with "  key" in a text listing.
std::string ListedField(const std::string& listing, const std::string& key, std::size_t from) {
  // The line feed and two blanks in front tie the key to the start of an indented line, so the
  // same word inside a value does not match.
  const std::string head = "\n  " + key;
  std::size_t at = listing.find(head, from);
  if (at == std::string::npos) return {};
  at += head.size();
  while (at < listing.size() && listing[at] == ' ') ++at;
  // On a last line without a line feed, find gives npos; the count is then still huge and substr
  // stops at the end of the text.
  return listing.substr(at, listing.find('\n', at) - at);
}

TEST(KivrtcSurface, OddSerialsListApartAndAMachineLeftOutIsSaid) {
  std::string accents;
  // Each é is two bytes in UTF-8, so the serial is 126 characters but 252 bytes.
  for (int i = 0; i < 126; ++i) accents += "\xc3\xa9";
  FakeSysroot root;
  // The first two serials differ only after the '#', which also separates the parts of an
  // interface path. Cut there, both would become AB and could not be told apart; the listing must
  // show them whole, and the path must carry the sign as %23.
  root.Add({.serial = "AB#CD"});                    // lp0
  root.Add({.serial = "AB#EF"});                    // lp1
  root.Add({.serial = accents});                    // lp2: too long for the path
  root.Add({.serial = "NONODE", .node = false});    // lp3
  root.Add({.vendor = "04b8", .serial = "OTHER"});  // lp4: another vendor's, no word about it

  const KivrtcRun list = RunIn(root.Root(), {"list"});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  // The serial too long for the path stands beside a path named by the device's place.
  for (const std::string& part :
       {std::string("USB000 "), std::string("\n  serial     AB#CD\n"), std::string("USB001 "),
        std::string("\n  serial     AB#EF\n"), std::string("USB002 "),
        "\n  serial     " + accents + "\n",
        std::string("  interface  \\\\?\\usb#vid_5e2d&pid_a001#AB%23CD#{"),
        std::string("  interface  \\\\?\\usb#vid_5e2d&pid_a001#1-3#{")})
    EXPECT_TRUE(Has(list.out, part)) << part << " in:\n" << list.out;
  EXPECT_FALSE(Has(list.out, "USB003")) << list.out;
  // The whole of standard error is compared, so a single word about the other vendor's machine at
  // lp4 would fail here too.
  EXPECT_EQ(list.err, "kivrtc: left out " + PrinterPath("5e2d", "a001", "NONODE") +
                          ": it has no device node dev/usb/lp3\n");

  const KivrtcRun json = RunIn(root.Root(), {"list", "--json"});
  EXPECT_TRUE(Has(json.out, "\"serial\":\"AB#EF\"")) << json.out;
  // Backslashes are escaped twice, once for C++ and once for JSON: eight in this source are four
  // in the report and two in the path it stands for. The closing brackets at the end also prove
  // that left_out has one entry and is the last field.
  EXPECT_TRUE(Has(json.out,
                  "],\"left_out\":[{\"interface\":\"\\\\\\\\?\\\\usb#vid_5e2d&pid_a001#"
                  "NONODE#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}\",\"reason\":\"it has "
                  "no device node dev/usb/lp3\"}]}\n"))
      << json.out;

  // Each serial selects its own machine (which, nobody listening, cannot be opened).
  const KivrtcRun read = RunIn(root.Root(), {"read", "--machine", "AB#EF"});
  // Code 1 means the machine was found but failed; a serial that matches no machine gives 3, as
  // the next run shows.
  EXPECT_EQ(read.exitCode, 1);
  EXPECT_TRUE(Has(read.err, "kivrtc: USB001 ")) << read.err;
  EXPECT_TRUE(Has(read.err, "dev/usb/lp1: Cannot open ")) << read.err;
  // AB begins two of the serials, yet it must select neither: a serial has to be given whole.
  const KivrtcRun cut = RunIn(root.Root(), {"read", "--machine", "AB"});
  EXPECT_EQ(cut.exitCode, 3) << cut.err;
  const KivrtcRun accented = RunIn(root.Root(), {"read", "--machine", accents});
  EXPECT_TRUE(Has(accented.err, "kivrtc: USB002 ")) << accented.err;
}

TEST(KivrtcSurface, EveryAttachedMachineIsHandled) {
  SimProcess sim;
  ASSERT_TRUE(sim.Start({.args = {"--machines", "12"}, .env = {"TZ=UTC"}})) << sim.Error();
  const KivrtcRun list = RunIn(sim.Sysroot(), {"list"});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  std::size_t answering = 0;
  // The search goes on one character after each hit, so every machine's state line is counted
  // once.
  for (std::size_t at = list.out.find(": answers\n"); at != std::string::npos;
       at = list.out.find(": answers\n", at + 1))
    ++answering;
  EXPECT_EQ(answering, 12u) << list.out;
  EXPECT_EQ(list.err, "");
  EXPECT_TRUE(Has(list.out, "  device ID  KIV-RTC-SIM-12\n")) << list.out;

  // Port labels count from 0, so USB011 is the twelfth of the twelve machines, and its number
  // needs two digits.
  const KivrtcRun read = RunIn(sim.Sysroot(), {"read", "--machine", "USB011"});
  EXPECT_EQ(read.exitCode, 0) << read.err;
  EXPECT_TRUE(read.out.starts_with("USB011 ")) << read.out;
}

TEST(KivrtcSurface, WhatListShowsCanBePastedIntoMachine) {
  SimProcess sim;
  ASSERT_TRUE(sim.Start({.args = {"--machines", "2"}, .env = {"TZ=UTC"}})) << sim.Error();
  const KivrtcRun list = RunIn(sim.Sysroot(), {"list"});
  // The fields are taken from the second machine on purpose. If kivrtc ignored the value and took
  // the first machine, the output would start with USB000 and the test would fail.
  const std::size_t second = list.out.find("USB001 ");
  ASSERT_NE(second, std::string::npos) << list.out;
  for (const char* key : {"interface", "serial", "device ID"}) {
    const std::string shown = ListedField(list.out, key, second);
    // An empty value must end the test here, because the read after it would then say nothing
    // about the field.
    ASSERT_FALSE(shown.empty()) << key << " in:\n" << list.out;
    const KivrtcRun read = RunIn(sim.Sysroot(), {"read", "--machine", shown});
    EXPECT_EQ(read.exitCode, 0) << key << " " << shown << ": " << read.err;
    EXPECT_TRUE(read.out.starts_with("USB001 ")) << key << ": " << read.out;
  }
}

TEST(KivrtcSurface, BadCommandLinesNameTheirCommandAndEchoNothingRaw) {
  FakeSysroot root;
  // Some byte strings are split in two because a C++ hex escape takes in every hex digit after it:
  // the d of daer or the 31 of 31m would otherwise become part of the byte before it.
  const struct {
    std::vector<std::string> args;
    // Holds its own JSON quotes, so that null can stand without them when no command was
    // recognised. In the third case list is the value of --machine, which makes offset the
    // command.
    const char* command;  // as the JSON report names it
    const char* error;
  } cases[] = {
      {{"read", "--bogus", "--json"}, "\"read\"", "unknown option --bogus"},
      {{"--bogus", "sync", "--json"}, "\"sync\"", "unknown option --bogus"},
      {{"--machine", "list", "offset", "--bogus", "--json"},
       "\"offset\"",
       "unknown option --bogus"},
      {{"--bogus", "--json"}, "null", "unknown option --bogus"},
      {{"read", "--\x1b[2J\x1b]0;owned\x07", "--json"},
       "\"read\"",
       "unknown option $'--\\x1b[2J\\x1b]0;owned\\x07'"},
      {{"re\xe2\x80\xae"
        "daer",
        "--json"},
       "null",
       "unknown command $'re\\xe2\\x80\\xaedaer'"},
      {{"read",
        "\x9b"
        "31m",
        "--json"},
       "\"read\"",
       "unexpected argument $'\\x9b31m'"},
  };
  for (const auto& c : cases) {
    const KivrtcRun run = RunIn(root.Root(), c.args);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(run.exitCode, 2);
    // Even a refused command line must give a JSON report when --json is there, so a script
    // reading standard output still gets its answer.
    EXPECT_TRUE(run.out.starts_with(std::string("{\"kivrtc\":1,\"command\":") + c.command + ","))
        << run.out;
    EXPECT_TRUE(Has(run.err, std::string("kivrtc: ") + c.error + "\n")) << run.err;
    // Escape, bell and the one-byte form of the escape sequence start can all drive a terminal, so
    // they may appear only in their written-out form.
    for (const char raw : {'\x1b', '\x07', '\x9b'}) EXPECT_FALSE(Has(run.err, std::string(1, raw)));
    // This is U+202E, which makes a terminal show the text after it from right to left. It is
    // looked for as a whole sequence of three bytes.
    EXPECT_FALSE(Has(run.err, "\xe2\x80\xae"));
  }
}

// A report whatever it finds: no machine, or interfaces that cannot be listed, still end 0.
TEST(KivrtcSurface, DiagnoseReportsEvenWithoutAMachine) {
  FakeSysroot root;
  const KivrtcRun none = RunIn(root.Root(), {"diagnose"});
  EXPECT_EQ(none.exitCode, 0) << none.err;
  EXPECT_TRUE(Has(none.out, "\ninterfaces  0 found\n")) << none.out;
  EXPECT_FALSE(Has(none.out, "exchanges")) << none.out;
  const KivrtcRun unlisted = RunIn(root.Root() + "/no-such-root", {"diagnose", "--json"});
  EXPECT_EQ(unlisted.exitCode, 0) << unlisted.err;
  EXPECT_TRUE(Has(unlisted.out, ",\"error\":\"")) << unlisted.out;
  EXPECT_TRUE(Has(unlisted.out, ",\"interfaces\":[],\"left_out\":[],\"machines\":[]}\n"))
      << unlisted.out;
}

TEST(KivrtcSurface, AReportThatCannotBeWrittenFailsTheRun) {
  SimProcess sim;
  // A machine that answers is attached so that read has no other reason to fail, and its code 1
  // comes from the lost report.
  ASSERT_TRUE(sim.Start({.args = {"--machines", "1"}, .env = {"TZ=UTC"}})) << sim.Error();
  const struct {
    std::vector<std::string> args;
    int exitCode;
  } cases[] = {
      {{"read", "--json"}, 1},
      {{"list"}, 1},
      {{"--version"}, 1},
      {{"--help"}, 1},
      {{"read", "--bogus", "--json"}, 2},  // already a failure: its own code stays
  };
  for (const auto& c : cases) {
    // The shell takes the binary as $0 and the case's arguments as $@, which passes them on
    // unsplit. Only standard output goes to /dev/full, where every write fails with ENOSPC;
    // standard error is still captured. With exec, kivrtc takes the shell's place and its exit
    // code is the one seen.
    std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" > /dev/full", KivrtcBinary()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const KivrtcRun run =
        RunProgram("/bin/sh", args, {"TZ=UTC", "KIV_RTC_SYSROOT=" + sim.Sysroot()});
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_TRUE(Has(run.err,
                    "kivrtc: the report cannot be written to standard output: No space "
                    "left on device\n"))
        << run.err;
  }
}

}  // namespace
}  // namespace kiv::test
