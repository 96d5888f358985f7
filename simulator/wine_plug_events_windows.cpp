// The service is reached as Wine's drivers reach it: one remote procedure call over its named
// pipe. The call is made here in the connection-oriented DCE RPC form by hand, so that a
// service that is missing or slow is an error with a time limit rather than an RPC exception
// (which this compiler cannot catch).
#include <windows.h>
// After windows.h, which it builds on.
#include <dbt.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "simulator/wine_plug_events.h"

namespace kiv {

namespace {

constexpr wchar_t ServicePipe[] = L"\\\\.\\pipe\\wine_plugplay";
// Wine's plugplay interface, version 0.0; its fourth operation sends an event to every
// listener: (DWORD code, [size_is(size)] const BYTE* data, unsigned int size).
constexpr GUID PlugPlayInterface = {
    0x57c680ac, 0x7bce, 0x4f39, {0x97, 0xfd, 0xff, 0xea, 0x56, 0x67, 0x54, 0xd5}};
constexpr std::uint16_t SendEventOperation = 3;
constexpr GUID NdrTransferSyntax = {
    0x8a885d04, 0x1ceb, 0x11c9, {0x9f, 0xe8, 0x08, 0x00, 0x2b, 0x10, 0x48, 0x60}};
constexpr std::uint32_t NdrVersion = 2;
constexpr GUID UsbPrinterInterface = {
    0x28d78fad, 0x5a12, 0x11d1, {0xae, 0x5b, 0x00, 0x00, 0xf8, 0x03, 0xa8, 0xc2}};

enum PacketType : std::uint8_t { Request = 0, Response = 2, Fault = 3, Bind = 11, BindAck = 12 };
constexpr std::uint8_t FirstAndLastFragment = 0x03;
constexpr std::uint16_t MaxFragment = 4280;
constexpr std::size_t HeaderSize = 16;
constexpr DWORD CallLimitMillis = 5000;

class Packet {
 public:
  Packet(PacketType type, std::uint32_t callId) {
    // Version 5.0, little-endian integers, ASCII, IEEE floats.
    const std::uint8_t header[] = {5, 0, type, FirstAndLastFragment, 0x10, 0, 0, 0};
    bytes_.assign(header, header + sizeof header);
    Put16(0);  // fragment length, set by Done
    Put16(0);  // no authentication
    Put32(callId);
  }
  void Put8(std::uint8_t v) { bytes_.push_back(v); }
  void Put16(std::uint16_t v) { PutRaw(&v, sizeof v); }
  void Put32(std::uint32_t v) { PutRaw(&v, sizeof v); }
  void PutGuid(const GUID& g) {
    Put32(g.Data1);
    Put16(g.Data2);
    Put16(g.Data3);
    PutRaw(g.Data4, sizeof g.Data4);
  }
  void PutRaw(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
  }
  void Align4() {
    while (bytes_.size() % 4 != 0) bytes_.push_back(0);
  }
  const std::vector<std::uint8_t>& Done() {
    const auto length = static_cast<std::uint16_t>(bytes_.size());
    std::memcpy(&bytes_[8], &length, sizeof length);
    return bytes_;
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

std::uint16_t Get16(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint16_t v = 0;
  if (at + sizeof v <= b.size()) std::memcpy(&v, &b[at], sizeof v);
  return v;
}

std::uint32_t Get32(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint32_t v = 0;
  if (at + sizeof v <= b.size()) std::memcpy(&v, &b[at], sizeof v);
  return v;
}

std::string WindowsError(const char* what, DWORD code) {
  return std::string(what) + " (Windows error " + std::to_string(code) + ")";
}

// The service's pipe, every transfer within the call's time limit.
class ServiceConnection {
 public:
  ~ServiceConnection() {
    if (event_ != nullptr) CloseHandle(event_);
    if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
  }

  bool Open(std::string& error) {
    deadline_ = GetTickCount64() + CallLimitMillis;
    for (;;) {
      pipe_ = CreateFileW(ServicePipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED, nullptr);
      if (pipe_ != INVALID_HANDLE_VALUE) break;
      const DWORD code = GetLastError();
      if (code != ERROR_PIPE_BUSY || !WaitNamedPipeW(ServicePipe, Remaining())) {
        error = WindowsError("Wine's plug-and-play service cannot be reached", code);
        return false;
      }
    }
    DWORD mode = PIPE_READMODE_MESSAGE;
    SetNamedPipeHandleState(pipe_, &mode, nullptr, nullptr);
    event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event_ == nullptr) error = WindowsError("cannot make an event", GetLastError());
    return event_ != nullptr;
  }

  bool Write(const std::vector<std::uint8_t>& packet, std::string& error) {
    DWORD done = 0;
    if (!Transfer(false, const_cast<std::uint8_t*>(packet.data()),
                  static_cast<DWORD>(packet.size()), done) ||
        done != packet.size()) {
      error = WindowsError("cannot write to Wine's plug-and-play service", GetLastError());
      return false;
    }
    return true;
  }

  // One whole packet, however the pipe cuts it.
  bool Read(std::vector<std::uint8_t>& packet, std::string& error) {
    packet.assign(MaxFragment, 0);
    std::size_t have = 0;
    std::size_t want = HeaderSize;
    while (have < want) {
      DWORD done = 0;
      if (!Transfer(true, packet.data() + have, static_cast<DWORD>(packet.size() - have), done) ||
          done == 0) {
        error = WindowsError("no answer from Wine's plug-and-play service", GetLastError());
        return false;
      }
      have += done;
      if (have >= HeaderSize) want = Get16(packet, 8);
      if (want < HeaderSize || want > packet.size()) {
        error = "Wine's plug-and-play service answered with a malformed packet";
        return false;
      }
    }
    packet.resize(want);
    return true;
  }

 private:
  DWORD Remaining() const {
    const ULONGLONG now = GetTickCount64();
    return now >= deadline_ ? 0 : static_cast<DWORD>(deadline_ - now);
  }

  // A part of a message counts as read (ERROR_MORE_DATA): Read asks for the rest.
  bool Transfer(bool read, std::uint8_t* data, DWORD size, DWORD& done) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event_;
    ResetEvent(event_);
    const BOOL started = read ? ReadFile(pipe_, data, size, nullptr, &overlapped)
                              : WriteFile(pipe_, data, size, nullptr, &overlapped);
    if (!started && GetLastError() != ERROR_IO_PENDING && GetLastError() != ERROR_MORE_DATA)
      return false;
    if (WaitForSingleObject(event_, Remaining()) != WAIT_OBJECT_0) {
      CancelIo(pipe_);
      GetOverlappedResult(pipe_, &overlapped, &done, TRUE);
      SetLastError(WAIT_TIMEOUT);
      return false;
    }
    return GetOverlappedResult(pipe_, &overlapped, &done, FALSE) ||
           GetLastError() == ERROR_MORE_DATA;
  }

  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  HANDLE event_ = nullptr;
  ULONGLONG deadline_ = 0;
};

bool BindToService(ServiceConnection& service, std::string& error) {
  Packet bind(Bind, 1);
  bind.Put16(MaxFragment);
  bind.Put16(MaxFragment);
  bind.Put32(0);  // a new association group
  bind.Put8(1);   // one presentation context
  bind.Put8(0);
  bind.Put16(0);
  bind.Put16(0);  // its id
  bind.Put8(1);   // one transfer syntax
  bind.Put8(0);
  bind.PutGuid(PlugPlayInterface);
  bind.Put32(0);  // interface version 0.0
  bind.PutGuid(NdrTransferSyntax);
  bind.Put32(NdrVersion);
  std::vector<std::uint8_t> answer;
  if (!service.Write(bind.Done(), error) || !service.Read(answer, error)) return false;
  if (answer[2] != BindAck) {
    error = "Wine's plug-and-play service refused the binding (packet type " +
            std::to_string(answer[2]) + ")";
    return false;
  }
  // After the secondary address (a counted string) and padding: the results, the first of
  // which is 0 when the context was accepted.
  std::size_t at = 24 + 2 + Get16(answer, 24);
  at = (at + 3) & ~std::size_t{3};
  if (at + 6 > answer.size() || answer[at] < 1 || Get16(answer, at + 4) != 0) {
    error = "Wine's plug-and-play service does not offer its interface";
    return false;
  }
  return true;
}

}  // namespace

std::string WineVersion() {
  using VersionFunction = const char*(__cdecl*)();
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return {};
  // Through void*, the way a looked-up function is cast to its real type.
  const auto version = reinterpret_cast<VersionFunction>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")));
  return version != nullptr && version() != nullptr ? version() : "";
}

bool AnnounceWineInterfaceEvent(bool arrived, const std::string& interfacePath,
                                std::string& error) {
  // The notice as a driver's interface change gives it: DEV_BROADCAST_DEVICEINTERFACE_W with
  // the class and the path.
  const std::wstring name(interfacePath.begin(), interfacePath.end());
  const std::size_t nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
  std::vector<std::uint8_t> notice(nameOffset + (name.size() + 1) * sizeof(wchar_t), 0);
  DEV_BROADCAST_DEVICEINTERFACE_W header{};
  header.dbcc_size = static_cast<DWORD>(notice.size());
  header.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  header.dbcc_classguid = UsbPrinterInterface;
  std::memcpy(notice.data(), &header, nameOffset);
  std::memcpy(notice.data() + nameOffset, name.c_str(), name.size() * sizeof(wchar_t));

  ServiceConnection service;
  if (!service.Open(error) || !BindToService(service, error)) return false;

  Packet request(Request, 2);
  const std::uint32_t size = static_cast<std::uint32_t>(notice.size());
  request.Put32(((8 + size + 3) & ~3u) + 4);  // the arguments' length, as a hint
  request.Put16(0);                           // the context bound above
  request.Put16(SendEventOperation);
  request.Put32(arrived ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE);
  request.Put32(size);  // the array's count, then the array
  request.PutRaw(notice.data(), notice.size());
  request.Align4();
  request.Put32(size);
  std::vector<std::uint8_t> answer;
  if (!service.Write(request.Done(), error) || !service.Read(answer, error)) return false;
  if (answer[2] == Fault) {
    error = "Wine's plug-and-play service failed the call (status " +
            std::to_string(Get32(answer, 24)) + ")";
    return false;
  }
  if (answer[2] != Response) {
    error = "Wine's plug-and-play service answered with packet type " + std::to_string(answer[2]);
    return false;
  }
  return true;
}

}  // namespace kiv
