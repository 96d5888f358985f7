// What kivrtc does alike on every platform, checked once for the program tests of each.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kiv::test {

// With no machine each command ends with exit code 3 and says so on stderr alone, and the
// JSON report says so too. run(args) runs kivrtc and gives its exitCode, out and err.
template <typename Run>
void ExpectNoMachineFound(Run&& run, const std::vector<const char*>& commands) {
  for (const char* command : commands) {
    const auto result = run(std::vector<std::string>{command});
    EXPECT_EQ(result.exitCode, 3) << command << ": " << result.err;
    EXPECT_EQ(result.err, "kivrtc: no machine found\n") << command;
    EXPECT_EQ(result.out, "") << command;
  }
  const auto json = run(std::vector<std::string>{"read", "--json"});
  EXPECT_EQ(json.out,
            "{\"kivrtc\":1,\"command\":\"read\",\"exit_code\":3,\"error\":\"no machine found\","
            "\"machines\":[],\"left_out\":[]}\n");
}

inline std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// The simulator's machines for ExpectRepliesInPiecesTakenWhole: replies in pieces of one byte
// (a reply stretched over 50 ms), in pieces of 9 bytes, and after three empty reads.
inline const std::vector<std::string> PieceMachines = {"--machines", "3",
                                                       "--clock",    "*:2001-05-05T05:05:05",
                                                       "--fault",    "1:split-reply=1",
                                                       "--fault",    "2:split-reply=9",
                                                       "--fault",    "3:empty-reads=3"};

// USB hands a reply over in pieces, or after reads that end with nothing: every command reads
// on to the whole reply. The one-byte machine is only listed and read; the others are set,
// with room for the wider round trips of pieces 2 ms apart (under Wine each piece is a pipe
// round trip of its own).
template <typename Run>
void ExpectRepliesInPiecesTakenWhole(Run&& run) {
  const auto list = run(std::vector<std::string>{"list"});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  EXPECT_EQ(CountOf(list.out, ": answers\n"), 3u) << list.out;
  EXPECT_EQ(CountOf(list.out, "  device ID  KIV-RTC-SIM-"), 3u) << list.out;
  const auto read = run(std::vector<std::string>{"read", "--all"});
  EXPECT_EQ(read.exitCode, 0) << read.err;
  EXPECT_EQ(CountOf(read.out, ": 2001-05-05T05:05:"), 3u) << read.out;
  EXPECT_EQ(CountOf(read.err, "Error!!!"), 0u) << read.err;
  const auto sync = run(std::vector<std::string>{"sync", "--machine", "USB001", "--machine",
                                                 "USB002", "--tolerance", "30", "--json"});
  EXPECT_EQ(sync.exitCode, 0) << sync.err;
  EXPECT_EQ(CountOf(sync.out, "\"set\":true,"), 2u) << sync.out;
  EXPECT_EQ(CountOf(sync.err, "Error!!!"), 0u) << sync.err;
}

// The simulator's machines for ExpectDiagnosis: replies in pieces of 7 bytes, replies after two
// empty reads, and a first reply 100 ms after its limit.
inline const std::vector<std::string> DiagnoseMachines = {
    "--machines",      "3",       "--fault",      "1:split-reply=7", "--fault",
    "2:empty-reads=2", "--fault", "3:delay=600,1"};
// Set for the run: diagnose must never show it (it never loads a password).
inline constexpr char DiagnosePassword[] = "diagnose-must-not-show-17";

// kivrtc diagnose's text against DiagnoseMachines: the system, the clocks, the interfaces, and
// each machine's exchanges read by read (the pieces, the empty reads, the late reply that the
// next exchange refuses and the drain takes), the boundary's spread; never the password (run
// with DiagnosePassword in KIV_CLOCK_SET_PASSWORD). interfaces: how many it lists; opened: how
// many of them open.
template <typename Result>
void ExpectDiagnosisText(const Result& run, std::size_t interfaces, std::size_t opened) {
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const std::string& out = run.out;
  EXPECT_TRUE(out.starts_with("kivrtc diagnose, kivrtc ")) << out;
  const std::string found = "\ninterfaces  " + std::to_string(interfaces) + " found\n";
  for (const std::string& part :
       {std::string("\nsystem      "), std::string("\nwall clock  "),
        std::string("\ntimer       resolution "), std::string("high-resolution timer: "),
        std::string("a 1 ms sleep takes "), found})
    EXPECT_NE(out.find(part), std::string::npos) << part << " in\n" << out;
  EXPECT_EQ(CountOf(out, ": opened\n"), opened) << out;
  EXPECT_EQ(CountOf(out, ": exchanges, in ms from each request's start\n"), opened) << out;
  // Every reading, and a reply as 7 + 7 + 7 + 6 bytes, and after two empty reads.
  EXPECT_EQ(CountOf(out, "  ReadRTC 20  "), opened) << out;
  EXPECT_GE(CountOf(out, "; read 7 at "), 22u) << out;
  EXPECT_GE(CountOf(out, "; read 0 at "), 22u) << out;
  EXPECT_NE(out.find(": 13 bytes \"KIV-RTC-SIM-1\"\n"), std::string::npos) << out;
  // The late reply: no answer in time, then refused by the next exchange, which the drain ends.
  EXPECT_NE(out.find("; read nothing by 50"), std::string::npos) << out;
  EXPECT_NE(out.find(": refused: Pkt CmdSeq "), std::string::npos) << out;
  EXPECT_NE(out.find("; then 33 bytes drained\n"), std::string::npos) << out;
  EXPECT_EQ(CountOf(out, "\n  round trip  quickest "), opened) << out;
  EXPECT_EQ(CountOf(out, " ms; spread "), opened) << out;
  EXPECT_EQ(out.find(DiagnosePassword), std::string::npos);
  EXPECT_EQ(run.err.find(DiagnosePassword), std::string::npos);
}

// The same as JSON, from a run after ExpectDiagnosisText's (the late reply is late only once).
template <typename Result>
void ExpectDiagnosisJson(const Result& run) {
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const std::string& out = run.out;
  EXPECT_TRUE(out.starts_with("{\"kivrtc\":1,\"command\":\"diagnose\",\"exit_code\":0,")) << out;
  EXPECT_TRUE(out.ends_with("}]}\n")) << out;
  EXPECT_NE(out.find(",\"clocks\":{\"wall_clock\":"), std::string::npos) << out;
  EXPECT_NE(out.find(",\"high_resolution_timer\":"), std::string::npos) << out;
  EXPECT_EQ(CountOf(out, "{\"command\":\"ReadRTC\",\"number\":"), 60u);
  EXPECT_EQ(CountOf(out, "\"opened\":true,\"open\":\"opened\""), 3u) << out;
  EXPECT_NE(out.find("{\"kind\":\"read\",\"ok\":true,\"bytes\":0,"), std::string::npos);
  EXPECT_NE(out.find("{\"kind\":\"read\",\"ok\":true,\"bytes\":7,\"wanted\":1298,"),
            std::string::npos);
  EXPECT_EQ(CountOf(out, "\"boundary_spread_ms\":"), 3u);
  EXPECT_EQ(CountOf(out, "\"boundary_spread_ms\":null"), 0u) << out;
  EXPECT_EQ(out.find(DiagnosePassword), std::string::npos);
}

}  // namespace kiv::test
