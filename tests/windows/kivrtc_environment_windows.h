// What the tests of kivrtc.exe and kivrtc-agent.exe set before they start them, and the
// password files they give them: local time in
// UTC for them and the simulator alike, so that the trace's two clocks compare directly, and
// the user's settings and password kept out.
#pragma once

#include <windows.h>
// After windows.h, which it builds on.
#include <sddl.h>

#include <string>

#include "platform/wide_text.h"

namespace kiv::test {

inline std::string TempDirectory() {
  char path[MAX_PATH];
  const DWORD n = GetTempPathA(sizeof path, path);
  return std::string(path, n);
}

inline void UseUtcAndNoUserPassword() {
  SetEnvironmentVariableA("TZ", "UTC");
  SetEnvironmentVariableA("APPDATA", (TempDirectory() + "kivrtc-no-settings").c_str());
  SetEnvironmentVariableA("KIV_CLOCK_SET_PASSWORD", nullptr);
  SetEnvironmentVariableA("KIV_SIM_PASSWORD", nullptr);
}

// SDDL with "ME" standing for the current user's SID.
inline std::string ForMe(std::string sddl) {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  char buffer[256];
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
  CloseHandle(token);
  char* me = nullptr;
  ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &me);
  for (std::size_t at; (at = sddl.find("ME")) != std::string::npos;) sddl.replace(at, 2, me);
  LocalFree(me);
  return sddl;
}

// A file made here with the given DACL (SDDL; the current user stands for "ME").
class PasswordFile {
 public:
  PasswordFile(const std::string& name, const std::string& dacl, const std::string& text)
      : path_(TempDirectory() + name) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ConvertStringSecurityDescriptorToSecurityDescriptorA(ForMe(dacl).c_str(), SDDL_REVISION_1,
                                                         &descriptor, nullptr);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    DeleteFileW(WideFromUtf8(path_).c_str());
    HANDLE file = CreateFileW(WideFromUtf8(path_).c_str(), GENERIC_WRITE, 0, &attributes,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    LocalFree(descriptor);
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
  }
  ~PasswordFile() { DeleteFileW(WideFromUtf8(path_).c_str()); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace kiv::test
