#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "port/open_failure.h"
#include "port/overlapped_transfer.h"

namespace kiv {

namespace {

static_assert(sizeof(OVERLAPPED) <= sizeof(OverlappedTransfer::Channel::control));

OVERLAPPED& ControlOf(OverlappedTransfer::Channel& channel) {
  return *reinterpret_cast<OVERLAPPED*>(channel.control);
}

int CallCancelIo(void* file) {
  return CancelIo(file);
}

void* CallCreateFile(const char* name) {
  return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING,
                     FILE_FLAG_OVERLAPPED | FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

int CallReadOrWrite(void* file, bool read, std::uint8_t* room, std::uint32_t size, void* control) {
  auto* overlapped = static_cast<OVERLAPPED*>(control);
  return read ? ReadFile(file, room, size, nullptr, overlapped)
              : WriteFile(file, room, size, nullptr, overlapped);
}

}  // namespace

OverlappedCalls SystemOverlappedCalls() {
  return {CallCancelIo, CallCreateFile, CallReadOrWrite};
}

namespace {

OverlappedCalls WithSystemCalls(OverlappedCalls calls) {
  if (calls.cancel == nullptr) calls.cancel = CallCancelIo;
  if (calls.open == nullptr) calls.open = CallCreateFile;
  if (calls.issue == nullptr) calls.issue = CallReadOrWrite;
  return calls;
}

using ResultWithin = BOOL(WINAPI*)(HANDLE, OVERLAPPED*, DWORD*, DWORD, BOOL);

// GetOverlappedResultEx where kernel32 has it (Windows 8 and later), looked up once.
ResultWithin GetOverlappedResultExCall() {
  static const ResultWithin call = reinterpret_cast<ResultWithin>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetOverlappedResultEx")));
  return call;
}

enum class End { Ended, Unended };

// Waits at most milliseconds for a cancelled transfer to end; succeeded as
// GetOverlappedResult gives it.
End AwaitEnd(HANDLE file, HANDLE event, OVERLAPPED& control, DWORD& moved, BOOL& succeeded,
             DWORD milliseconds) {
  if (const ResultWithin within = GetOverlappedResultExCall()) {
    succeeded = within(file, &control, &moved, milliseconds, FALSE);
    const DWORD error = succeeded ? ERROR_SUCCESS : GetLastError();
    return succeeded || (error != WAIT_TIMEOUT && error != ERROR_IO_INCOMPLETE) ? End::Ended
                                                                                : End::Unended;
  }
  if (WaitForSingleObject(event, milliseconds) != WAIT_OBJECT_0) return End::Unended;
  succeeded = GetOverlappedResult(file, &control, &moved, FALSE);
  return End::Ended;
}

}  // namespace

int ErrnoOfOpenError(unsigned long error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
      return EACCES;
    case ERROR_PIPE_BUSY:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return EBUSY;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEV_NOT_EXIST:
      return ENODEV;
    default:
      return WindowsOpenErrorBase + static_cast<int>(error);
  }
}

OverlappedTransfer::OverlappedTransfer(OverlappedCalls calls, NotReady notReady)
    : calls_(WithSystemCalls(calls)), notReady_(notReady) {}

OverlappedTransfer::~OverlappedTransfer() {
  for (int handle = 0; handle < OverlappedHandleMax; ++handle) Close(handle);
  // The process may go on: what the system still refers to is kept until it has ended.
  for (Port& port : ports_)
    for (Channel* channel : {&port.read, &port.write})
      if (channel->unended && channel->event != nullptr)
        WaitForSingleObject(channel->event, CancelEndMilliseconds);
}

OverlappedTransfer::Port* OverlappedTransfer::PortOf(int handle) {
  if (handle < 0 || handle >= OverlappedHandleMax) return nullptr;
  Port& port = ports_[static_cast<std::size_t>(handle)];
  return port.file == nullptr ? nullptr : &port;
}

void OverlappedTransfer::Reap(Port& port) {
  for (Channel* channel : {&port.read, &port.write}) {
    if (channel->unended && HasOverlappedIoCompleted(&ControlOf(*channel)))
      channel->unended = false;
    if (!port.open && !channel->unended && channel->event != nullptr) {
      CloseHandle(channel->event);
      channel->event = nullptr;
    }
  }
}

int OverlappedTransfer::Unended() {
  int unended = 0;
  for (Port& port : ports_) {
    Reap(port);
    unended += port.read.unended + port.write.unended;
  }
  return unended;
}

int OverlappedTransfer::Open(int, const char* dataStream) {
  int slot = 0;
  for (; slot < OverlappedHandleMax; ++slot) {
    Port& port = ports_[static_cast<std::size_t>(slot)];
    Reap(port);
    if (!port.open && !port.read.unended && !port.write.unended) break;
  }
  if (slot == OverlappedHandleMax) return -EMFILE;
  Port& port = ports_[static_cast<std::size_t>(slot)];
  // The guard names the machine by its interface path: the data stream's name without the
  // stream.
  const std::string_view stream(dataStream);
  if (!port.guard.Take(stream.substr(0, stream.rfind('\\')))) return -EBUSY;
  HANDLE file = calls_.open(dataStream);
  if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_NOT_READY &&
      notReady_ == NotReady::RetriedOnce) {
    Sleep(NotReadyRetryMilliseconds);
    file = calls_.open(dataStream);
  }
  // A pipe whose one instance is taken: asked again for a moment before it is in use.
  for (const ULONGLONG until = GetTickCount64() + PipeBusyRetryMilliseconds;
       file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY &&
       GetTickCount64() < until;) {
    Sleep(1);
    file = calls_.open(dataStream);
  }
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    port.guard.Let();
    return -ErrnoOfOpenError(error);
  }
  if (GetFileType(file) == FILE_TYPE_PIPE) {
    // Byte mode would merge two queued replies into one read.
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!SetNamedPipeHandleState(file, &mode, nullptr, nullptr)) {
      const DWORD error = GetLastError();
      CloseHandle(file);
      port.guard.Let();
      return -ErrnoOfOpenError(error);
    }
  }
  // One event per direction, made with the handle: each transfer has its own while it runs,
  // and no transfer outlives its call.
  port.open = true;
  port.file = file;
  for (Channel* channel : {&port.read, &port.write}) {
    channel->event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    if (channel->event == nullptr) {
      Close(slot);
      return -ENOMEM;
    }
  }
  return slot;
}

