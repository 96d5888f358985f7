#include <string_view>
#include <vector>

#include "app/win32/win32_catalog.h"
#include "platform/wide_text.h"

namespace kiv {

namespace {

using PreferredUiLanguages = BOOL(WINAPI*)(DWORD, PULONG, PZZWSTR, PULONG);

constexpr DWORD LanguageNames = 0x8;  // MUI_LANGUAGE_NAME

const UiLanguage* Shown = &EnglishLanguage();

HMODULE Module() {
  return GetModuleHandleW(nullptr);
}

const UiLanguage& ByLanguageId(LANGID id) {
  // The primary language alone; Chinese by its sublanguage (Taiwan, Hong Kong, Macao: Traditional).
  const UiLanguage* found = nullptr;
  for (const UiLanguage& language : UiLanguages)
    if (language.windowsId == id) return language;
  for (const UiLanguage& language : UiLanguages)
    if (found == nullptr && PRIMARYLANGID(language.windowsId) == PRIMARYLANGID(id))
      found = &language;
  if (PRIMARYLANGID(id) == LANG_CHINESE) {
    const WORD sub = SUBLANGID(id);
    const bool traditional = sub == SUBLANG_CHINESE_TRADITIONAL ||
                             sub == SUBLANG_CHINESE_HONGKONG || sub == SUBLANG_CHINESE_MACAU;
    found = UiLanguageNamed(traditional ? "zh_TW" : "zh_CN");
  }
  return found != nullptr ? *found : EnglishLanguage();
}

}  // namespace

const UiLanguage& PickUserLanguage() {
  // Windows Vista and later; looked up, as the program also starts where it is missing.
  static const auto preferred = reinterpret_cast<PreferredUiLanguages>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetUserPreferredUILanguages")));
  ULONG count = 0, size = 0;
  if (preferred != nullptr && preferred(LanguageNames, &count, nullptr, &size) && size > 0) {
    std::vector<wchar_t> names(size);
    if (preferred(LanguageNames, &count, names.data(), &size)) {
      std::vector<std::string> tags;
      for (const wchar_t* name = names.data(); *name != L'\0'; name += wcslen(name) + 1)
        tags.push_back(Utf8FromWide(name));
      std::vector<std::string_view> views(tags.begin(), tags.end());
      if (!views.empty()) return PickUiLanguage(views);
    }
  }
  return ByLanguageId(GetUserDefaultUILanguage());
}

std::wstring LanguageString(unsigned id, std::uint16_t languageId) {
  // A string table block holds 16 strings, each its length and then its characters.
  HRSRC found =
      FindResourceExW(Module(), MAKEINTRESOURCEW(6), MAKEINTRESOURCEW(id / 16 + 1), languageId);
  if (found == nullptr) return {};
  const auto* block = static_cast<const WCHAR*>(LockResource(LoadResource(Module(), found)));
  const DWORD end = SizeofResource(Module(), found) / sizeof(WCHAR);
  if (block == nullptr) return {};
  DWORD at = 0;
  for (unsigned k = 0; k < id % 16; ++k) {
    if (at >= end) return {};
    at += 1 + block[at];
  }
  if (at >= end || at + 1 + block[at] > end) return {};
  return std::wstring(block + at + 1, block[at]);
}

bool InstallLanguage(const UiLanguage& language) {
  Shown = &language;
  if (&language == &EnglishLanguage()) {
    ShowTexts(TextCatalog());
    return true;
  }
  TextCatalog texts(language);
  for (std::size_t e = 0; e < CatalogSize; ++e) {
    const int forms = CatalogTexts[e].englishOne != nullptr ? language.pluralForms : 1;
    for (int f = 0; f < forms; ++f)
      texts.SetTranslation(e, f,
                           Utf8FromWide(LanguageString(
                               CatalogTexts[e].id + static_cast<unsigned>(f), language.windowsId)));
  }
  const bool complete = texts.Complete();
  ShowTexts(std::move(texts));
  return complete;
}

const DLGTEMPLATE* DialogTemplate(int id) {
  for (const UiLanguage* language : {Shown, &EnglishLanguage()}) {
    HRSRC found =
        FindResourceExW(Module(), MAKEINTRESOURCEW(5), MAKEINTRESOURCEW(id), language->windowsId);
    if (found != nullptr)
      return static_cast<const DLGTEMPLATE*>(LockResource(LoadResource(Module(), found)));
  }
  return nullptr;
}

INT_PTR RunDialog(int id, HWND owner, DLGPROC procedure, LPARAM parameter) {
  const DLGTEMPLATE* dialog = DialogTemplate(id);
  if (dialog == nullptr) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return -1;
  }
  return DialogBoxIndirectParamW(Module(), dialog, owner, procedure, parameter);
}

}  // namespace kiv
