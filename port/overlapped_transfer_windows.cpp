#include <windows.h>

#include <cerrno>

#include "port/overlapped_transfer.h"

namespace kiv {

namespace {

enum class Direction { Read, Write };

// One transfer with the port's event of its direction; ReadFile and WriteFile reset it.
// A read that is cancelled may still have completed with bytes before the cancel reached
// it: those are the reply, and are kept.
TransferOutcome Transfer(HANDLE file, HANDLE event, Direction direction, void* buffer,
                         std::uint32_t wanted, std::uint32_t milliseconds, std::uint32_t& total) {
  OVERLAPPED control{};
  control.hEvent = event;
  DWORD moved = 0;
  const BOOL issued = direction == Direction::Read
                          ? ReadFile(file, buffer, wanted, nullptr, &control)
                          : WriteFile(file, buffer, wanted, nullptr, &control);
  const DWORD error = issued ? ERROR_SUCCESS : GetLastError();
  TransferOutcome outcome = TransferOutcome::Failed;
  if (issued || error == ERROR_IO_PENDING || error == ERROR_IO_INCOMPLETE) {
    const bool inTime = issued || WaitForSingleObject(event, milliseconds) == WAIT_OBJECT_0;
    if (!inTime) CancelIo(file);
    // Waits for the end, cancelled or not: nothing refers to buffer or control after this.
    const BOOL succeeded = GetOverlappedResult(file, &control, &moved, TRUE);
    // A message longer than the buffer fills it; the rest stays queued for the next read.
    const bool done = succeeded || GetLastError() == ERROR_MORE_DATA;
    if (done && (inTime || moved > 0))
      outcome = TransferOutcome::Done;
    else if (!inTime)
      outcome = TransferOutcome::TimedOut;
  } else if (error == ERROR_MORE_DATA) {
    // Completed at once with a part of a longer message.
    GetOverlappedResult(file, &control, &moved, TRUE);
    outcome = TransferOutcome::Done;
  }
  total = outcome == TransferOutcome::Done ? static_cast<std::uint32_t>(moved) : 0;
  return outcome;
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
      return EIO;
  }
}

OverlappedTransfer::~OverlappedTransfer() {
  for (int handle = 0; handle < OverlappedHandleMax; ++handle) Close(handle);
}

const OverlappedTransfer::Port* OverlappedTransfer::PortOf(int handle) const {
  if (handle < 0 || handle >= OverlappedHandleMax) return nullptr;
  const Port& port = ports_[static_cast<std::size_t>(handle)];
  return port.file == nullptr ? nullptr : &port;
}

int OverlappedTransfer::Open(int, const char* dataStream) {
  int slot = 0;
  while (slot < OverlappedHandleMax && ports_[static_cast<std::size_t>(slot)].file != nullptr)
    ++slot;
  if (slot == OverlappedHandleMax) return -EMFILE;
  HANDLE file = CreateFileA(
      dataStream, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OVERLAPPED | FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL,
      nullptr);
  if (file == INVALID_HANDLE_VALUE) return -ErrnoOfOpenError(GetLastError());
  if (GetFileType(file) == FILE_TYPE_PIPE) {
    // Byte mode would merge two queued replies into one read.
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!SetNamedPipeHandleState(file, &mode, nullptr, nullptr)) {
      const DWORD error = GetLastError();
      CloseHandle(file);
      return -ErrnoOfOpenError(error);
    }
  }
  // One event per direction, made with the handle: each transfer has its own while it runs,
  // and no transfer outlives its call.
  Port& port = ports_[static_cast<std::size_t>(slot)];
  port.readEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  port.writeEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  port.file = file;
  if (port.readEvent == nullptr || port.writeEvent == nullptr) {
    Close(slot);
    return -ENOMEM;
  }
  return slot;
}

TransferOutcome OverlappedTransfer::Read(int handle, std::uint8_t* buffer, std::uint32_t wanted,
                                         std::uint32_t milliseconds, std::uint32_t& total) {
  const Port* port = PortOf(handle);
  if (port == nullptr) return TransferOutcome::Failed;
  return Transfer(port->file, port->readEvent, Direction::Read, buffer, wanted, milliseconds,
                  total);
}

TransferOutcome OverlappedTransfer::Write(int handle, const std::uint8_t* buffer,
                                          std::uint32_t wanted, std::uint32_t milliseconds,
                                          std::uint32_t& total) {
  const Port* port = PortOf(handle);
  if (port == nullptr) return TransferOutcome::Failed;
  return Transfer(port->file, port->writeEvent, Direction::Write, const_cast<std::uint8_t*>(buffer),
                  wanted, milliseconds, total);
}

void OverlappedTransfer::Close(int handle) {
  if (handle < 0 || handle >= OverlappedHandleMax) return;
  Port& port = ports_[static_cast<std::size_t>(handle)];
  for (void** object : {&port.file, &port.readEvent, &port.writeEvent}) {
    if (*object != nullptr) CloseHandle(*object);
    *object = nullptr;
  }
}

}  // namespace kiv
