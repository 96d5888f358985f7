// A stand-in for winmm.dll that gives one program the clocks of an older or coarser Windows
// under Wine, whose own clocks are all fine. Put beside a copy of the program, loaded with
// WINEDLLOVERRIDES=winmm=n,b; it replaces, in the import tables of the program and of msvcrt, the
// calls that read the wall clock, wait on timers and read the time zone. The program runs as it
// ships. Its settings, all optional:
//   KIV_GRAIN_WALL_US=N   the wall clock moves in steps of N us: GetSystemTimePreciseAsFileTime is
//                         not there (as before Windows 8) and GetSystemTimeAsFileTime moves so
//   KIV_GRAIN_TIMER=plain no high-resolution waitable timer (as before Windows 10 1803): waitable
//                         timers, Sleep and SetTimer wake on the tick, as unless a program holds
//                         a finer timer period (the worst case: a held period is not granted)
//   KIV_GRAIN_TICK_US=N   the tick, 15625 unless given; GetSystemTimeAdjustment tells it
//   KIV_GRAIN_LOG=PATH    each timeBeginPeriod and timeEndPeriod is written there as
//                         "begin N" or "end N" with the wall time in us
//   KIV_GRAIN_STEP_MS=N   once the event "kiv-grain-step" is set, the wall clock reads N ms later
//   KIV_GRAIN_ZONE_MIN=N  once the event "kiv-grain-zone" is set, GetTimeZoneInformation tells a
//                         zone N minutes east of the one the system has, without daylight time
// clang-format off
#include <windows.h>
// clang-format on

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

using PreciseTime = VOID(WINAPI*)(LPFILETIME);

struct Settings {
  std::int64_t wallUs = 0;
  bool plainTimer = false;
  std::int64_t tickUs = 15625;
  char log[MAX_PATH]{};
  std::int64_t stepUs = 0;
  LONG zoneMinutes = 0;
} settings;

PreciseTime realPrecise = nullptr;
decltype(&GetProcAddress) realGetProcAddress = GetProcAddress;
decltype(&Sleep) realSleep = Sleep;
decltype(&SetWaitableTimer) realSetWaitableTimer = SetWaitableTimer;
decltype(&SetTimer) realSetTimer = SetTimer;
decltype(&GetTimeZoneInformation) realGetTimeZoneInformation = GetTimeZoneInformation;
HANDLE stepEvent = nullptr;
HANDLE zoneEvent = nullptr;

// winmm's own types; its header would declare the two exports as imports.
using MMRESULT = UINT;
constexpr MMRESULT TimerNoError = 0;

std::int64_t Setting(const char* name, std::int64_t otherwise) {
  char text[32]{};
  const DWORD n = GetEnvironmentVariableA(name, text, sizeof text);
  return n > 0 && n < sizeof text ? std::atoll(text) : otherwise;
}

