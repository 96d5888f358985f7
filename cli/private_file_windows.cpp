#include <windows.h>
// After windows.h, which they build on.
#include <aclapi.h>

#include "cli/private_file.h"
#include "cli/private_file_access.h"
#include "platform/wide_text.h"

namespace kiv::cli {

namespace {

// What lets a trustee read the file, or give itself the right to.
constexpr ACCESS_MASK ReadingRights =
    FILE_READ_DATA | GENERIC_READ | GENERIC_ALL | MAXIMUM_ALLOWED | WRITE_DAC | WRITE_OWNER;

std::string SystemText(DWORD error) {
  std::string text = SystemErrorText(error);
  return text.empty() ? "Windows error " + std::to_string(error) : text;
}

// Its owner, the system and the administrators may read it; they can read any file anyway.
bool MayRead(PSID trustee, PSID owner) {
  return (owner != nullptr && EqualSid(trustee, owner)) ||
         IsWellKnownSid(trustee, WinLocalSystemSid) ||
         IsWellKnownSid(trustee, WinBuiltinAdministratorsSid);
}

// owner and dacl point into the descriptor, so it may be freed only after ReadAccessProblem has
// judged them.
std::string AccessProblem(HANDLE file) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error =
      GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                      &owner, nullptr, &dacl, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) return "its access rights cannot be read (" + SystemText(error) + ")";
  std::string problem = ReadAccessProblem(dacl, owner);
  LocalFree(descriptor);
  return problem;
}

}  // namespace

std::string ReadAccessProblem(const ACL* dacl, PSID owner) {
  // A null list and an empty one are opposites: null grants everyone access, while a list without
  // entries grants nobody any and passes the loop below.
  if (dacl == nullptr) return "everyone may read it (let only its owner read it)";
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(const_cast<ACL*>(dacl), i, &entry)) return "its access rights cannot be read";
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    // Such an entry is only a template for children and gives no rights on this object.
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    switch (header->AceType) {
      case ACCESS_DENIED_ACE_TYPE:
      case ACCESS_DENIED_OBJECT_ACE_TYPE:
      case ACCESS_DENIED_CALLBACK_ACE_TYPE:
      case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
      case SYSTEM_AUDIT_ACE_TYPE:
      case SYSTEM_ALARM_ACE_TYPE:
        break;
      case ACCESS_ALLOWED_ACE_TYPE: {
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        // A grant matters only if it includes a reading right: FILE_GENERIC_READ for another group
        // refuses the file, FILE_WRITE_DATA alone does not. The SID is stored inside the entry
        // from SidStart on, so that field's address serves as the PSID.
        if ((allowed->Mask & ReadingRights) != 0 &&
            !MayRead(const_cast<DWORD*>(&allowed->SidStart), owner))
          return "other users may read it (let only its owner read it)";
        break;
      }
      default:
        // Conditional and object grants are not judged here.
        return "its access rights grant more than this tool can judge";
    }
  }
  return {};
}

PrivateFileRead ReadPrivateFile(const std::string& path, std::span<char> buffer) {
  PrivateFileRead result;
  // Backup semantics open a directory too, so that it is refused as such.
  HANDLE file =
      CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    result.problem = SystemText(error);
    result.missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return result;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  LARGE_INTEGER size{};
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    result.problem = "it is no regular file";
  } else if (std::string access = AccessProblem(file); !access.empty()) {
    result.problem = std::move(access);
  } else if (!GetFileSizeEx(file, &size) ||
             static_cast<unsigned long long>(size.QuadPart) > buffer.size()) {
    result.problem = "it is too large";
  } else {
    DWORD n = 0;
    if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr))
      result.problem = SystemText(GetLastError());
    else
      result.length = n;
  }
  CloseHandle(file);
  return result;
}

}  // namespace kiv::cli
