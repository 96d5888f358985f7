#include <windows.h>

#include <chrono>
#include <thread>

#include "drift/file_ops.h"
#include "platform/wide_text.h"

namespace kiv::drift {

const char PathSeparator = '\\';

namespace {

std::string ErrorText(const std::string& what, DWORD error) {
  return what + ": Windows error " + std::to_string(error);
}

// Owns the handle. The unlock must name the same range that LockFile took, one byte at offset 0.
// Closing the handle would free it too, though Windows does not promise to do so at once.
class WindowsLock final : public FileLock {
 public:
  explicit WindowsLock(HANDLE file) : file_(file) {}
  ~WindowsLock() override {
    OVERLAPPED at{};
    UnlockFileEx(file_, 0, 1, 0, &at);
    CloseHandle(file_);
  }

 private:
  HANDLE file_;
};

// Either separator counts: "C:/d\x" gives "C:/d".
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// A name that Windows takes for a device in any folder: CON, PRN, AUX, NUL, COM1-9, LPT1-9,
// with or without an extension ("nul.txt").
bool IsDeviceName(std::string_view base) {
  base = base.substr(0, base.find('.'));
  while (!base.empty() && (base.back() == ' ' || base.back() == ':')) base.remove_suffix(1);
  std::string upper;
  for (const char c : base) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || upper == "CONIN$" ||
      upper == "CONOUT$")
    return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
         upper[3] >= '1' && upper[3] <= '9';
}

bool Missing(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
}

}  // namespace

std::string NonRegularAt(const std::string& path) {
  std::string lower = path;
  for (char& c : lower) c = static_cast<char>(c == '/' ? '\\' : c >= 'A' && c <= 'Z' ? c + 32 : c);
  // \\.\ names devices and pipes, never a file, and so do \\?\pipe\ and \\?\globalroot\;
  // opening one to look would make this its client.
  const bool local = lower.starts_with("\\\\.\\");
  if (local || lower.starts_with("\\\\?\\pipe\\") || lower.starts_with("\\\\?\\globalroot\\"))
    return lower.starts_with(local ? "\\\\.\\pipe\\" : "\\\\?\\pipe\\") ? "a pipe" : "a device";
  const std::size_t slash = path.find_last_of("\\/");
  if (IsDeviceName(slash == std::string::npos ? path : path.substr(slash + 1))) return "a device";
  const std::wstring wide = WideFromUtf8(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return {};
  // The reparse point itself, not what it leads to.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return "a symbolic link or junction";
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "a directory";
  if (attributes & FILE_ATTRIBUTE_DEVICE) return "a device";
  // What the attributes do not tell, from the object itself, opened without following it.
  const HANDLE file = CreateFileW(
      wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  const DWORD type = GetFileType(file);
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  if (type == FILE_TYPE_CHAR) return "a device";
  if (type == FILE_TYPE_PIPE) return "a pipe";
  if (known && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return "a symbolic link or junction";
  if (known && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return "a directory";
  return {};
}

std::unique_ptr<FileLock> LockFile(const std::string& path, int waitMs, std::string& error) {
  const HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = ErrorText("cannot open the lock " + path, GetLastError());
    return nullptr;
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (true) {
    OVERLAPPED at{};
    // LockFileEx can lock a byte beyond the end of a file, so the lock file may stay empty. On
    // success the WindowsLock takes over the handle; the ways out by break close it below.
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
      return std::make_unique<WindowsLock>(file);
    const DWORD failure = GetLastError();
    if (failure != ERROR_LOCK_VIOLATION && failure != ERROR_IO_PENDING) {
      error = ErrorText("cannot lock " + path, failure);
      break;
    }
    if (std::chrono::steady_clock::now() >= until) {
      error = "another kivrtc held " + path + " for longer than " + std::to_string(waitMs) + " ms";
      break;
    }
    Sleep(5);
  }
  CloseHandle(file);
  return nullptr;
}

ReadResult ReadSmallFile(const std::string& path, std::size_t max, std::string& text,
                         std::string& error) {
  text.clear();
  const HANDLE file =
      CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD failure = GetLastError();
    // A missing directory counts as a missing file, so a read before any state was kept is no
    // failure.
    if (failure == ERROR_FILE_NOT_FOUND || failure == ERROR_PATH_NOT_FOUND)
      return ReadResult::Missing;
    error = ErrorText("cannot open " + path, failure);
    return ReadResult::Failed;
  }
  char buffer[4096];
  while (text.size() <= max) {
    DWORD n = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &n, nullptr)) {
      error = ErrorText("cannot read " + path, GetLastError());
      CloseHandle(file);
      return ReadResult::Failed;
    }
    if (n == 0) break;
    text.append(buffer, n);
  }
  CloseHandle(file);
  return ReadResult::Read;
}

bool ReplaceFileAtomically(const std::string& path, std::string_view text, bool,
                           std::string& error) {
  const auto refuse = [&](const std::string& what) {
    error = path + " is " + what + "; only a regular file is replaced, and it is left as it is";
    return false;
  };
  if (const std::string what = NonRegularAt(path); !what.empty()) return refuse(what);
  const std::string directory = DirectoryOf(path);
  const std::string base = path.substr(directory.size() + 1);
  const std::string temporary = directory + "\\." + base + ".tmp-" +
                                std::to_string(GetCurrentProcessId()) + "-" +
                                std::to_string(GetCurrentThreadId());
  const std::wstring wideTemporary = WideFromUtf8(temporary);
  const std::wstring widePath = WideFromUtf8(path);
  // CREATE_NEW: nothing that stands at the temporary name is opened; one of ours left there by
  // a process of the same number is taken away first.
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 2 && file == INVALID_HANDLE_VALUE; ++attempt) {
    file = CreateFileW(wideTemporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS && attempt == 0)
      DeleteFileW(wideTemporary.c_str());
  }
  if (file == INVALID_HANDLE_VALUE) {
    error = ErrorText("cannot write " + temporary, GetLastError());
    return false;
  }
  DWORD written = 0;
  bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
            written == text.size() && FlushFileBuffers(file);
  DWORD failure = ok ? 0 : GetLastError();
  CloseHandle(file);
  if (ok) {
    // An exporter reading the file holds it without FILE_SHARE_DELETE; its read is short. What
    // stands at the path is looked at again before each try, and a missing file is made only
    // where still nothing stands.
    for (int attempt = 0;; ++attempt) {
      if (const std::string what = NonRegularAt(path); !what.empty()) {
        DeleteFileW(wideTemporary.c_str());
        return refuse(what);
      }
      const DWORD replace = Missing(widePath) ? 0 : MOVEFILE_REPLACE_EXISTING;
      if (MoveFileExW(wideTemporary.c_str(), widePath.c_str(), replace | MOVEFILE_WRITE_THROUGH))
        break;
      failure = GetLastError();
      const bool came = failure == ERROR_ALREADY_EXISTS || failure == ERROR_FILE_EXISTS;
      if (attempt == 40 ||
          (failure != ERROR_ACCESS_DENIED && failure != ERROR_SHARING_VIOLATION && !came)) {
        ok = false;
        break;
      }
      if (!came) Sleep(25);
    }
  }
  if (!ok) {
    DeleteFileW(wideTemporary.c_str());
    error = ErrorText("cannot write " + path, failure);
  }
  return ok;
}

