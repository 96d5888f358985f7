// The window's texts in the user's language: the catalog texts of app_texts.h (CatalogTexts),
// translated, with their plural forms and numbered placeholders. The Qt window fills it from
// its .qm catalog, the Win32 window from its resources; both are made from the same
// translations (resources/translations/). An empty catalog is English.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_texts.h"
#include "app/languages.h"

namespace kiv {

inline constexpr std::size_t CatalogSize = sizeof CatalogTexts / sizeof CatalogTexts[0];

// The catalog entry whose English (either form) is text; nullptr for none.
const CatalogText* FindCatalogText(std::string_view english);
// The entry with this string id; nullptr for none.
const CatalogText* CatalogTextWithId(unsigned id);

// pattern with %n replaced by n and %1 to %9 by args (a missing one by nothing); every other
// character as it is.
std::string FormatText(std::string_view pattern, long long n,
                       std::initializer_list<std::string_view> args);

class TextCatalog {
 public:
  // English.
  TextCatalog();
  explicit TextCatalog(const UiLanguage& language);

  const UiLanguage& Language() const { return *language_; }

  // A loader's translation of entry (CatalogTexts index) in plural form (0 or 1; 0 for a text
  // without plural). Empty: the entry stays English.
  void SetTranslation(std::size_t entry, int form, std::string text);
  // Whether every entry has its translation (every form the language has); English has all.
  bool Complete() const;

  // entry's text (form 0), translated when it has a translation, else English.
  std::string_view Text(const CatalogText& entry) const;
  // text translated where it is a catalog text; a text of several lines line by line; any
  // other text (a clock, a path, a machine's name) as it is.
  std::string Translate(std::string_view text) const;
  // A plural text for n, its %n and %1... filled in.
  std::string Plural(const CatalogText& entry, long long n,
                     std::initializer_list<std::string_view> args) const;

 private:
  std::string_view Form(std::size_t entry, int form) const;

  const UiLanguage* language_;
  std::vector<std::string> forms_;  // two for each entry
};

// The catalog that the windows show their texts in, process-wide like the language of the
// window system's own buttons; English until a front end shows another.
const TextCatalog& ShownTexts();
void ShowTexts(TextCatalog texts);

}  // namespace kiv
