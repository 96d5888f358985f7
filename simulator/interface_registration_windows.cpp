/*
 * Registers a USB device through SetupAPI, gives it a printer interface with a port number, builds
 * the object directory and link that lead the interface path to a named pipe, and sets Linked
 * last. Add notes in the members what it has made so far, so Remove can take down a half-built
 * registration after a failed step. Remove clears each member as it goes, which is why a second
 * call finds nothing to do. Without a printer interface, Add ends once the device is registered.
 */
#include <windows.h>
// After windows.h, which these build on.
#include <setupapi.h>
#include <winternl.h>

#include <cstring>
#include <string>

#include "simulator/interface_registration.h"

extern "C" {
// Native calls that report by NTSTATUS, where a negative value is a failure; GetLastError plays no
// part in them.
NTSTATUS NTAPI NtCreateDirectoryObject(PHANDLE directory, ACCESS_MASK access,
                                       POBJECT_ATTRIBUTES attributes);
NTSTATUS NTAPI NtCreateSymbolicLinkObject(PHANDLE link, ACCESS_MASK access,
                                          POBJECT_ATTRIBUTES attributes, PUNICODE_STRING target);
}

namespace kiv {

namespace {

constexpr GUID UsbPrinterInterface = {
    0x28d78fad, 0x5a12, 0x11d1, {0xae, 0x5b, 0x00, 0x00, 0xf8, 0x03, 0xa8, 0xc2}};
// The device setup class of USB devices.
constexpr GUID UsbDeviceClass = {
    0x36fc9e60, 0xc465, 0x11cf, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
constexpr char DeviceClassesKey[] =
    "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
constexpr ACCESS_MASK DirectoryAllAccess = STANDARD_RIGHTS_REQUIRED | 0xF;
constexpr ACCESS_MASK SymbolicLinkAllAccess = STANDARD_RIGHTS_REQUIRED | 0x1;

// The class keeps both structures as plain 32-byte arrays, so its header does without the Windows
// headers. A structure that outgrew its array would stop the build here.
static_assert(sizeof(SP_DEVINFO_DATA) <= 32 && sizeof(SP_DEVICE_INTERFACE_DATA) <= 32);

// Each char becomes one wchar_t with no code page conversion, so the text has to be ASCII.
std::wstring Widen(const std::string& text) {
  return std::wstring(text.begin(), text.end());
}

std::string Win32Error(const char* what, DWORD error = GetLastError()) {
  return std::string(what) + " failed (Windows error " + std::to_string(error) + ")";
}

// An object in the object namespace, kept while the handle is open.
NTSTATUS MakeObject(HANDLE& handle, HANDLE root, const std::wstring& name,
                    const std::wstring* linkTarget) {
  // A UNICODE_STRING only points at its text, so name and linkTarget must stay alive until the
  // create call returns.
  UNICODE_STRING objectName{};
  RtlInitUnicodeString(&objectName, name.c_str());
  OBJECT_ATTRIBUTES attributes{};
  attributes.Length = sizeof attributes;
  // With a null root the name is a full path; with a directory's handle it is looked up inside
  // that directory, as pipe01 is.
  attributes.RootDirectory = root;
  attributes.ObjectName = &objectName;
  attributes.Attributes = OBJ_CASE_INSENSITIVE;
  if (linkTarget == nullptr)
    return NtCreateDirectoryObject(&handle, DirectoryAllAccess, &attributes);
  UNICODE_STRING target{};
  RtlInitUnicodeString(&target, linkTarget->c_str());
  return NtCreateSymbolicLinkObject(&handle, SymbolicLinkAllAccess, &attributes, &target);
}

bool SetLinked(const std::string& controlKey, DWORD linked) {
  HKEY key = nullptr;
  // Opens the key or makes it when absent, so one function serves both to link and to unlink.
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, controlKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                      &key, nullptr) != ERROR_SUCCESS)
    return false;
  const bool set =
      RegSetValueExA(key, "Linked", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&linked),
                     sizeof linked) == ERROR_SUCCESS;
  RegCloseKey(key);
  return set;
}

}  // namespace

