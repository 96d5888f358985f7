// What the package tests cannot see from Linux, read the way Windows reads it:
//   dist_probe version FILE...   each program's version strings and fixed version
//   dist_probe shortcut LNK      a shortcut's target, arguments, working directory and icon
//   dist_probe agent             whether this session's agent runs
#include <windows.h>
// After windows.h, which they build on.
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Each name is looked up for each file, and one that a program lacks prints as (none) without
// making the run fail.
constexpr const char* VersionKeys[] = {"CompanyName",  "FileDescription", "FileVersion",
                                       "InternalName", "LegalCopyright",  "OriginalFilename",
                                       "ProductName",  "ProductVersion"};

// Goes through all the files even after one fails. The exit code is 1 if at least one has no
// version resource, otherwise 0.
int Versions(int count, char** files) {
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    DWORD ignored = 0;
    // A size of 0 means there is no resource to read. The test below then stops before
    // GetFileVersionInfoA gets the empty buffer.
    const DWORD size = GetFileVersionInfoSizeA(files[i], &ignored);
    std::vector<char> data(size);
    if (size == 0 || !GetFileVersionInfoA(files[i], 0, size, data.data())) {
      std::printf("%s: no version resource\n", files[i]);
      ++failed;
      continue;
    }
    for (const char* key : VersionKeys) {
      char* value = nullptr;
      UINT length = 0;
      // 0409 is US English and 04B0 the Unicode code page (1200). Strings stored only under
      // another language block print as (none).
      const std::string query = std::string("\\StringFileInfo\\040904B0\\") + key;
      // On success value points into data, so it is not freed and holds only while data lives.
      const bool found =
          VerQueryValueA(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &length);
      std::printf("%s: %s=%s\n", files[i], key, found ? value : "(none)");
    }
    // The root block holds the numeric version, two 16-bit parts to a DWORD: 0x00010002 and
    // 0x00030004 print as 1.2.3.4.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length) && fixed)
      std::printf("%s: Fixed=%u.%u.%u.%u\n", files[i], HIWORD(fixed->dwFileVersionMS),
                  LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
                  LOWORD(fixed->dwFileVersionLS));
  }
  return failed == 0 ? 0 : 1;
}

std::string Narrow(const wchar_t* text) {
  char out[2 * MAX_PATH]{};
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out, nullptr, nullptr);
  return out;
}

int Shortcut(const char* path) {
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  IShellLinkW* link = nullptr;
  IPersistFile* file = nullptr;
  // Stays 1 unless the link object is made, gives its file interface and loads the file; a failed
  // step skips those after it.
  int result = 1;
  wchar_t wide[MAX_PATH]{};
  MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, MAX_PATH);
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&link))) &&
      SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
      SUCCEEDED(file->Load(wide, STGM_READ))) {
    wchar_t text[MAX_PATH]{};
    int icon = 0;
    // SLGP_RAWPATH keeps environment variables in the target unexpanded, as the shortcut stores
    // them.
    link->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH);
    std::printf("target=%s\n", Narrow(text).c_str());
    // Emptied before each getter, so that one which writes nothing prints an empty field and not
    // the previous one.
    text[0] = 0;
    link->GetArguments(text, MAX_PATH);
    std::printf("arguments=%s\n", Narrow(text).c_str());
    text[0] = 0;
    link->GetWorkingDirectory(text, MAX_PATH);
    std::printf("workdir=%s\n", Narrow(text).c_str());
    text[0] = 0;
    link->GetIconLocation(text, MAX_PATH, &icon);
    std::printf("icon=%s,%d\n", Narrow(text).c_str(), icon);
    result = 0;
  } else {
    std::printf("%s: not a shortcut that can be read\n", path);
  }
  // Either pointer is still null if its step was not reached. Both interfaces must go before
  // CoUninitialize ends COM on this thread.
  if (file) file->Release();
  if (link) link->Release();
  CoUninitialize();
  return result;
}

int Agent() {
  HANDLE running = OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\kivRtcUtil-agent");
  std::printf("%s\n", running ? "agent runs" : "no agent");
  if (running) CloseHandle(running);
  // Both answers exit with 0; the caller tells them apart by the printed text.
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  // Without a file, version falls through to the usage text and exit code 2, apart from the 1 of a
  // failed probe.
  if (command == "version" && argc > 2) return Versions(argc - 2, argv + 2);
  if (command == "shortcut" && argc == 3) return Shortcut(argv[2]);
  if (command == "agent" && argc == 2) return Agent();
  std::fprintf(stderr, "usage: dist_probe version FILE... | shortcut LNK | agent\n");
  return 2;
}
