#include <windows.h>
// After windows.h, which they build on.
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdint>
#include <string>

#include "platform/wide_text.h"
#include "settings/settings_file.h"

namespace kiv {

namespace {

std::string Because(const char* what, DWORD error) {
  return std::string(what) + " (Windows error " + std::to_string(error) + ")";
}

}  // namespace

// <roaming application data>\kivRtcUtil\kivRtcUtil.ini in UTF-8; empty (no file) when the
// system names no such folder.
std::string UserSettingsPath() {
  PWSTR folder = nullptr;
  std::string path;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &folder)))
    path = Utf8FromWide(folder) + "\\kivRtcUtil\\kivRtcUtil.ini";
  CoTaskMemFree(folder);
  return path;
}

// default_settings.ini in the folder of the program's own file.
std::string ShippedSettingsPath() {
  std::wstring self(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (n == 0) return {};
    if (n < self.size()) {
      self.resize(n);
      break;
    }
    // Cut short: a longer name than the buffer (up to the 32767 characters a path may have).
    if (self.size() >= 32768) return {};
    self.resize(self.size() * 2);
  }
  const std::size_t slash = self.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return {};
  self.resize(slash + 1);
  return Utf8FromWide(self) + ShippedSettingsName;
}

SettingsFileText ReadSettingsFile(const std::string& path) {
  SettingsFileText file;
  if (path.empty()) return file;
  const std::wstring wide = WideFromUtf8(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return file;
    file.exists = true;
    file.problem = Because("it cannot be opened", error);
    return file;
  }
  file.exists = true;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    file.problem = "it is a directory";
    return file;
  }
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    file.problem = Because("it cannot be opened", GetLastError());
    return file;
  }
  LARGE_INTEGER size{};
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    file.problem = "it is not a regular file";
  } else if (!GetFileSizeEx(handle, &size)) {
    file.problem = Because("it cannot be read", GetLastError());
  } else if (static_cast<std::uint64_t>(size.QuadPart) > SettingsFileMax) {
    file.problem = "it is larger than 64 KiB";
  }
  if (file.problem.empty()) {
    // One byte more than allowed shows a file that grew since its size was taken.
    file.text.resize(SettingsFileMax + 1);
    std::size_t got = 0;
    DWORD n = 0;
    while (got < file.text.size() &&
           ReadFile(handle, file.text.data() + got, static_cast<DWORD>(file.text.size() - got), &n,
                    nullptr) &&
           n > 0)
      got += n;
    if (got > SettingsFileMax) {
      file.problem = "it is larger than 64 KiB";
      got = 0;
    }
    file.text.resize(got);
  }
  CloseHandle(handle);
  return file;
}

}  // namespace kiv
