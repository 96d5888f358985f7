// The languages the window is shipped in, and which of them a user's list of UI languages picks.
// resources/generate_translations.py reads the table below: keep each entry on one line.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kiv {

struct UiLanguage {
  const char* name;          // catalog file kivRtcUtil_<name>.ts; "en" is the English source
  std::uint16_t windowsId;   // the LANGID of its Windows resources
  int pluralForms;           // 1: one form for every n; 2: n == 1, and every other n
  const char* linuxCjkFont;  // Qt: the family that Han, kana and hangul are drawn in first
};

// clang-format off
inline constexpr UiLanguage UiLanguages[] = {
    {"en", 0x0409, 2, nullptr},
    {"zh_CN", 0x0804, 1, "Noto Sans CJK SC"},
    {"zh_TW", 0x0404, 1, "Noto Sans CJK TC"},
    {"ja", 0x0411, 1, "Noto Sans CJK JP"},
    {"ko", 0x0412, 1, "Noto Sans CJK KR"},
    {"de", 0x0407, 2, nullptr},
    {"es", 0x0C0A, 2, nullptr},
    // Pseudo-translation: every text accented and 40 % longer, for tests.
    {"qps_ploc", 0x0501, 2, nullptr},
};
// clang-format on

inline const UiLanguage& EnglishLanguage() {
  return UiLanguages[0];
}

// The shipped language for one BCP 47 tag or POSIX locale name ("ja-JP", "de_AT.UTF-8",
// "zh-Hant-HK", "C"); nullptr when none is shipped for it.
const UiLanguage* ShippedLanguageFor(std::string_view tag);

// The first of the user's languages, most preferred first, that is shipped; English when none
// is (C and POSIX are English).
const UiLanguage& PickUiLanguage(std::span<const std::string_view> preferred);

// The language of this name ("de", "qps_ploc"); nullptr for none.
const UiLanguage* UiLanguageNamed(std::string_view name);

// Which of the language's plural forms n takes: 0 or 1.
int PluralForm(const UiLanguage& language, long long n);

}  // namespace kiv
