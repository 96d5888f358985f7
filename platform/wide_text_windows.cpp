#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include <algorithm>

#include "platform/wide_text.h"

namespace kiv {

namespace {

std::wstring WideFrom(UINT codePage, std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), size, wide.data(), n);
  return wide;
}

}  // namespace

std::wstring WideFromUtf8(std::string_view text) {
  return WideFrom(CP_UTF8, text);
}

std::wstring WideFromAnsiCodePage(std::string_view text) {
  return WideFrom(CP_ACP, text);
}

std::string Utf8FromWide(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), n, nullptr, nullptr);
  return narrow;
}

std::vector<std::string> Utf8Arguments() {
  std::vector<std::string> arguments;
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (words == nullptr) return arguments;
  for (int k = 1; k < count; ++k) arguments.push_back(Utf8FromWide(words[k]));
  // The pointers and their words are one block, so one free ends them all.
  LocalFree(words);
  return arguments;
}

ConsoleWrite WriteConsoleText(void* handle, std::string_view text) {
  DWORD mode = 0;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode))
    return ConsoleWrite::NoConsole;
  const std::wstring wide = WideFromUtf8(text);
  std::size_t done = 0;
  // A console may take a long text in parts.
  while (done < wide.size()) {
    const DWORD part = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 16384));
    DWORD written = 0;
    if (!WriteConsoleW(handle, wide.data() + done, part, &written, nullptr) || written == 0)
      return ConsoleWrite::Failed;
    done += written;
  }
  return ConsoleWrite::Written;
}

std::string SystemErrorText(unsigned long code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = Utf8FromWide({text, n});
  LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  return message;
}

}  // namespace kiv
