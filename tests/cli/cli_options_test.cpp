#include "cli/cli_options.h"

#include <gtest/gtest.h>

namespace kiv::cli {
namespace {

using Words = std::vector<std::string>;

TEST(CliOptions, RefusesBadCommandLines) {
  const struct {
    Words words;
    const char* error;  // a part of the sentence
  } cases[] = {
      {{}, "no command"},
      {{"frobnicate"}, "unknown command frobnicate"},
      {{"read", "--bogus"}, "unknown option --bogus"},
      {{"read", "extra"}, "unexpected argument extra"},
      {{"read", "--machine"}, "--machine needs"},
      {{"read", "--machine="}, "--machine needs"},
      {{"read", "--all", "--machine", "1"}, "exclude each other"},
      {{"sync", "--phase", "1000"}, "--phase needs"},
      {{"sync", "--phase", "-1"}, "--phase needs"},
      {{"sync", "--phase", "7x"}, "--phase needs"},
      {{"sync", "--if-off", ""}, "--if-off needs"},
      {{"read", "--phase", "5"}, "--phase belongs to sync"},
      {{"offset", "--if-off", "5"}, "--if-off belongs to sync and drift"},
      {{"offset", "--tolerance", "5"}, "--tolerance belongs to sync"},
      {{"sync", "--tolerance", "-2"}, "--tolerance needs"},
      {{"sync", "--tolerance"}, "--tolerance needs"},
      {{"list", "--metrics-file", "m"}, "--metrics-file belongs to offset and sync"},
      {{"offset", "--metrics-file"}, "--metrics-file needs a file"},
      {{"drift", "--state-dir", ""}, "--state-dir needs a directory"},
      {{"read", "--password-file", "f"}, "belongs to sync and reset"},
      {{"sync", "--password", "secret"}, "never taken from the command line"},
      {{"sync", "--password=secret"}, "never taken from the command line"},
      {{"reset"}, "confirm with --yes"},
      {{"read", "--yes"}, "--yes belongs to reset"},
      {{"list", "--json=1"}, "--json takes no value"},
      {{"drift", "--wait", "5"}, "--wait belongs to list, read, offset, sync and reset"},
      {{"read", "--wait", "3601"}, "--wait needs a whole number of seconds from 0 to 3600"},
      {{"read", "--wait", "1.5"}, "--wait needs"},
      {{"read", "--wait"}, "--wait needs"},
      {{"diagnose", "--machine", "1"},
       "--machine belongs to list, read, offset, sync, reset and drift"},
      {{"diagnose", "--all"}, "--all belongs to list"},
      {{"diagnose", "--password-file", "f"}, "belongs to sync and reset"},
  };
  for (const auto& c : cases) {
    const ParsedOptions parsed = ParseOptions(c.words);
    EXPECT_NE(parsed.error.find(c.error), std::string::npos)
        << "words: " << ::testing::PrintToString(c.words) << " gave: " << parsed.error;
  }
}

TEST(CliOptions, ReadsGoodCommandLines) {
  ParsedOptions parsed = ParseOptions({"sync", "--machine", "SIM1", "--machine=/dev/usb/lp1",
                                       "--phase=700", "--if-off", "20", "--json", "--password-file",
                                       "/etc/pw", "--tolerance=3", "--password-file=/usr/pw"});
  ASSERT_EQ(parsed.error, "");
  const Options& o = parsed.options;
  EXPECT_EQ(o.command, Command::Sync);
  EXPECT_EQ(o.machines, (Words{"SIM1", "/dev/usb/lp1"}));
  EXPECT_EQ(o.phaseMs, 700);
  EXPECT_EQ(o.ifOffMs, 20);
  EXPECT_EQ(o.toleranceMs, 3);
  EXPECT_TRUE(o.json);
  EXPECT_EQ(o.passwordFiles, (Words{"/etc/pw", "/usr/pw"}));

  parsed = ParseOptions({"--all", "reset", "--yes"});
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.options.command, Command::Reset);
  EXPECT_TRUE(parsed.options.all);
  EXPECT_EQ(ParseOptions({"sync"}).options.toleranceMs, 10);

  parsed = ParseOptions({"offset", "--all", "--metrics-file=/run/kivrtc/kivrtc.prom", "--state-dir",
                         "/var/lib/kivrtc"});
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.options.metricsFile, "/run/kivrtc/kivrtc.prom");
  EXPECT_EQ(parsed.options.stateDir, "/var/lib/kivrtc");
  parsed = ParseOptions({"drift", "--if-off", "5", "--json"});
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.options.command, Command::Drift);
  EXPECT_EQ(parsed.options.ifOffMs, 5);
  EXPECT_EQ(parsed.options.waitSeconds, 0);
  EXPECT_EQ(ParseOptions({"list", "--wait", "30"}).options.waitSeconds, 30);
  EXPECT_EQ(ParseOptions({"sync", "--wait=3600"}).options.waitSeconds, 3600);
  parsed = ParseOptions({"diagnose", "--json"});
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.options.command, Command::Diagnose);
  EXPECT_TRUE(parsed.options.json);
}

TEST(CliOptions, HelpAndVersionWinOverEverythingElse) {
  EXPECT_EQ(ParseOptions({"read", "--help"}).options.command, Command::Help);
  EXPECT_EQ(ParseOptions({"--version"}).options.command, Command::Version);
  // Reset without --yes is refused elsewhere, but --help lifts that demand.
  EXPECT_EQ(ParseOptions({"reset", "--help"}).error, "");
}

}  // namespace
}  // namespace kiv::cli
