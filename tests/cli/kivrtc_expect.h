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

}  // namespace kiv::test
