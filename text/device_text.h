// A machine's ID or name as the windows show it. Machines send bytes with no code page named:
// UTF-8 from newer firmware, the maker's legacy code page from older.
#pragma once

#include <string>
#include <string_view>

namespace kiv {

// bytes in UTF-8 for a window: as they are where they are valid UTF-8, otherwise read in the
// PC's legacy code page (the ANSI code page on Windows, Latin-1 elsewhere). A multi-byte
// character that the machine's 20-byte field cut off at its end is left out. Control, format
// and separator characters become U+FFFD: no machine hides or reorders what a row shows.
std::string DeviceTextForDisplay(std::string_view bytes);

// bytes read in the PC's legacy code page, as UTF-8 (the platform's part).
std::string Utf8FromLegacyCodePage(std::string_view bytes);

}  // namespace kiv
