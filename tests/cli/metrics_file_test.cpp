// The Prometheus text kivrtc writes: names, units, escaping, one HELP per metric, and
// promtool's judgement of it.
#include "cli/metrics_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "drift/state_store.h"
#include "tests/support/temp_directory.h"

namespace kiv::cli {
namespace {

MachineResult Machine(const std::string& serial, int port) {
  MachineResult r;
  r.info.serial = serial;
  r.info.portNumber = port;
  char label[8];
  std::snprintf(label, sizeof label, "USB%03d", port);
  r.info.label = label;
  r.info.productId = "a001";
  r.stateKey = drift::StateStore::KeyOf(serial);
  return r;
}

std::vector<MachineResult> Example() {
  MachineResult a = Machine("SIM0001", 0);
  a.offset = OffsetMeasure{-12.5, 0.25, {}};
  drift::DriftState state;
  state.syncs = 4;
  state.lastSync = drift::LastSync{1'798'000'000'123'456, -187, 120};
  for (int i = 0; i < 10; ++i)
    state.samples.push_back({1'798'000'000'000'000 + i * 60'000'000LL, 200.0 * 60 * i, 100});
  a.drift = FactsOf(state, 1'798'000'600'000'000, 10);
  a.deviceId = std::string("KIV \"1\"\\\n\x01\xff");
  a.name = "Line 3";
  MachineResult b = Machine("SIM\"0002\\", 1);
  b.failure.kind = "no-answer";
  return {a, b};
}

TEST(MetricsFileTest, NamesUnitsLabelsAndEscapes) {
  const std::string text = MetricsText(Example(), false, "", 1'798'000'600'000'000);
  const std::string a = "{serial=\"SIM0001\",port=\"USB000\",product=\"a001\"}";
  const std::string b = "{serial=\"SIM\\\"0002\\\\\",port=\"USB001\",product=\"a001\"}";
  for (const std::string& line : {
           "kivrtc_clock_offset_seconds" + a + " -0.0125",
           "kivrtc_clock_offset_uncertainty_seconds" + a + " 0.00025",
           "kivrtc_clock_frequency_error_ratio" + a + " 0.0002",
           "kivrtc_last_sync_timestamp_seconds" + a + " 1798000000.123",
           "kivrtc_sync_residual_seconds" + a + " -0.000187",
           "kivrtc_syncs_total" + a + " 4",
           "kivrtc_machine_up" + a + " 1",
           "kivrtc_machine_up" + b + " 0",
           std::string("kivrtc_last_run_timestamp_seconds 1798000600.000"),
           // The machine's own texts only here: quote, backslash and line feed escaped, the
           // control character and the bad byte as U+FFFD.
           std::string(
               "kivrtc_machine_info{serial=\"SIM0001\",port=\"USB000\",product=\"a001\","
               "device_id=\"KIV \\\"1\\\"\\\\\\n\xEF\xBF\xBD\xEF\xBF\xBD\",name=\"Line 3\"} 1"),
       })
    EXPECT_NE(text.find(line + "\n"), std::string::npos) << line << "\nin\n" << text;
  EXPECT_NE(text.find("kivrtc_clock_frequency_error_uncertainty_ratio" + a + " "),
            std::string::npos);
  // The failed machine has no offset; nobody's texts stand outside _info.
  EXPECT_EQ(text.find("kivrtc_clock_offset_seconds" + b), std::string::npos);
  EXPECT_EQ(text.find("Line 3"), text.rfind("Line 3"));
  // One HELP and one TYPE per metric, and no line carries a timestamp (a third field).
  std::istringstream lines(text);
  std::map<std::string, int> helps;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("# HELP ")) ++helps[line.substr(7, line.find(' ', 7) - 7)];
    if (line.starts_with("#")) continue;
    const std::size_t close = line.rfind('}');
    const std::string tail = line.substr(close == std::string::npos ? 0 : close + 1);
    EXPECT_EQ(std::count(tail.begin(), tail.end(), ' '), 1) << line;
  }
  EXPECT_EQ(helps.size(), 10u);
  for (const auto& [name, count] : helps) EXPECT_EQ(count, 1) << name;
}

TEST(MetricsFileTest, PromtoolFindsNothingToSay) {
  if (std::system("command -v promtool >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "promtool (Debian package prometheus) is not installed";
  test::TempDirectory dir("kiv-metrics");
  const std::string path = dir.Path() + "/kivrtc.prom";
  std::string error;
  ASSERT_TRUE(WriteMetricsFile(path, Example(), false, "", 1'798'000'600'000'000, error)) << error;
  const std::string command = "promtool check metrics < " + path + " > " + path + ".out 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream in(path + ".out");
  std::stringstream said;
  said << in.rdbuf();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(said.str(), "");
}

TEST(MetricsFileTest, AMachineKnownOnlyFromItsStateIsDown) {
  test::TempDirectory dir("kiv-metrics-state");
  drift::StateStore store(dir.Path());
  std::string notes;
  ASSERT_TRUE(store.Update(
      drift::StateStore::KeyOf("SIM0009"),
      [](drift::DriftState& s) {
        s.port = "USB004";
        s.product = "a009";
        s.syncs = 2;
      },
      notes));
  const std::string text = MetricsText(Example(), true, dir.Path(), 1'798'000'600'000'000);
  const std::string l = "{serial=\"SIM0009\",port=\"USB004\",product=\"a009\"}";
  EXPECT_NE(text.find("kivrtc_machine_up" + l + " 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("kivrtc_syncs_total" + l + " 2\n"), std::string::npos) << text;
  // Not without --all: the run was asked about other machines only.
  EXPECT_EQ(MetricsText(Example(), false, dir.Path(), 0).find("SIM0009"), std::string::npos);
}

}  // namespace
}  // namespace kiv::cli
