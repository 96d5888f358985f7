#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include "simulator/pipe_server.h"
#include "simulator/sim_program.h"

namespace kiv {

namespace {

// What the tool may queue before its writes stall: a short queue, as a USB endpoint's.
constexpr DWORD InboundBufferSize = 1024;
// One read takes one request message whole.
constexpr std::size_t PipeReadSize = 4096;
// One instance, as a port that one program opens at a time; open-twice makes a second.
constexpr int InstanceMax = 2;

}  // namespace

// Each instance has a thread of its own that waits in plain blocking calls, as cheap as a
// pipe round trip gets under Wine (overlapped waits cost the server a third more). The
// machine's state is shared under the server's lock. DisconnectNamedPipe from the main
// thread ends a blocked read or write; a client of our own ends a blocked connect.
struct PipeServer::Machine {
  MachineService* service;
  UnplugHook onUnplug;
  PlugHook onPlug;
  std::string path;
  std::mutex* lock;
  SimTimeSource* time;
  TraceLog* trace;
  HANDLE due = nullptr;   // set when the main thread should look at the unplug fault
  HANDLE gone = nullptr;  // set when the machine is unplugged or the run ends
  std::array<HANDLE, InstanceMax> pipes{};
  std::array<std::thread, InstanceMax> threads;
  std::array<std::atomic<bool>, InstanceMax> ended{};
  HANDLE holder = nullptr;                   // the instance whose client the machine serves
  std::array<HANDLE, InstanceMax> heldBy{};  // held-open: our own clients on every instance

  bool Going() const { return WaitForSingleObject(gone, 0) == WAIT_OBJECT_0; }

  bool Has(FaultKind fault) const { return service->Machine().Settings().faults.Has(fault); }

  // deny-open: a pipe that only takes data, so that a port opened for reading and writing is
  // refused with access denied (Wine keeps no security descriptor of a pipe; Windows and Wine
  // both refuse this).
  DWORD Access() const {
    return Has(FaultKind::DenyOpen) ? PIPE_ACCESS_INBOUND : PIPE_ACCESS_DUPLEX;
  }
  DWORD ClientAccess() const {
    return Has(FaultKind::DenyOpen) ? GENERIC_WRITE : GENERIC_READ | GENERIC_WRITE;
  }

  // While its one instance serves a client, a second open finds none free: ERROR_PIPE_BUSY,
  // which the tool reads as a port in use. open-twice: a second instance takes it, and the
  // machine lets it go at once (Take), as a driver that lets two opens through.
  int Instances() const { return Has(FaultKind::OpenTwice) ? 2 : 1; }

