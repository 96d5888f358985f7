/*
 * Walks a SetupAPI set of the USB printer interfaces now present. OpenSet takes the set, Interface
 * turns one index into a path and a port number, and CloseSet gives the set back. A set must be
 * open before Interface finds anything, and a failed index does not spoil the ones after it.
 */
#include <windows.h>
// After windows.h, which setupapi.h builds on.
#include <setupapi.h>

#include <cstddef>
#include <cstring>

#include "port/setupapi_interface_lister.h"
#include "port/usb_printer_interface_windows.h"

namespace kiv {

namespace {

HDEVINFO AsSet(void* set) {
  return static_cast<HDEVINFO>(set);
}

// "Port Number", a DWORD, or 0 when the key or the value cannot be read as one.
std::uint8_t PortNumberOf(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& data) {
  HKEY key = SetupDiOpenDeviceInterfaceRegKey(set, &data, 0, KEY_READ);
  if (key == INVALID_HANDLE_VALUE || key == nullptr) return 0;
  DWORD type = 0;
  DWORD value = 0;
  DWORD size = sizeof value;
  const LONG status =
      RegQueryValueExA(key, "Port Number", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  // size goes in as the room in value and comes back as the bytes stored, so a value of another
  // type or length counts as unreadable.
  if (status != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value) return 0;
  // Only the low byte is kept: 3 stays 3, while 257 would become 1.
  return static_cast<std::uint8_t>(value);
}

}  // namespace

SetupApiInterfaceLister::~SetupApiInterfaceLister() {
  CloseSet();
}

bool SetupApiInterfaceLister::OpenSet() {
  // A set still held is given back first, so opening again does not leak it.
  CloseSet();
  error_.clear();
  HDEVINFO set = SetupDiGetClassDevsA(&UsbPrinterInterface, nullptr, nullptr,
                                      DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  // This call reports failure as INVALID_HANDLE_VALUE, not as null. set_ stays null then, and
  // Interface answers NoMoreItems.
  if (set == INVALID_HANDLE_VALUE) {
    error_ = "The USB printer interfaces cannot be listed (SetupAPI error " +
             std::to_string(GetLastError()) + ").";
    return false;
  }
  set_ = set;
  return true;
}

InterfaceLookup SetupApiInterfaceLister::Interface(int index, InterfaceRecord& record) {
  if (set_ == nullptr || index < 0) return InterfaceLookup::NoMoreItems;
  HDEVINFO set = AsSet(set_);
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  // Only ERROR_NO_MORE_ITEMS ends the walk; another failure costs this index alone.
  if (!SetupDiEnumDeviceInterfaces(set, nullptr, &UsbPrinterInterface, static_cast<DWORD>(index),
                                   &data))
    return GetLastError() == ERROR_NO_MORE_ITEMS ? InterfaceLookup::NoMoreItems
                                                 : InterfaceLookup::Skipped;

  // The sized call first: a detail that does not fit is never fetched.
  DWORD required = 0;
  if (SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER || required == 0 || required > detail_.size())
    return InterfaceLookup::Skipped;

  detail_.fill(0);
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(detail_.data());
  // cbSize is the size of the fixed structure, not of the room behind it; SetupAPI refuses the
  // call otherwise.
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
  if (!SetupDiGetDeviceInterfaceDetailA(set, &data, detail, static_cast<DWORD>(detail_.size()),
                                        nullptr, nullptr))
    return InterfaceLookup::Skipped;
  // The path ends at its terminator or at the end of the room, never past it.
  const std::size_t offset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
  const char* path = detail->DevicePath;
  // The room is 8 + 256 = 264 bytes, and the scan stops at its end even if no terminator is met.
  record.interfacePath = std::string_view(path, strnlen(path, detail_.size() - offset));
  record.portNumber = PortNumberOf(set, data);
  record.node = index;
  return InterfaceLookup::Found;
}

void SetupApiInterfaceLister::CloseSet() {
  if (set_ == nullptr) return;
  SetupDiDestroyDeviceInfoList(AsSet(set_));
  set_ = nullptr;
}

}  // namespace kiv
