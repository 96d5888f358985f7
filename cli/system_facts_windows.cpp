#include <windows.h>

#include <cstdio>
#include <string>

#include "cli/system_facts.h"
#include "platform/clock_facilities.h"
#include "platform/wide_text.h"

namespace kiv::cli {

namespace {

template <typename Call>
Call Lookup(const char* module, const char* name) {
  HMODULE handle = GetModuleHandleA(module);
  if (handle == nullptr) return nullptr;
  return reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(handle, name)));
}

std::string RegistryText(const wchar_t* name) {
  wchar_t value[256]{};
  DWORD size = sizeof value - sizeof(wchar_t);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", name,
                   RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
    return {};
  return Utf8FromWide(value);
}

DWORD RegistryNumber(const wchar_t* name) {
  DWORD value = 0;
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", name,
                   RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
    return 0;
  return value;
}

const char* Architecture() {
  SYSTEM_INFO info{};
  GetNativeSystemInfo(&info);
  switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64:
      return "x64";
    case PROCESSOR_ARCHITECTURE_ARM64:
      return "ARM64";
    case PROCESSOR_ARCHITECTURE_INTEL:
      return "x86";
    default:
      return "another architecture";
  }
}

}  // namespace

SystemFacts ReadSystemFacts() {
  SystemFacts facts;
  // The version as the system has it; GetVersionEx tells a program without a manifest less.
  using GetVersionCall = LONG(WINAPI*)(OSVERSIONINFOW*);
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (const auto get = Lookup<GetVersionCall>("ntdll.dll", "RtlGetVersion")) get(&version);
  facts.name = RegistryText(L"ProductName");
  if (facts.name.empty()) facts.name = "Windows";
  // Windows 11 keeps "Windows 10" in ProductName; its builds start at 22000.
  if (version.dwBuildNumber >= 22000 && facts.name.starts_with("Windows 10"))
    facts.name.replace(8, 2, "11");
  std::string release = RegistryText(L"DisplayVersion");
  if (release.empty()) release = RegistryText(L"ReleaseId");
  if (!release.empty()) facts.name += " " + release;
  facts.version = std::to_string(version.dwMajorVersion) + "." +
                  std::to_string(version.dwMinorVersion) + "." +
                  std::to_string(version.dwBuildNumber);
  if (const DWORD update = RegistryNumber(L"UBR")) facts.version += "." + std::to_string(update);
  facts.version += std::string(" ") + Architecture();
  using WineVersionCall = const char*(__cdecl*)();
  if (const auto wine = Lookup<WineVersionCall>("ntdll.dll", "wine_get_version"))
    facts.under = std::string("Wine ") + wine();
  return facts;
}

// What the timing itself found (SystemClockFacilities), and the timer's range as the system
// tells it.
ClockFacts ReadClockFacts(PcClock& clock) {
  const ClockFacilities& found = SystemClockFacilities();
  ClockFacts facts;
  facts.preciseWallClock = found.preciseWallClock;
  facts.wallClock =
      facts.preciseWallClock ? "GetSystemTimePreciseAsFileTime" : "GetSystemTimeAsFileTime";
  SystemClockReader reader;
  facts.wallStepMs = WallStepMs(reader);
  // In 100 ns: the coarsest period the timer takes, its finest, and the one now (which the
  // timeBeginPeriod(1) that kivrtc holds while it runs makes 1 ms or finer).
  using TimerResolutionCall = LONG(WINAPI*)(ULONG*, ULONG*, ULONG*);
  ULONG coarsest = 0, finest = 0, now = 0;
  const auto query = Lookup<TimerResolutionCall>("ntdll.dll", "NtQueryTimerResolution");
  if (query != nullptr && query(&coarsest, &finest, &now) == 0) {
    facts.timerCoarsestMs = coarsest / 10000.0;
    facts.timerFinestMs = finest / 10000.0;
    facts.timerResolutionMs = now / 10000.0;
    facts.timerNote = "NtQueryTimerResolution; ";
  } else {
    facts.timerResolutionMs = static_cast<double>(found.tickUs) / 1000.0;
    facts.timerNote = "GetSystemTimeAdjustment; ";
  }
  facts.highResolutionTimer = found.highResolutionTimer;
  facts.timerNote += "CreateWaitableTimerExW(HIGH_RESOLUTION)";
  facts.sleepOneMs = MeasureSleepOneMs(clock, 5);
  return facts;
}

std::FILE* OpenScratchFile() {
  wchar_t folder[MAX_PATH]{};
  wchar_t name[MAX_PATH]{};
  if (GetTempPathW(MAX_PATH, folder) == 0 || GetTempFileNameW(folder, L"kiv", 0, name) == 0)
    return nullptr;
  // D: the file goes once it is closed.
  return _wfopen(name, L"w+bD");
}

}  // namespace kiv::cli
