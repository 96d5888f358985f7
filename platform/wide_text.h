// Windows: the programs keep paths and arguments as UTF-8 and hand them to the wide-character
// calls, so that a name outside the ANSI code page (a user name in another script) works.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kiv {

// Invalid UTF-8 becomes U+FFFD.
std::wstring WideFromUtf8(std::string_view text);
// text in the system's ANSI code page (CP_ACP).
std::wstring WideFromAnsiCodePage(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);
// The program's arguments after its name, from the wide command line.
std::vector<std::string> Utf8Arguments();

}  // namespace kiv
