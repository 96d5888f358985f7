#include "cli/safe_text.h"

#include <gtest/gtest.h>

namespace kiv::cli {
namespace {

TEST(SafeText, MachineTextsPrintWithoutControlsOrBrokenUtf8) {
  using namespace std::string_literals;
  const struct {
    std::string bytes;
    const char* display;
    const char* json;
  } cases[] = {
      {"KIV-RTC 1", "KIV-RTC 1", R"("KIV-RTC 1")"},
      {"\x1b[2Jgone", R"(\x1b[2Jgone)", R"("\u001b[2Jgone")"},
      {"a\nb\tc\rd", R"(a\x0ab\x09c\x0dd)", R"("a\u000ab\u0009c\u000dd")"},
      {"nul\0x"s, R"(nul\x00x)", R"("nul\u0000x")"},
      {"del\x7f", R"(del\x7f)", R"("del\u007f")"},
      {"c1\xc2\x9b", R"(c1\xc2\x9b)", R"("c1\u009b")"},  // a one-character CSI
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
      {"bad\xff", R"(bad\xff)", R"("bad\ufffd")"},
      {"cut\xe2\x82", R"(cut\xe2\x82)", R"("cut\ufffd\ufffd")"},
      {"overlong\xc0\xaf", R"(overlong\xc0\xaf)", R"("overlong\ufffd\ufffd")"},
      {"surrogate\xed\xa0\x80", R"(surrogate\xed\xa0\x80)", R"("surrogate\ufffd\ufffd\ufffd")"},
      {"big\xf4\x90\x80\x80", R"(big\xf4\x90\x80\x80)", R"("big\ufffd\ufffd\ufffd\ufffd")"},
      {R"(back\slash "q")", R"(back\\slash "q")", R"("back\\slash \"q\"")"},
  };
  for (const auto& c : cases) {
    std::string display;
    AppendDisplayText(display, c.bytes);
    EXPECT_EQ(display, c.display) << "bytes: " << ::testing::PrintToString(c.bytes);
    std::string json;
    AppendJsonString(json, c.bytes);
    EXPECT_EQ(json, c.json) << "bytes: " << ::testing::PrintToString(c.bytes);
  }
}

}  // namespace
}  // namespace kiv::cli
