#include "app/text_catalog.h"

namespace kiv {

namespace {

TextCatalog& Shown() {
  static TextCatalog texts;
  return texts;
}

}  // namespace

const TextCatalog& ShownTexts() {
  return Shown();
}

void ShowTexts(TextCatalog texts) {
  Shown() = std::move(texts);
}

const CatalogText* FindCatalogText(std::string_view english) {
  for (const CatalogText& entry : CatalogTexts)
    if (english == entry.english || (entry.englishOne != nullptr && english == entry.englishOne))
      return &entry;
  return nullptr;
}

const CatalogText* CatalogTextWithId(unsigned id) {
  for (const CatalogText& entry : CatalogTexts)
    if (entry.id == id) return &entry;
  return nullptr;
}

std::string FormatText(std::string_view pattern, long long n,
                       std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(pattern.size() + 16);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
    if (c == '%' && next == 'n') {
      out += std::to_string(n);
      ++i;
    } else if (c == '%' && next >= '1' && next <= '9') {
      const std::size_t k = static_cast<std::size_t>(next - '1');
      if (k < args.size()) out += *(args.begin() + k);
      ++i;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

TextCatalog::TextCatalog() : TextCatalog(EnglishLanguage()) {}

TextCatalog::TextCatalog(const UiLanguage& language)
    : language_(&language), forms_(2 * CatalogSize) {}

void TextCatalog::SetTranslation(std::size_t entry, int form, std::string text) {
  if (entry >= CatalogSize || form < 0 || form > 1) return;
  forms_[2 * entry + static_cast<std::size_t>(form)] = std::move(text);
}

bool TextCatalog::Complete() const {
  if (language_ == &EnglishLanguage()) return true;
  for (std::size_t e = 0; e < CatalogSize; ++e) {
    const int forms = CatalogTexts[e].englishOne != nullptr ? language_->pluralForms : 1;
    for (int f = 0; f < forms; ++f)
      if (forms_[2 * e + static_cast<std::size_t>(f)].empty()) return false;
  }
  return true;
}

std::string_view TextCatalog::Form(std::size_t entry, int form) const {
  const std::string& translated = forms_[2 * entry + static_cast<std::size_t>(form)];
  if (!translated.empty()) return translated;
  const CatalogText& text = CatalogTexts[entry];
  return form == 0 && text.englishOne != nullptr && language_ == &EnglishLanguage()
             ? text.englishOne
             : text.english;
}

std::string_view TextCatalog::Text(const CatalogText& entry) const {
  const std::size_t index = static_cast<std::size_t>(&entry - CatalogTexts);
  if (index >= CatalogSize) return entry.english;
  const std::string& translated = forms_[2 * index];
  return translated.empty() || entry.englishOne != nullptr ? std::string_view(entry.english)
                                                           : std::string_view(translated);
}

std::string TextCatalog::Translate(std::string_view text) const {
  if (const CatalogText* whole = FindCatalogText(text); whole != nullptr)
    return std::string(Text(*whole));
  std::string out;
  std::size_t at = 0;
  while (true) {
    const std::size_t end = text.find('\n', at);
    const std::string_view line = text.substr(at, end == std::string_view::npos ? end : end - at);
    const CatalogText* entry = FindCatalogText(line);
    out += entry != nullptr && entry->englishOne == nullptr ? Text(*entry) : line;
    if (end == std::string_view::npos) return out;
    out.push_back('\n');
    at = end + 1;
  }
}

std::string TextCatalog::Plural(const CatalogText& entry, long long n,
                                std::initializer_list<std::string_view> args) const {
  const std::size_t index = static_cast<std::size_t>(&entry - CatalogTexts);
  if (index >= CatalogSize) return FormatText(entry.english, n, args);
  const UiLanguage& english = EnglishLanguage();
  const int form = PluralForm(forms_[2 * index].empty() ? english : *language_, n);
  // English's own rule when the language has no translation of the text.
  std::string_view pattern = Form(index, form);
  if (forms_[2 * index].empty()) pattern = form == 0 ? entry.englishOne : entry.english;
  return FormatText(pattern, n, args);
}

}  // namespace kiv
