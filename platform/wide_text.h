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

// A console takes text in wide characters (WriteConsoleW), whatever its code page: Written,
// Failed, or NoConsole when handle is none (a pipe, a file), which then takes the UTF-8.
enum class ConsoleWrite { Written, Failed, NoConsole };
ConsoleWrite WriteConsoleText(void* handle, std::string_view text);

// The system's own sentence for a Windows error (FormatMessageW, in the user's language),
// without its closing full stop; empty when the system has none.
std::string SystemErrorText(unsigned long code);

}  // namespace kiv
