#include <windows.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "simulator/pipe_server.h"
#include "simulator/request_splitter.h"

namespace kiv {

namespace {

// What the tool may queue before its writes stall: a short queue, as a USB endpoint's.
constexpr DWORD InboundBufferSize = 1024;
// One read takes one request message whole.
constexpr std::size_t PipeReadSize = 4096;

struct Operation {
  OVERLAPPED control{};
  HANDLE event = nullptr;
  bool pending = false;

  bool Make() {
    event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    return event != nullptr;
  }
  // ReadFile, WriteFile and ConnectNamedPipe reset the event themselves.
  void Arm() {
    std::memset(&control, 0, sizeof control);
    control.hEvent = event;
  }
  bool Ended() const { return pending && HasOverlappedIoCompleted(&control); }
  // Ends a pending operation on pipe and waits for it, so its buffer is free.
  void Abandon(HANDLE pipe) {
    if (!pending) return;
    CancelIoEx(pipe, &control);
    DWORD ignored = 0;
    GetOverlappedResult(pipe, &control, &ignored, TRUE);
    pending = false;
  }
  ~Operation() {
    if (event != nullptr) CloseHandle(event);
  }
};

}  // namespace

struct PipeServer::Machine {
  MachineService* service;
  UnplugHook onUnplug;
  std::string name;
  HANDLE active = nullptr;  // the instance the tool is connected to
  HANDLE spare = nullptr;   // the instance that listens
  Operation connect, read, write;
  std::array<std::uint8_t, PipeReadSize> inbound{};
  std::array<std::uint8_t, ReplyFrameMax> outbound{};
  DWORD outboundSize = 0;
  bool connected = false;  // the spare's client came while it was made to listen

  HANDLE MakeInstance(bool first) const {
    const std::string path = PipePrefix + name;
    return CreateNamedPipeA(
        path.c_str(),
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 2, 0,
        InboundBufferSize, 0, nullptr);
  }

  // The spare listens; a client that came before the call is there at once.
  bool Listen() {
    connect.Arm();
    connected = false;
    connect.pending = false;
    if (ConnectNamedPipe(spare, &connect.control)) {
      connected = true;
      return true;
    }
    const DWORD error = GetLastError();
    connect.pending = error == ERROR_IO_PENDING;
    connected = error == ERROR_PIPE_CONNECTED;
    return connect.pending || connected;
  }

  bool ClientGone() const {
    DWORD available = 0;
    return !PeekNamedPipe(active, nullptr, 0, nullptr, &available, nullptr);
  }

  void DropActive(const Instant& now) {
    if (active == nullptr) return;
    read.Abandon(active);
    write.Abandon(active);
    DisconnectNamedPipe(active);
    CloseHandle(active);
    active = nullptr;
    service->Disconnected(now);
  }

  void Close() {
    read.Abandon(active);
    write.Abandon(active);
    connect.Abandon(spare);
    for (HANDLE* pipe : {&active, &spare}) {
      if (*pipe != nullptr) CloseHandle(*pipe);
      *pipe = nullptr;
    }
  }

  // The spare has a client: it becomes the active instance, unless the active one still
  // has its own; then the newcomer is let go.
  void Accept(const Instant& now) {
    if (active != nullptr && !ClientGone()) {
      DisconnectNamedPipe(spare);
      service->RefusedBusy(now);
      Listen();
      return;
    }
    DropActive(now);
    active = spare;
    spare = MakeInstance(false);
    service->Connected(now);
    if (spare != nullptr && spare != INVALID_HANDLE_VALUE) {
      Listen();
    } else {
      spare = nullptr;
    }
  }

  // One read; true when it ended at once (its bytes are in the service).
  void StartRead(SimTimeSource& time) {
    read.Arm();
    if (ReadFile(active, inbound.data(), static_cast<DWORD>(inbound.size()), nullptr,
                 &read.control) ||
        GetLastError() == ERROR_IO_PENDING || GetLastError() == ERROR_MORE_DATA) {
      read.pending = true;
      return;
    }
    DropActive(time.Now());
  }

  void FinishRead(SimTimeSource& time) {
    DWORD count = 0;
    const BOOL done = GetOverlappedResult(active, &read.control, &count, FALSE);
    read.pending = false;
    const Instant now = time.Now();
    if (!done && GetLastError() != ERROR_MORE_DATA) {
      DropActive(now);
      return;
    }
    service->Receive({inbound.data(), count}, now);
  }

  void SendDue(const Instant& now) {
    ReplyQueue& replies = service->Replies();
    std::span<const std::uint8_t> transfer;
    while (active != nullptr && !write.pending &&
           replies.NextTransfer(now.steadyMicros, transfer)) {
      outboundSize = static_cast<DWORD>(transfer.size());
      std::copy(transfer.begin(), transfer.end(), outbound.begin());
      write.Arm();
      if (WriteFile(active, outbound.data(), outboundSize, nullptr, &write.control)) {
        DWORD count = 0;
        GetOverlappedResult(active, &write.control, &count, TRUE);
        replies.Sent(count);
        continue;
      }
      if (GetLastError() == ERROR_IO_PENDING) {
        write.pending = true;
        return;
      }
      DropActive(now);
    }
  }

