// The language a user's list picks, and the catalog's texts: plural forms, placeholders, texts
// of several lines and texts that are not the catalog's.
#include "app/text_catalog.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/app_texts.h"
#include "app/languages.h"

namespace kiv {
namespace {

TEST(LanguagesTest, EachTagFindsItsShippedLanguage) {
  const struct {
    const char* tag;
    const char* language;  // nullptr: none shipped
  } cases[] = {
      {"ja-JP", "ja"},          {"ja_JP.UTF-8", "ja"},
      {"de_AT@euro", "de"},     {"DE", "de"},
      {"es-419", "es"},         {"ko-KR", "ko"},
      {"en-GB", "en"},          {"C", "en"},
      {"POSIX", "en"},          {"C.UTF-8", "en"},
      {"zh", "zh_CN"},          {"zh-CN", "zh_CN"},
      {"zh-SG", "zh_CN"},       {"zh-Hans-HK", "zh_CN"},
      {"zh_TW.UTF-8", "zh_TW"}, {"zh-HK", "zh_TW"},
      {"zh-MO", "zh_TW"},       {"zh-Hant", "zh_TW"},
      {"zh-Hant-CN", "zh_TW"},  {"qps-ploc", "qps_ploc"},
      {"fr-FR", nullptr},       {"", nullptr},
      {"jav", nullptr},         {"dez", nullptr},
  };
  for (const auto& c : cases) {
    const UiLanguage* found = ShippedLanguageFor(c.tag);
    if (c.language == nullptr) {
      EXPECT_EQ(found, nullptr) << c.tag;
    } else {
      ASSERT_NE(found, nullptr) << c.tag;
      EXPECT_STREQ(found->name, c.language) << c.tag;
    }
  }
}

TEST(LanguagesTest, TheFirstShippedLanguageOfTheListIsPicked) {
  const struct {
    std::vector<std::string_view> preferred;
    const char* language;
  } cases[] = {
      {{"fr-FR", "de-DE", "ja"}, "de"},
      {{"fr-FR", "nl"}, "en"},
      {{"en-US", "ja-JP"}, "en"},  // English chosen first stays English
      {{}, "en"},
  };
  for (const auto& c : cases) EXPECT_STREQ(PickUiLanguage(c.preferred).name, c.language);
}

TEST(LanguagesTest, PluralFormsByLanguage) {
  const UiLanguage& german = *UiLanguageNamed("de");
  const UiLanguage& japanese = *UiLanguageNamed("ja");
  EXPECT_EQ(PluralForm(german, 1), 0);
  for (long long n : {0LL, 2LL, 9LL, 21LL, 101LL}) EXPECT_EQ(PluralForm(german, n), 1) << n;
  for (long long n : {0LL, 1LL, 2LL, 9LL}) EXPECT_EQ(PluralForm(japanese, n), 0) << n;
}

TEST(TextCatalogTest, PlaceholdersAreFilledByNumber) {
  EXPECT_EQ(FormatText("%1 - the first %2 of %n machines", 11, {"Port Select", "8"}),
            "Port Select - the first 8 of 11 machines");
  // Numbered, so a language may put them in another order.
  EXPECT_EQ(FormatText("%n 台のうち最初の %2 台 - %1", 11, {"ポート", "8"}),
            "11 台のうち最初の 8 台 - ポート");
  EXPECT_EQ(FormatText("%3 and %%1, 100%", 0, {"a"}), " and %a, 100%");
}

TEST(TextCatalogTest, EnglishTakesItsOwnSingular) {
  const TextCatalog english;
  const CatalogText& plural = *FindCatalogText(PortSelectFirstOfText);
  EXPECT_EQ(english.Plural(plural, 1, {"Port Select", "0"}),
            "Port Select - the first 0 of 1 machine");
  EXPECT_EQ(english.Plural(plural, 9, {"Port Select", "8"}),
            "Port Select - the first 8 of 9 machines");
  EXPECT_TRUE(english.Complete());
}

class GermanCatalog : public ::testing::Test {
 protected:
  GermanCatalog() : texts(*UiLanguageNamed("de")) {
    for (std::size_t e = 0; e < CatalogSize; ++e) {
      if (CatalogTexts[e].english == std::string_view(PasswordRefusedText))
        texts.SetTranslation(e, 0, "Passwort abgelehnt.");
      if (CatalogTexts[e].english == std::string_view(SyncDisabledText))
        texts.SetTranslation(e, 0, "Abgleich gesperrt.");
      if (CatalogTexts[e].english == std::string_view(PortSelectFirstOfText)) {
        texts.SetTranslation(e, 0, "%1 - die ersten %2 von %n Gerät");
        texts.SetTranslation(e, 1, "%1 - die ersten %2 von %n Geräten");
      }
    }
  }
  TextCatalog texts;
};

TEST_F(GermanCatalog, TextsOfSeveralLinesAreTranslatedLineByLine) {
  EXPECT_EQ(texts.Translate(std::string(PasswordRefusedText) + "\n" + SyncDisabledText),
            "Passwort abgelehnt.\nAbgleich gesperrt.");
  // A line that is no catalog text (a path, a clock) stays as it is.
  EXPECT_EQ(texts.Translate("/home/jö/.config/x.ini\nAbc\n" + std::string(SyncDisabledText)),
            "/home/jö/.config/x.ini\nAbc\nAbgleich gesperrt.");
  EXPECT_EQ(texts.Translate("2026/11/01 12:34:56"), "2026/11/01 12:34:56");
  // Untranslated entries fall back to English, and the catalog says it is incomplete.
  EXPECT_EQ(texts.Translate(TimeSyncOkText), TimeSyncOkText);
  EXPECT_FALSE(texts.Complete());
}

TEST_F(GermanCatalog, PluralsTakeTheLanguagesForm) {
  const CatalogText& plural = *FindCatalogText(PortSelectFirstOfText);
  EXPECT_EQ(texts.Plural(plural, 1, {"Port wählen", "0"}),
            "Port wählen - die ersten 0 von 1 Gerät");
  EXPECT_EQ(texts.Plural(plural, 11, {"Port wählen", "8"}),
            "Port wählen - die ersten 8 von 11 Geräten");
}

}  // namespace
}  // namespace kiv
