// Timed transfers with overlapped I/O on Windows: an event for the transfer, a wait within
// the limit, and on a time-out CancelIo and a wait for the end that is bounded too, so that a
// driver slow to end the cancel cannot hold the caller. Each transfer moves through a buffer
// of the port's own: a transfer that still has not ended after that wait marks the port lost
// (its handle is closed, later transfers fail), and its buffer and control record stay
// reserved until the system has ended it, while the caller's buffer is free when the call
// returns. The events (one per direction) are made with the handle rather than per transfer:
// under Wine each make and close is a round trip to the server, a fifth of a ReadClock.
#pragma once

#include <array>
#include <cstdint>

#include "port/machine_guard_windows.h"
#include "port/port_transfer.h"

namespace kiv {

inline constexpr int OverlappedHandleMax = 16;
// The most one transfer moves (a reply frame is 1298 bytes); a longer read takes this much
// of a message and leaves the rest queued.
inline constexpr std::uint32_t OverlappedTransferRoom = 2048;
// How long a cancelled transfer is given to end.
inline constexpr std::uint32_t CancelEndMilliseconds = 500;
// A pipe with no free instance (kiv-rtc-sim's machine serving another client) is opened again
// for this long before the port counts as in use: the machine may only not have seen our own
// last handle go yet.
inline constexpr std::uint32_t PipeBusyRetryMilliseconds = 200;
// usbprint.sys answers ERROR_NOT_READY while a port wakes from selective suspend; the open or
// transfer is tried again once after this long.
inline constexpr std::uint32_t NotReadyRetryMilliseconds = 100;

// The system calls behind the transfers; a test puts its own in (a cancel that never reaches
// the transfer, a port that answers ERROR_NOT_READY). None: the system's own.
struct OverlappedCalls {
  // CancelIo.
  int (*cancel)(void* file) = nullptr;
  // CreateFileA as Open calls it: a handle, or INVALID_HANDLE_VALUE with the error set.
  void* (*open)(const char* name) = nullptr;
  // ReadFile or WriteFile as a transfer is issued with its control record (an OVERLAPPED).
  int (*issue)(void* file, bool read, std::uint8_t* room, std::uint32_t size,
               void* control) = nullptr;
};

// The system's own calls, for a test's stand-in to call through.
OverlappedCalls SystemOverlappedCalls();

class OverlappedTransfer final : public PortTransfer {
 public:
  enum class NotReady { Fails, RetriedOnce };
  explicit OverlappedTransfer(OverlappedCalls calls = {}, NotReady notReady = NotReady::Fails);
  ~OverlappedTransfer() override;
  OverlappedTransfer(const OverlappedTransfer&) = delete;
  OverlappedTransfer& operator=(const OverlappedTransfer&) = delete;

  // CreateFileA on the data stream, under the machine's guard (-EBUSY when another program of
  // this project has it); a pipe is switched to message read mode, so that one read takes one
  // reply whole.
  int Open(int node, const char* dataStream) override;
  TransferOutcome Read(int handle, std::uint8_t* buffer, std::uint32_t wanted,
                       std::uint32_t milliseconds, std::uint32_t& total) override;
  TransferOutcome Write(int handle, const std::uint8_t* buffer, std::uint32_t wanted,
                        std::uint32_t milliseconds, std::uint32_t& total) override;
  void Close(int handle) override;

  // Transfers not yet ended by the system after their port was given up.
  int Unended();

  struct Channel {
    void* event = nullptr;
    alignas(8) unsigned char control[32]{};  // OVERLAPPED
    bool unended = false;                    // the system still refers to control and room
    std::array<std::uint8_t, OverlappedTransferRoom> room{};
  };

 private:
  struct Port {
    void* file = nullptr;  // HANDLE; nullptr when closed
    bool open = false;     // the slot is handed out
    HeldMachineGuard guard;
    Channel read, write;
  };
  Port* PortOf(int handle);
  TransferOutcome Move(Port& port, Channel& channel, bool read, std::uint8_t* buffer,
                       std::uint32_t wanted, std::uint32_t milliseconds, std::uint32_t& total);
  // Frees what transfers that have ended since held; a slot is reused only then.
  void Reap(Port& port);

  // One attempt of Move; notReady is set when the port answered ERROR_NOT_READY.
  TransferOutcome Attempt(Port& port, Channel& channel, bool read, std::uint32_t size,
                          std::uint32_t milliseconds, std::uint32_t& moved, bool& notReady);

  OverlappedCalls calls_;
  NotReady notReady_;
  std::array<Port, OverlappedHandleMax> ports_{};
};

// errno for a Win32 error of an open, as LastOpenError reports it.
int ErrnoOfOpenError(unsigned long error);

}  // namespace kiv
