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

}  // namespace kiv::test
