#include "app/languages.h"

#include <cctype>
#include <string>

namespace kiv {

namespace {

// Lower case, '-' between subtags, no encoding (".UTF-8") or modifier ("@euro").
std::string Normalised(std::string_view tag) {
  std::string out;
  for (char c : tag) {
    if (c == '.' || c == '@') break;
    out.push_back(c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

bool HasSubtag(std::string_view tag, std::string_view subtag) {
  std::size_t at = 0;
  while (at <= tag.size()) {
    const std::size_t end = std::min(tag.find('-', at), tag.size());
    if (tag.substr(at, end - at) == subtag) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

const UiLanguage* UiLanguageNamed(std::string_view name) {
  for (const UiLanguage& language : UiLanguages)
    if (name == language.name) return &language;
  return nullptr;
}

const UiLanguage* ShippedLanguageFor(std::string_view tag) {
  const std::string t = Normalised(tag);
  if (t == "c" || t == "posix") return &EnglishLanguage();
  const std::string_view primary = std::string_view(t).substr(0, t.find('-'));
  if (primary == "zh") {
    // Traditional by script, or by the regions that write it.
    const bool traditional =
        HasSubtag(t, "hant") ||
        (!HasSubtag(t, "hans") && (HasSubtag(t, "tw") || HasSubtag(t, "hk") || HasSubtag(t, "mo")));
    return UiLanguageNamed(traditional ? "zh_TW" : "zh_CN");
  }
  if (primary == "qps") return UiLanguageNamed("qps_ploc");
  if (primary == "en" || primary == "ja" || primary == "ko" || primary == "de" || primary == "es")
    return UiLanguageNamed(primary);
  return nullptr;
}

const UiLanguage& PickUiLanguage(std::span<const std::string_view> preferred) {
  for (std::string_view tag : preferred)
    if (const UiLanguage* language = ShippedLanguageFor(tag)) return *language;
  return EnglishLanguage();
}

int PluralForm(const UiLanguage& language, long long n) {
  return language.pluralForms == 1 || n == 1 ? 0 : 1;
}

}  // namespace kiv
