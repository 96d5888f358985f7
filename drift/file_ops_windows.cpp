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

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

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
  const std::string directory = DirectoryOf(path);
  const std::string base = path.substr(directory.size() + 1);
  const std::string temporary = directory + "\\." + base + ".tmp-" +
                                std::to_string(GetCurrentProcessId()) + "-" +
                                std::to_string(GetCurrentThreadId());
  const std::wstring wideTemporary = WideFromUtf8(temporary);
  const HANDLE file = CreateFileW(wideTemporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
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
    // An exporter reading the file holds it without FILE_SHARE_DELETE; its read is short.
    for (int attempt = 0;; ++attempt) {
      if (MoveFileExW(wideTemporary.c_str(), WideFromUtf8(path).c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        break;
      failure = GetLastError();
      if (attempt == 40 || (failure != ERROR_ACCESS_DENIED && failure != ERROR_SHARING_VIOLATION)) {
        ok = false;
        break;
      }
      Sleep(25);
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
