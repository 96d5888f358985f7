#include <windows.h>
// After windows.h, which it builds on.
#include <sddl.h>

#include <mutex>
#include <set>

#include "port/machine_guard.h"
#include "port/machine_guard_windows.h"

namespace kiv {

namespace {

// A mutex is taken again by the thread that has it: the machines this process has open are
// kept here too, so that a second port of the process is refused whatever its thread.
std::mutex heldLock;
std::set<std::string>& HeldHere() {
  static std::set<std::string> held;
  return held;
}

// SYSTEM, the administrators and every signed-in account may wait for it and let it go
// (SYNCHRONIZE | MUTEX_MODIFY_STATE); nobody may change it.
constexpr wchar_t GuardAccess[] = L"D:(A;;0x100001;;;SY)(A;;0x100001;;;BA)(A;;0x100001;;;AU)";

HANDLE MakeGuard(const std::string& name) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(GuardAccess, SDDL_REVISION_1,
                                                           &descriptor, nullptr))
    attributes.lpSecurityDescriptor = descriptor;
  HANDLE mutex = CreateMutexExA(&attributes, name.c_str(), 0, SYNCHRONIZE | MUTEX_MODIFY_STATE);
  if (descriptor != nullptr) LocalFree(descriptor);
  return mutex;
}

}  // namespace

bool HeldMachineGuard::Take(std::string_view interfacePath) {
  Let();
  std::string name = MachineGuardName(interfacePath);
  {
    std::lock_guard guard(heldLock);
    if (!HeldHere().insert(name).second) return false;
  }
  name_ = std::move(name);
  HANDLE mutex = MakeGuard(name_);
  if (mutex == nullptr) {
    // One that this account may not wait for is no guard of ours as we make them: another
    // program holds the name. Any other failure leaves the machine to its driver (and to the
    // guard within this process).
    if (GetLastError() == ERROR_ACCESS_DENIED) {
      Let();
      return false;
    }
    return true;
  }
  // Abandoned: its holder ended without letting go, and now it is ours.
  const DWORD got = WaitForSingleObject(mutex, 0);
  if (got != WAIT_OBJECT_0 && got != WAIT_ABANDONED) {
    CloseHandle(mutex);
    Let();
    return false;
  }
  mutex_ = mutex;
  return true;
}

void HeldMachineGuard::Let() {
  if (!name_.empty()) {
    std::lock_guard guard(heldLock);
    HeldHere().erase(name_);
    name_.clear();
  }
  if (mutex_ == nullptr) return;
  ReleaseMutex(mutex_);
  CloseHandle(mutex_);
  mutex_ = nullptr;
}

}  // namespace kiv
