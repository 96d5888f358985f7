// The Win32 window's language: the user's UI language picks it, and its strings and dialogs
// are the resources of that language (resources/generate_translations.py), English where it
// has none.
#pragma once

#include <cstdint>
#include <string>

#include "app/languages.h"
#include "app/text_catalog.h"
#include "app/win32/win32_api.h"

namespace kiv {

// The first shipped one of the user's preferred UI languages (GetUserPreferredUILanguages, or
// the user's default UI language where that is missing); English when none is shipped.
const UiLanguage& PickUserLanguage();

// Shows language: ShownTexts() from its string table, and its dialogs from now on. False when
// its resources lack a text (that text stays English).
bool InstallLanguage(const UiLanguage& language);

// String id of the language's string table; empty when it has none.
std::wstring LanguageString(unsigned id, std::uint16_t languageId);

// Dialog template id in the shown language, or in English when that language has none.
const DLGTEMPLATE* DialogTemplate(int id);
// DialogBoxIndirectParamW with that template.
INT_PTR RunDialog(int id, HWND owner, DLGPROC procedure, LPARAM parameter);

}  // namespace kiv