bool Set(HANDLE event) {
  return event != nullptr && WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

std::int64_t SteadyUs() {
  LARGE_INTEGER now{}, frequency{};
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return now.QuadPart / frequency.QuadPart * 1000000 +
         now.QuadPart % frequency.QuadPart * 1000000 / frequency.QuadPart;
}

// 100 ns since 1601, as the fine clock of the system reads, stepped once told.
std::int64_t TrueFileTime() {
  FILETIME now{};
  realPrecise(&now);
  const auto ticks =
      static_cast<std::int64_t>((std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime);
  return ticks + (Set(stepEvent) ? settings.stepUs * 10 : 0);
}

void Store(std::int64_t ticks, LPFILETIME out) {
  out->dwLowDateTime = static_cast<DWORD>(ticks);
  out->dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
}

VOID WINAPI CoarseSystemTime(LPFILETIME out) {
  std::int64_t ticks = TrueFileTime();
  const std::int64_t step = settings.wallUs * 10;
  if (step > 0) ticks -= ticks % step;
  Store(ticks, out);
}

VOID WINAPI FineSystemTime(LPFILETIME out) {
  Store(TrueFileTime(), out);
}

FARPROC WINAPI HookGetProcAddress(HMODULE module, LPCSTR name) {
  if (reinterpret_cast<std::uintptr_t>(name) > 0xFFFF &&
      std::strcmp(name, "GetSystemTimePreciseAsFileTime") == 0) {
    if (settings.wallUs > 0) {
      SetLastError(ERROR_PROC_NOT_FOUND);
      return nullptr;
    }
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(FineSystemTime));
  }
  return realGetProcAddress(module, name);
}

BOOL WINAPI HookGetSystemTimeAdjustment(PDWORD adjustment, PDWORD increment, PBOOL disabled) {
  *adjustment = *increment = static_cast<DWORD>(settings.tickUs * 10);
  *disabled = TRUE;
  return TRUE;
}

HANDLE WINAPI HookCreateWaitableTimerExW(LPSECURITY_ATTRIBUTES attributes, LPCWSTR name,
                                         DWORD flags, DWORD access) {
  constexpr DWORD HighResolution = 0x00000002;
  if (settings.plainTimer && (flags & HighResolution) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateWaitableTimerExW(attributes, name, flags, access);
}

// The first tick at or after the steady time.
std::int64_t OnTick(std::int64_t us) {
  const std::int64_t tick = settings.tickUs;
  return (us + tick - 1) / tick * tick;
}

VOID WINAPI HookSleep(DWORD ms) {
  if (!settings.plainTimer || ms == 0 || ms == INFINITE) return realSleep(ms);
  const std::int64_t wake = OnTick(SteadyUs() + std::int64_t{ms} * 1000);
  for (std::int64_t left = wake - SteadyUs(); left > 0; left = wake - SteadyUs())
    realSleep(static_cast<DWORD>((left + 999) / 1000));
}

BOOL WINAPI HookSetWaitableTimer(HANDLE timer, const LARGE_INTEGER* due, LONG period,
                                 PTIMERAPCROUTINE routine, LPVOID argument, BOOL resume) {
  if (!settings.plainTimer || due == nullptr)
    return realSetWaitableTimer(timer, due, period, routine, argument, resume);
  std::int64_t leftUs = 0;
  if (due->QuadPart < 0) {
    leftUs = -due->QuadPart / 10;
  } else {
    FILETIME now{};
    realPrecise(&now);
    const auto ticks =
        static_cast<std::int64_t>((std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime);
    leftUs = (due->QuadPart - ticks) / 10;
  }
  const std::int64_t now = SteadyUs();
  LARGE_INTEGER onTick{};
  onTick.QuadPart = -(OnTick(now + (leftUs > 0 ? leftUs : 0)) - now) * 10 - 1;
  return realSetWaitableTimer(timer, &onTick, period, routine, argument, resume);
}

UINT_PTR WINAPI HookSetTimer(HWND window, UINT_PTR id, UINT ms, TIMERPROC proc) {
  if (settings.plainTimer) {
    const std::int64_t us = std::max<std::int64_t>(std::int64_t{ms} * 1000, 10000);
    const std::int64_t ticks = (us + settings.tickUs - 1) / settings.tickUs;
    ms = static_cast<UINT>(ticks * settings.tickUs / 1000);
  }
  return realSetTimer(window, id, ms, proc);
}

DWORD WINAPI HookGetTimeZoneInformation(LPTIME_ZONE_INFORMATION zone) {
  const DWORD id = realGetTimeZoneInformation(zone);
  if (!Set(zoneEvent) || id == TIME_ZONE_ID_INVALID) return id;
  const LONG bias = zone->Bias + (id == TIME_ZONE_ID_DAYLIGHT ? zone->DaylightBias : 0);
  std::memset(zone, 0, sizeof *zone);
  zone->Bias = bias - settings.zoneMinutes;
  std::wcscpy(zone->StandardName, L"Grain Test Time");
  return TIME_ZONE_ID_UNKNOWN;
}

void Log(const char* what, UINT period) {
  if (settings.log[0] == '\0') return;
  FILETIME now{};
  realPrecise(&now);
  const auto ticks =
      static_cast<std::int64_t>((std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime);
  HANDLE file = CreateFileA(settings.log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  char line[64];
  const int n = std::snprintf(line, sizeof line, "%s %u %lld\n", what, period,
                              static_cast<long long>(ticks / 10 - 11644473600000000LL));
  DWORD written = 0;
  WriteFile(file, line, static_cast<DWORD>(n), &written, nullptr);
  CloseHandle(file);
}

struct Hook {
  const char* dll;
  const char* name;
  void* function;
};

// Puts the hooks into the import table of module.
void Patch(HMODULE module, const Hook* hooks, int count) {
  if (module == nullptr) return;
  auto* base = reinterpret_cast<BYTE*>(module);
  const auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (directory.VirtualAddress == 0) return;
  for (auto* import = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
       import->Name != 0; ++import) {
    const char* dll = reinterpret_cast<const char*>(base + import->Name);
    if (import->OriginalFirstThunk == 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      for (int h = 0; h < count; ++h) {
        if (_stricmp(dll, hooks[h].dll) != 0 ||
            std::strcmp(reinterpret_cast<const char*>(byName->Name), hooks[h].name) != 0)
          continue;
        DWORD old = 0;
        VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old);
        slots->u1.Function = reinterpret_cast<ULONG_PTR>(hooks[h].function);
        VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
      }
    }
  }
}

void Start() {
  settings.wallUs = Setting("KIV_GRAIN_WALL_US", 0);
  char timer[16]{};
  GetEnvironmentVariableA("KIV_GRAIN_TIMER", timer, sizeof timer);
  settings.plainTimer = std::strcmp(timer, "plain") == 0;
  settings.tickUs = Setting("KIV_GRAIN_TICK_US", 15625);
  GetEnvironmentVariableA("KIV_GRAIN_LOG", settings.log, sizeof settings.log);
  settings.stepUs = Setting("KIV_GRAIN_STEP_MS", 0) * 1000;
  settings.zoneMinutes = static_cast<LONG>(Setting("KIV_GRAIN_ZONE_MIN", 0));
  realPrecise = reinterpret_cast<PreciseTime>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetSystemTimePreciseAsFileTime")));
  if (realPrecise == nullptr) realPrecise = GetSystemTimeAsFileTime;
  if (settings.stepUs != 0) stepEvent = CreateEventA(nullptr, TRUE, FALSE, "kiv-grain-step");
  if (settings.zoneMinutes != 0) zoneEvent = CreateEventA(nullptr, TRUE, FALSE, "kiv-grain-zone");
  const Hook program[] = {
      {"kernel32.dll", "GetProcAddress", reinterpret_cast<void*>(HookGetProcAddress)},
      {"kernel32.dll", "GetSystemTimeAsFileTime", reinterpret_cast<void*>(CoarseSystemTime)},
      {"kernel32.dll", "GetSystemTimeAdjustment",
       reinterpret_cast<void*>(HookGetSystemTimeAdjustment)},
      {"kernel32.dll", "CreateWaitableTimerExW",
       reinterpret_cast<void*>(HookCreateWaitableTimerExW)},
      {"kernel32.dll", "SetWaitableTimer", reinterpret_cast<void*>(HookSetWaitableTimer)},
      {"kernel32.dll", "Sleep", reinterpret_cast<void*>(HookSleep)},
      {"kernel32.dll", "GetTimeZoneInformation",
       reinterpret_cast<void*>(HookGetTimeZoneInformation)},
      {"user32.dll", "SetTimer", reinterpret_cast<void*>(HookSetTimer)},
  };
  Patch(GetModuleHandleA(nullptr), program, sizeof program / sizeof program[0]);
  // The C runtime's time() and local time read the same clock and zone.
  const Hook runtime[] = {
      {"kernel32.dll", "GetSystemTimeAsFileTime", reinterpret_cast<void*>(CoarseSystemTime)},
      {"kernel32.dll", "GetTimeZoneInformation",
       reinterpret_cast<void*>(HookGetTimeZoneInformation)},
  };
  Patch(GetModuleHandleA("msvcrt.dll"), runtime, sizeof runtime / sizeof runtime[0]);
}

}  // namespace

extern "C" {

// Granted, as far as the program can tell; the waits stay on the tick (see above).
MMRESULT WINAPI timeBeginPeriod(UINT period) {
  Log("begin", period);
  return TimerNoError;
}

MMRESULT WINAPI timeEndPeriod(UINT period) {
  Log("end", period);
  return TimerNoError;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) Start();
  return TRUE;
}

}  // extern "C"