bool InterfaceRegistration::Add(const InterfaceFacts& facts, std::string& error) {
  // A second Add replaces the first registration instead of leaking its handles.
  Remove();
  HDEVINFO set = SetupDiCreateDeviceInfoList(&UsbDeviceClass, nullptr);
  if (set == INVALID_HANDLE_VALUE) {
    error = Win32Error("SetupDiCreateDeviceInfoList");
    return false;
  }
  set_ = set;
  auto* device = reinterpret_cast<SP_DEVINFO_DATA*>(device_);
  // SetupAPI tells the structure's version by cbSize and refuses the call when it is not filled
  // in.
  device->cbSize = sizeof(SP_DEVINFO_DATA);
  if (!SetupDiCreateDeviceInfoA(set, facts.instanceId.c_str(), &UsbDeviceClass, nullptr, nullptr, 0,
                                device)) {
    // Saved at once, because the string work below could change the last error.
    const DWORD code = GetLastError();
    error = "cannot make device " + facts.instanceId + ": " +
            (code == ERROR_DEVINST_ALREADY_EXISTS ? std::string("it exists already (another "
                                                                "kiv-rtc-sim --register running?)")
                                                  : Win32Error("SetupDiCreateDeviceInfoA", code));
    // Only the list is destroyed here. Remove would also ask for the device to be removed, and
    // this call has made none: with ERROR_DEVINST_ALREADY_EXISTS it belongs to someone else.
    SetupDiDestroyDeviceInfoList(set);
    set_ = nullptr;
    return false;
  }
  auto fail = [&](const char* what) {
    // The message is built before Remove runs, since Remove's own calls would overwrite the last
    // error.
    error = "cannot register " + facts.instanceId + ": " + Win32Error(what);
    Remove();
    return false;
  };
  if (!SetupDiRegisterDeviceInfo(set, device, 0, nullptr, nullptr, nullptr))
    return fail("SetupDiRegisterDeviceInfo");
  if (!facts.printerInterface) return true;

  auto* interface = reinterpret_cast<SP_DEVICE_INTERFACE_DATA*>(interface_);
  interface->cbSize = sizeof(SP_DEVICE_INTERFACE_DATA);
  if (!SetupDiCreateDeviceInterfaceA(set, device, &UsbPrinterInterface, nullptr, 0, interface))
    return fail("SetupDiCreateDeviceInterfaceA");
  hasInterface_ = true;

  HKEY parameters =
      SetupDiCreateDeviceInterfaceRegKeyA(set, interface, 0, KEY_SET_VALUE, nullptr, nullptr);
  if (parameters == INVALID_HANDLE_VALUE) return fail("SetupDiCreateDeviceInterfaceRegKeyA");
  const DWORD portNumber = facts.portNumber;
  const LONG stored = RegSetValueExA(parameters, "Port Number", 0, REG_DWORD,
                                     reinterpret_cast<const BYTE*>(&portNumber), sizeof portNumber);
  RegCloseKey(parameters);
  if (stored != ERROR_SUCCESS) return fail("RegSetValueExA");

  // The path is written behind the structure's fixed part, so the buffer is larger than the
  // structure. cbSize still gives the size of the fixed structure, and a path that does not fit
  // makes the call fail.
  alignas(8) char detailRoom[512]{};
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(detailRoom);
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
  if (!SetupDiGetDeviceInterfaceDetailA(set, interface, detail, sizeof detailRoom - 1, nullptr,
                                        nullptr))
    return fail("SetupDiGetDeviceInterfaceDetailA");
  path_ = detail->DevicePath;
  if (path_.size() < 5 || path_.compare(0, 4, "\\\\?\\") != 0) {
    error = "cannot register " + facts.instanceId + ": unexpected interface path " + path_;
    Remove();
    return false;
  }
  const std::string tail = path_.substr(4);

  // CreateFile on <path>\pipe01 resolves \??\<tail> as a directory and pipe01 in it.
  HANDLE directory = nullptr;
  NTSTATUS status = MakeObject(directory, nullptr, L"\\??\\" + Widen(tail), nullptr);
  if (status < 0) {
    error = "cannot make the object directory for " + path_ + " (status " +
            std::to_string(static_cast<unsigned long>(status)) + ")";
    Remove();
    return false;
  }
  // Stored before the link is tried, so that a failure there lets Remove close the directory.
  directory_ = directory;
  // The link holds only this name; the pipe need not exist yet when the link is made.
  const std::wstring target = L"\\Device\\NamedPipe\\" + Widen(facts.pipeName);
  HANDLE link = nullptr;
  status = MakeObject(link, directory, L"pipe01", &target);
  if (status < 0) {
    error = "cannot link pipe01 of " + path_ + " (status " +
            std::to_string(static_cast<unsigned long>(status)) + ")";
    Remove();
    return false;
  }
  link_ = link;

  // Present only once linked, as the driver's interface is while the device is there.
  controlKey_ = std::string(DeviceClassesKey) + "\\##?#" + tail + "\\#\\Control";
  // controlKey_ is filled before the write, so after a failure here Remove still tries to set
  // Linked to 0.
  if (!SetLinked(controlKey_, 1)) return fail("RegCreateKeyExA");
  return true;
}

bool InterfaceRegistration::Remove() {
  // Each step below stands to the left of &&, so it runs even when an earlier one failed; removed
  // just remembers the failure.
  bool removed = true;
  if (!controlKey_.empty()) {
    // Gone from every listing at once, before the rest is taken down.
    removed = SetLinked(controlKey_, 0) && removed;
    controlKey_.clear();
  }
  HDEVINFO set = static_cast<HDEVINFO>(set_);
  if (hasInterface_) {
    removed = SetupDiRemoveDeviceInterface(
                  set, reinterpret_cast<SP_DEVICE_INTERFACE_DATA*>(interface_)) != FALSE &&
              removed;
    hasInterface_ = false;
  }
  if (set != nullptr) {
    removed =
        SetupDiRemoveDevice(set, reinterpret_cast<SP_DEVINFO_DATA*>(device_)) != FALSE && removed;
    SetupDiDestroyDeviceInfoList(set);
    set_ = nullptr;
  }
  if (!path_.empty()) {
    // What SetupDiRemoveDeviceInterface leaves of the interface's key.
    const std::string key = std::string(DeviceClassesKey) + "\\##?#" + path_.substr(4);
    const LONG status = RegDeleteTreeA(HKEY_LOCAL_MACHINE, key.c_str());
    // A key that is already gone counts as success, since nothing is left to delete.
    removed = (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) && removed;
    path_.clear();
  }
  // The link is closed before the directory that holds it.
  for (void** handle : {&link_, &directory_}) {
    if (*handle != nullptr) CloseHandle(*handle);
    *handle = nullptr;
  }
  return removed;
}

}  // namespace kiv
