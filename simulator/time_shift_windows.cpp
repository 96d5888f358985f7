#include <windows.h>

#include "platform/wide_text.h"
#include "simulator/time_source.h"

namespace kiv {

namespace {
constexpr DWORD ShiftBytes = 8;
}  // namespace

bool ShiftedTimeSource::Open(const std::string& path, std::string& error) {
  const HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  LARGE_INTEGER size{};
  if (file == INVALID_HANDLE_VALUE || !GetFileSizeEx(file, &size) || size.QuadPart < ShiftBytes) {
    error = "--time-shift-file " + path + ": cannot be read as 8 bytes (Windows error " +
            std::to_string(GetLastError()) + ")";
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return false;
  }
  const HANDLE section = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, ShiftBytes, nullptr);
  CloseHandle(file);
  void* view =
      section != nullptr ? MapViewOfFile(section, FILE_MAP_READ, 0, 0, ShiftBytes) : nullptr;
  if (section != nullptr) CloseHandle(section);
  if (view == nullptr) {
    error = "--time-shift-file " + path + ": cannot be mapped (Windows error " +
            std::to_string(GetLastError()) + ")";
    return false;
  }
  mapping_ = view;
  shift_ = static_cast<const volatile unsigned char*>(view);
  return true;
}

ShiftedTimeSource::~ShiftedTimeSource() {
  if (mapping_ != nullptr) UnmapViewOfFile(mapping_);
}

}  // namespace kiv