bool SetAside(const std::string& path, std::string& error) {
  if (MoveFileExW(WideFromUtf8(path).c_str(), WideFromUtf8(path + ".damaged").c_str(),
                  MOVEFILE_REPLACE_EXISTING))
    return true;
  error = ErrorText("cannot set " + path + " aside", GetLastError());
  return false;
}

bool MakeDirectories(const std::string& path, std::string& error) {
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find_first_of("\\/", start);
    const std::string partial = path.substr(0, slash);
    // On the last part slash is npos and this wraps to 0, but the loop ends before start is used
    // again.
    start = slash + 1;
    // "C:" and "\\server\share" are no directories to make.
    if (!partial.empty() && partial.back() != ':' &&
        partial.find_first_not_of("\\/") != std::string::npos &&
        !CreateDirectoryW(WideFromUtf8(partial).c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_ACCESS_DENIED) {
      error = ErrorText("cannot make " + partial, GetLastError());
      return false;
    }
    if (slash == std::string::npos) break;
  }
  // The two errors let through above do not prove that path is a directory: a plain file of that
  // name also counts as existing. This check decides.
  const DWORD attributes = GetFileAttributesW(WideFromUtf8(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    error = path + " is not a directory";
    return false;
  }
  return true;
}

std::vector<std::string> ListNames(const std::string& directory, std::string_view prefix,
                                   std::string_view suffix) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(WideFromUtf8(directory + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  // FindFirstFileW has already filled in the first entry, so it is tested before asking for the
  // next.
  do {
    const std::string name = Utf8FromWide(found.cFileName);
    if (NameFits(name, prefix, suffix)) names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

void RemoveStaleTemporaries(const std::string& directory, std::string_view prefix) {
  std::vector<std::string> stale;
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(WideFromUtf8(directory + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = Utf8FromWide(found.cFileName);
    const unsigned long pid = TemporaryOwner(name, prefix);
    if (pid == 0) continue;
    // A process that has ended cannot be opened (ERROR_INVALID_PARAMETER); one that runs
    // under another user may be refused (ERROR_ACCESS_DENIED) and counts as running.
    const HANDLE process =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process != nullptr) {
      DWORD code = 0;
      const bool ended = GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
      CloseHandle(process);
      if (ended) stale.push_back(name);
    } else if (GetLastError() == ERROR_INVALID_PARAMETER) {
      stale.push_back(name);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  for (const std::string& name : stale) DeleteFileW(WideFromUtf8(directory + "\\" + name).c_str());
}

}  // namespace kiv::drift