// One transfer through the channel's own buffer. A read that is cancelled may still have
// completed with bytes before the cancel reached it: those are the reply, and are kept.
TransferOutcome OverlappedTransfer::Move(Port& port, Channel& channel, bool read,
                                         std::uint8_t* buffer, std::uint32_t wanted,
                                         std::uint32_t milliseconds, std::uint32_t& total) {
  total = 0;
  if (channel.unended) return TransferOutcome::Failed;
  const DWORD size = wanted < OverlappedTransferRoom ? wanted : OverlappedTransferRoom;
  if (!read) std::memcpy(channel.room.data(), buffer, size);
  std::uint32_t moved = 0;
  bool notReady = false;
  TransferOutcome outcome = Attempt(port, channel, read, size, milliseconds, moved, notReady);
  if (notReady && notReady_ == NotReady::RetriedOnce) {
    Sleep(NotReadyRetryMilliseconds);
    outcome = Attempt(port, channel, read, size, milliseconds, moved, notReady);
  }
  if (outcome != TransferOutcome::Done) return outcome;
  total = moved;
  if (read) std::memcpy(buffer, channel.room.data(), total);
  return outcome;
}

TransferOutcome OverlappedTransfer::Attempt(Port& port, Channel& channel, bool read,
                                            std::uint32_t size, std::uint32_t milliseconds,
                                            std::uint32_t& total, bool& notReady) {
  notReady = false;
  HANDLE file = port.file;
  HANDLE event = channel.event;
  OVERLAPPED& control = ControlOf(channel);
  control = OVERLAPPED{};
  control.hEvent = event;
  DWORD moved = 0;
  const BOOL issued = calls_.issue(file, read, channel.room.data(), size, &control);
  const DWORD error = issued ? ERROR_SUCCESS : GetLastError();
  TransferOutcome outcome = TransferOutcome::Failed;
  if (issued || error == ERROR_IO_PENDING || error == ERROR_IO_INCOMPLETE) {
    const bool inTime = issued || WaitForSingleObject(event, milliseconds) == WAIT_OBJECT_0;
    BOOL succeeded = FALSE;
    if (inTime) {
      succeeded = GetOverlappedResult(file, &control, &moved, TRUE);
    } else {
      calls_.cancel(file);
      if (AwaitEnd(file, event, control, moved, succeeded, CancelEndMilliseconds) == End::Unended) {
        // The port is given up; the system keeps control and room until it ends the transfer.
        channel.unended = true;
        CloseHandle(file);
        port.file = nullptr;
        return TransferOutcome::TimedOut;
      }
    }
    const DWORD ended = succeeded ? ERROR_SUCCESS : GetLastError();
    // A message longer than the buffer fills it; the rest stays queued for the next read.
    const bool done = succeeded || ended == ERROR_MORE_DATA;
    if (done && (inTime || moved > 0))
      outcome = TransferOutcome::Done;
    else if (!inTime)
      outcome = TransferOutcome::TimedOut;
    else
      notReady = ended == ERROR_NOT_READY;
  } else if (error == ERROR_MORE_DATA) {
    // Completed at once with a part of a longer message.
    GetOverlappedResult(file, &control, &moved, TRUE);
    outcome = TransferOutcome::Done;
  } else {
    notReady = error == ERROR_NOT_READY;
  }
  total = static_cast<std::uint32_t>(moved);
  return outcome;
}

TransferOutcome OverlappedTransfer::Read(int handle, std::uint8_t* buffer, std::uint32_t wanted,
                                         std::uint32_t milliseconds, std::uint32_t& total) {
  Port* port = PortOf(handle);
  if (port == nullptr) return TransferOutcome::Failed;
  return Move(*port, port->read, true, buffer, wanted, milliseconds, total);
}

TransferOutcome OverlappedTransfer::Write(int handle, const std::uint8_t* buffer,
                                          std::uint32_t wanted, std::uint32_t milliseconds,
                                          std::uint32_t& total) {
  Port* port = PortOf(handle);
  if (port == nullptr) return TransferOutcome::Failed;
  return Move(*port, port->write, false, const_cast<std::uint8_t*>(buffer), wanted, milliseconds,
              total);
}

void OverlappedTransfer::Close(int handle) {
  if (handle < 0 || handle >= OverlappedHandleMax) return;
  Port& port = ports_[static_cast<std::size_t>(handle)];
  if (port.file != nullptr) CloseHandle(port.file);
  port.file = nullptr;
  if (port.open) port.guard.Let();
  port.open = false;
  Reap(port);
}

}  // namespace kiv