  void FinishWrite(const Instant& now) {
    DWORD count = 0;
    const BOOL done = GetOverlappedResult(active, &write.control, &count, FALSE);
    write.pending = false;
    if (!done) {
      DropActive(now);
      return;
    }
    service->Replies().Sent(count);
  }
};

PipeServer::PipeServer(SimTimeSource& time, TraceLog& trace) : time_(time), trace_(trace) {}

PipeServer::~PipeServer() {
  for (auto& machine : machines_) machine->Close();
  if (stop_ != nullptr) CloseHandle(stop_);
}

bool PipeServer::Init(const std::string& stopName, std::string& error) {
  stop_ = CreateEventA(nullptr, TRUE, FALSE, stopName.c_str());
  if (stop_ == nullptr)
    error = "cannot make an event (Windows error " + std::to_string(GetLastError()) + ")";
  return stop_ != nullptr;
}

void PipeServer::RequestStop() {
  if (stop_ != nullptr) SetEvent(stop_);
}

bool PipeServer::Add(MachineService& service, const std::string& pipeName, UnplugHook onUnplug,
                     std::string& error) {
  auto machine = std::make_unique<Machine>();
  machine->service = &service;
  machine->onUnplug = std::move(onUnplug);
  machine->name = pipeName;
  if (!machine->connect.Make() || !machine->read.Make() || !machine->write.Make()) {
    error = "cannot make an event (Windows error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  machine->spare = machine->MakeInstance(true);
  if (machine->spare == INVALID_HANDLE_VALUE) {
    error = "cannot make pipe " + std::string(PipePrefix) + pipeName + " (Windows error " +
            std::to_string(GetLastError()) + ")";
    machine->spare = nullptr;
    return false;
  }
  if (!machine->Listen()) {
    error = "cannot listen on pipe " + std::string(PipePrefix) + pipeName + " (Windows error " +
            std::to_string(GetLastError()) + ")";
    return false;
  }
  machines_.push_back(std::move(machine));
  return true;
}

void PipeServer::Unplug(Machine& machine, const Instant& now) {
  machine.Close();
  machine.service->MarkUnplugged(now);
  if (machine.onUnplug) machine.onUnplug(*machine.service);
}

int PipeServer::Run() {
  std::vector<HANDLE> waits;
  while (true) {
    Instant now = time_.Now();
    std::int64_t deadline = NoDeadline;
    waits.assign(1, stop_);
    for (auto& slot : machines_) {
      Machine& machine = *slot;
      MachineService& service = *machine.service;
      if (service.Unplugged()) continue;
      if (service.UnplugDue(now.steadyMicros)) {
        Unplug(machine, now);
        continue;
      }
      machine.SendDue(now);
      if (machine.active != nullptr && !machine.read.pending && service.WantsRead())
        machine.StartRead(time_);
      deadline = std::min(deadline, service.UnplugAt());
      if (machine.active != nullptr && !machine.write.pending)
        deadline = std::min(deadline, service.Replies().FrontDue());
      if (machine.connect.pending) waits.push_back(machine.connect.event);
      if (machine.connected) deadline = now.steadyMicros;  // taken after a wait of 0
      if (machine.read.pending) waits.push_back(machine.read.event);
      if (machine.write.pending) waits.push_back(machine.write.event);
    }

    // The replies went out first; the trace lines of their requests follow before the wait.
    trace_.Flush();
    DWORD timeout = INFINITE;
    if (deadline != NoDeadline) {
      const std::int64_t wait = deadline - now.steadyMicros;
      // Rounded up, so a wake-up never comes before what it waits for.
      timeout =
          wait <= 0 ? 0 : static_cast<DWORD>(std::min<std::int64_t>((wait + 999) / 1000, 60000));
    }
    const DWORD woke =
        WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE, timeout);
    if (woke == WAIT_FAILED) return 1;
    if (WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0) return 0;

    for (auto& slot : machines_) {
      Machine& machine = *slot;
      if (machine.service->Unplugged()) continue;
      if (machine.spare != nullptr &&
          WaitForSingleObject(machine.connect.event, 0) == WAIT_OBJECT_0) {
        machine.connect.pending = false;
        ResetEvent(machine.connect.event);
        machine.Accept(time_.Now());
      }
      if (machine.read.pending && HasOverlappedIoCompleted(&machine.read.control))
        machine.FinishRead(time_);
      if (machine.write.pending && HasOverlappedIoCompleted(&machine.write.control))
        machine.FinishWrite(time_.Now());
    }
  }
}

}  // namespace kiv