  bool MakeInstances(std::string& error) {
    // gone-at-open: the interface stays listed, but nothing is behind it.
    if (Has(FaultKind::GoneAtOpen)) return true;
    for (int k = 0; k < Instances(); ++k) {
      pipes[k] = CreateNamedPipeA(
          path.c_str(), Access() | (k == 0 ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
          PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
          Instances(), 0, InboundBufferSize, 0, nullptr);
      if (pipes[k] == INVALID_HANDLE_VALUE) {
        pipes[k] = nullptr;
        error =
            "cannot make pipe " + path + " (Windows error " + std::to_string(GetLastError()) + ")";
        return false;
      }
    }
    return true;
  }

  // A newcomer while another client is still there is let go: the port is in use.
  bool Take(HANDLE pipe) {
    std::lock_guard guard(*lock);
    const Instant now = time->Now();
    DWORD available = 0;
    if (holder != nullptr && holder != pipe &&
        PeekNamedPipe(holder, nullptr, 0, nullptr, &available, nullptr)) {
      service->RefusedBusy(now);
      return false;
    }
    holder = pipe;
    service->Connected(now);
    return true;
  }

  void Release(HANDLE pipe) {
    std::lock_guard guard(*lock);
    if (holder != pipe) return;
    holder = nullptr;
    service->Disconnected(time->Now());
  }

  // Sends what is due now, waiting out a reply's delay; false when the client went.
  bool SendDue(HANDLE pipe, std::array<std::uint8_t, ReplyFrameMax>& outbound) {
    for (;;) {
      std::size_t size = 0;
      {
        std::lock_guard guard(*lock);
        if (holder != pipe) return false;
        ReplyQueue& replies = service->Replies();
        const Instant now = time->Now();
        std::span<const std::uint8_t> transfer;
        if (!replies.NextTransfer(now.steadyMicros, transfer)) {
          const std::int64_t dueAt = replies.FrontDue();
          trace->Flush();
          if (dueAt == NoDeadline) return true;
          const std::int64_t wait = (dueAt - now.steadyMicros + 999) / 1000;
          lock->unlock();
          const bool going =
              WaitForSingleObject(gone, static_cast<DWORD>(std::max<std::int64_t>(wait, 0))) ==
              WAIT_OBJECT_0;
          lock->lock();
          if (going) return false;
          continue;
        }
        size = transfer.size();
        std::copy(transfer.begin(), transfer.end(), outbound.begin());
      }
      DWORD sent = 0;
      // Ends once the tool has read it: the pipe has no outbound buffer.
      if (!WriteFile(pipe, outbound.data(), static_cast<DWORD>(size), &sent, nullptr)) return false;
      std::lock_guard guard(*lock);
      service->Replies().Sent(sent, time->Now().steadyMicros);
    }
  }

  void Serve(HANDLE pipe) {
    std::array<std::uint8_t, PipeReadSize> inbound{};
    std::array<std::uint8_t, ReplyFrameMax> outbound{};
    // Replies left by the last client go out first, as a machine's wait in its endpoint for
    // the next read, before any request of this one.
    if (!SendDue(pipe, outbound)) return;
    while (!Going()) {
      bool wantsRead = false;
      {
        std::lock_guard guard(*lock);
        wantsRead = service->WantsRead();
      }
      if (!wantsRead) {
        // A machine that stopped reading only waits to go.
        WaitForSingleObject(gone, INFINITE);
        return;
      }
      DWORD got = 0;
      if (!ReadFile(pipe, inbound.data(), static_cast<DWORD>(inbound.size()), &got, nullptr) &&
          GetLastError() != ERROR_MORE_DATA)
        return;
      {
        std::lock_guard guard(*lock);
        const Instant now = time->Now();
        service->Receive({inbound.data(), got}, now);
        // A request that asks for the unplug: the main thread takes the machine away.
        if (service->UnplugDue(now.steadyMicros)) SetEvent(due);
      }
      if (!SendDue(pipe, outbound)) return;
    }
  }

  void InstanceLoop(HANDLE pipe) {
    while (!Going()) {
      const bool connected =
          ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
      if (Going()) break;
      if (connected && Take(pipe)) {
        Serve(pipe);
        Release(pipe);
      }
      DisconnectNamedPipe(pipe);
    }
  }

  void Start() {
    ResetEvent(gone);
    if (Has(FaultKind::GoneAtOpen)) return;
    if (Has(FaultKind::HeldOpen)) {
      // Another program holds the port: every instance has a client, and none is served.
      for (int k = 0; k < Instances(); ++k)
        heldBy[k] =
            CreateFileA(path.c_str(), ClientAccess(), 0, nullptr, OPEN_EXISTING, 0, nullptr);
      return;
    }
    for (int k = 0; k < Instances(); ++k) {
      ended[k] = false;
      threads[k] = std::thread([this, k] {
        InstanceLoop(pipes[k]);
        ended[k] = true;
      });
    }
  }

  // Ends both threads and closes the pipe.
  void Close() {
    if (gone != nullptr) SetEvent(gone);
    for (HANDLE& client : heldBy) {
      if (client != nullptr && client != INVALID_HANDLE_VALUE) CloseHandle(client);
      client = nullptr;
    }
    for (int k = 0; k < InstanceMax; ++k) {
      if (!threads[k].joinable()) continue;
      // A thread in ReadFile or WriteFile ends with the disconnect; one in ConnectNamedPipe
      // when a client comes, so one comes until it has gone.
      while (!ended[k]) {
        DisconnectNamedPipe(pipes[k]);
        HANDLE client =
            CreateFileA(path.c_str(), ClientAccess(), 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
        Sleep(1);
      }
      threads[k].join();
    }
    for (HANDLE& pipe : pipes) {
      if (pipe != nullptr) CloseHandle(pipe);
      pipe = nullptr;
    }
  }

  ~Machine() {
    Close();
    for (HANDLE event : {due, gone})
      if (event != nullptr) CloseHandle(event);
  }
};

PipeServer::PipeServer(SimTimeSource& time, TraceLog& trace) : time_(time), trace_(trace) {}

PipeServer::~PipeServer() {
  machines_.clear();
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
                     PlugHook onPlug, std::string& error) {
  auto machine = std::make_unique<Machine>();
  machine->service = &service;
  machine->onUnplug = std::move(onUnplug);
  machine->onPlug = std::move(onPlug);
  machine->path = PipePrefix + pipeName;
  machine->lock = &lock_;
  machine->time = &time_;
  machine->trace = &trace_;
  machine->due = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  machine->gone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (machine->due == nullptr || machine->gone == nullptr) {
    error = "cannot make an event (Windows error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  if (!machine->MakeInstances(error)) return false;
  machines_.push_back(std::move(machine));
  return true;
}

void PipeServer::Unplug(Machine& machine, const Instant& now) {
  machine.Close();
  std::lock_guard guard(lock_);
  machine.service->MarkUnplugged(now);
  if (machine.onUnplug) machine.onUnplug(*machine.service);
}

void PipeServer::Plug(Machine& machine, const Instant& now) {
  std::string error;
  if (!machine.MakeInstances(error)) {
    std::fprintf(stderr, "%s: machine %d stays unplugged: %s\n", SimProgramName,
                 machine.service->Number(), error.c_str());
    machine.Close();
    std::lock_guard guard(lock_);
    machine.service->GiveUpPlugging();
    return;
  }
  {
    std::lock_guard guard(lock_);
    machine.service->MarkPlugged(now);
  }
  machine.Start();
  if (machine.onPlug && !machine.onPlug(*machine.service)) {
    machine.Close();
    std::lock_guard guard(lock_);
    machine.service->MarkUnplugged(now);
    machine.service->GiveUpPlugging();
  }
}

int PipeServer::Run() {
  // The services start before the threads that feed them; a machine that comes later has
  // no pipe until then.
  for (auto& machine : machines_) {
    if (machine->service->Unplugged())
      machine->Close();
    else
      machine->Start();
  }
  std::vector<HANDLE> waits;
  int result = 0;
  while (true) {
    std::int64_t deadline = NoDeadline;
    waits.assign(1, stop_);
    {
      std::unique_lock guard(lock_);
      const Instant now = time_.Now();
      for (auto& machine : machines_) {
        MachineService& service = *machine->service;
        // A machine that just came or went is counted at once: its next timer is due later.
        const bool plug = service.PlugDue(now.steadyMicros);
        if (plug || service.UnplugDue(now.steadyMicros)) {
          guard.unlock();
          if (plug)
            Plug(*machine, now);
          else
            Unplug(*machine, now);
          guard.lock();
        }
        if (service.Unplugged()) {
          deadline = std::min(deadline, service.PlugAt());
          continue;
        }
        deadline = std::min(deadline, service.UnplugAt());
        waits.push_back(machine->due);
      }
      trace_.Flush();
      if (deadline != NoDeadline && deadline <= now.steadyMicros) continue;
      deadline = deadline == NoDeadline ? deadline : deadline - now.steadyMicros;
    }
    const DWORD timeout =
        deadline == NoDeadline
            ? INFINITE
            : static_cast<DWORD>(std::min<std::int64_t>((deadline + 999) / 1000, 60000));
    const DWORD woke =
        WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE, timeout);
    if (woke == WAIT_FAILED) result = 1;
    if (woke == WAIT_OBJECT_0 || woke == WAIT_FAILED) break;
  }
  for (auto& machine : machines_) machine->Close();
  std::lock_guard guard(lock_);
  trace_.Flush();
  return result;
}

}  // namespace kiv
