#include "text/device_text.h"

#include <gtest/gtest.h>

#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace kiv {
namespace {

TEST(DeviceText, Utf8StandsAndOtherBytesAreReadInTheLegacyCodePage) {
  const struct {
    std::string bytes;
    std::string shown;
    std::string shownOnWindows = {};  // where code page 1252 and Latin-1 differ
  } cases[] = {
      {"KIV-RTC-SIM-1", "KIV-RTC-SIM-1"},
      {"", ""},
      {"KIV-\xc3\x9c-\xe6\x99\x82\xe8\xa8\x88", "KIV-\xc3\x9c-\xe6\x99\x82\xe8\xa8\x88"},
      // Not UTF-8: Latin-1 and the ANSI code page 1252 agree on these.
      {"KIV-\xdc-Uhr", "KIV-\xc3\x9c-Uhr"},
      {"caf\xe9", "caf\xc3\xa9"},
      // A UTF-8 name cut inside its last character by the 20-byte field: the cut one goes.
      {"\xe6\x99\x82\xe8\xa8\x88\xe6\x99\x82\xe8\xa8\x88\xe6\x99\x82\xe8\xa8\x88\xe6\x99",
       "\xe6\x99\x82\xe8\xa8\x88\xe6\x99\x82\xe8\xa8\x88\xe6\x99\x82\xe8\xa8\x88"},
      // ... but a lone lead byte after plain ASCII is a legacy character.
      {"Caf\xc3", "Caf\xc3\x83"},
      // A broken sequence inside is no cut: the whole text is legacy.
      // 0x9c and 0x99 are C1 controls in Latin-1, letters in code page 1252.
      {"\xc3\x9c\xe6\x99 x", "\xc3\x83\xef\xbf\xbd\xc3\xa6\xef\xbf\xbd x",
       "\xc3\x83\xc5\x93\xc3\xa6\xe2\x84\xa2 x"},
      // Controls and direction marks would move or hide what a row shows.
      {"a\x1b[2Jb\tc",
       "a\xef\xbf\xbd[2Jb\xef\xbf\xbd"
       "c"},
      {"txt.\xe2\x80\xae"
       "exe",
       "txt.\xef\xbf\xbd"
       "exe"},
  };
#ifdef _WIN32
  // Wine's ANSI code page for an English user.
  ASSERT_EQ(GetACP(), 1252u);
  const bool windows = true;
#else
  const bool windows = false;
#endif
  for (const auto& c : cases) {
    const std::string& shown = windows && !c.shownOnWindows.empty() ? c.shownOnWindows : c.shown;
    EXPECT_EQ(DeviceTextForDisplay(c.bytes), shown) << c.bytes;
  }
}

}  // namespace
}  // namespace kiv
