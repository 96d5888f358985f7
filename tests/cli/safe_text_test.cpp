/*
 * Runs byte strings through three text writers and compares the whole results. Each row of the
 * first table goes to both the display and the JSON writer. Display and quoted text switch to a
 * $'...' form once something needs escaping, which keeps the original bytes as \xNN. JSON names
 * code points instead, so bytes that are not UTF-8 are replaced there.
 */
#include "cli/safe_text.h"

#include <gtest/gtest.h>

namespace kiv::cli {
namespace {

TEST(SafeText, MachineTextsPrintWithoutControlsOrBrokenUtf8) {
  using namespace std::string_literals;
  const struct {
    // A std::string, because the row with a NUL inside has 5 bytes and a plain pointer would end
    // it after "nul".
    std::string bytes;
    const char* display;
    const char* json;
  } cases[] = {
      {"KIV-RTC 1", "KIV-RTC 1", R"("KIV-RTC 1")"},
      {"\x1b[2Jgone", R"($'\x1b[2Jgone')", R"("\u001b[2Jgone")"},
      {"a\nb\tc\rd", R"($'a\x0ab\x09c\x0dd')", R"("a\u000ab\u0009c\u000dd")"},
      {"nul\0x"s, R"($'nul\x00x')", R"("nul\u0000x")"},
      {"del\x7f", R"($'del\x7f')", R"("del\u007f")"},
      {"c1\xc2\x9b", R"($'c1\xc2\x9b')", R"("c1\u009b")"},  // a one-character CSI
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
      {"bad\xff", R"($'bad\xff')", R"("bad\ufffd")"},
      {"cut\xe2\x82", R"($'cut\xe2\x82')", R"("cut\ufffd\ufffd")"},
      {"overlong\xc0\xaf", R"($'overlong\xc0\xaf')", R"("overlong\ufffd\ufffd")"},
      {"surrogate\xed\xa0\x80", R"($'surrogate\xed\xa0\x80')", R"("surrogate\ufffd\ufffd\ufffd")"},
      {"big\xf4\x90\x80\x80", R"($'big\xf4\x90\x80\x80')", R"("big\ufffd\ufffd\ufffd\ufffd")"},
      // Nothing to escape: it stands as it is, so that it can be pasted back.
      {R"(\\?\usb#vid_5e2d "q")", R"(\\?\usb#vid_5e2d "q")", R"("\\\\?\\usb#vid_5e2d \"q\"")"},
      // Direction and format characters, and the separators: they would reorder or hide text.
      {"txt.\xe2\x80\xae"
       "exe",
       R"($'txt.\xe2\x80\xaeexe')", R"("txt.\u202eexe")"},
      {"zero\xe2\x80\x8bwidth", R"($'zero\xe2\x80\x8bwidth')", R"("zero\u200bwidth")"},
      {"\xef\xbb\xbf"
       "bom",
       R"($'\xef\xbb\xbfbom')", R"("\ufeffbom")"},
      {"iso\xe2\x81\xa6late", R"($'iso\xe2\x81\xa6late')", R"("iso\u2066late")"},
      {"soft\xc2\xadhyphen", R"($'soft\xc2\xadhyphen')", R"("soft\u00adhyphen")"},
      {"arabic\xd8\x9cmark", R"($'arabic\xd8\x9cmark')", R"("arabic\u061cmark")"},
      {"line\xe2\x80\xa8sep", R"($'line\xe2\x80\xa8sep')", R"("line\u2028sep")"},
      {"tag\xf3\xa0\x81\x81", R"($'tag\xf3\xa0\x81\x81')", R"("tag\udb40\udc41")"},
      // Next to them, what the escaped form escapes itself.
      {"it's\\\x1b", R"($'it\'s\\\x1b')", R"("it's\\\u001b")"},
      {"$'x'", R"($'$\'x\'')", R"("$'x'")"},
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

// Empty text still gets its pair of quotes, so it stays visible; the $'...' form replaces the
// double quotes instead of going inside them.
TEST(SafeText, QuotedTextIsInDoubleQuotesOrEscaped) {
  const struct {
    const char* bytes;
    const char* quoted;
  } cases[] = {
      {"SIM0001", "\"SIM0001\""},
      {"", "\"\""},
      {"a\x1b[31m", R"($'a\x1b[31m')"},
  };
  for (const auto& c : cases) {
    std::string quoted;
    AppendQuotedText(quoted, c.bytes);
    EXPECT_EQ(quoted, c.quoted);
  }
}

}  // namespace
}  // namespace kiv::cli
