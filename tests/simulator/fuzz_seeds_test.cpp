// The fuzz target's seeds are what their names say: the files match the list they were
// written from, and each draws the replies it should.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tests/fuzz/simulator_requests_harness.h"
#include "tests/fuzz/simulator_requests_seeds.h"

namespace kiv {
namespace {

TEST(FuzzSeedsTest, EachSeedDrawsItsReplies) {
  std::FILE* sink = std::fopen("/dev/null", "w");
  ASSERT_NE(sink, nullptr);
  for (const test::SimulatorSeed& seed : test::SimulatorSeeds()) {
    std::ifstream file(std::string(KIV_SIM_SEEDS) + "/" + seed.name + ".bin", std::ios::binary);
    const std::vector<std::uint8_t> stored((std::istreambuf_iterator<char>(file)),
                                           std::istreambuf_iterator<char>());
    EXPECT_EQ(stored, seed.input) << seed.name
                                  << ".bin differs; rewrite it with simulator_requests_seeds";
    const test::FeedResult result =
        test::FeedSimulatorRequests(seed.input.data(), seed.input.size(), sink);
    EXPECT_EQ(result.replies, seed.replies) << seed.name;
  }
  std::fclose(sink);
}

}  // namespace
}  // namespace kiv
