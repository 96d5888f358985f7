// Windows: every machine of the run behind a message-mode named pipe \\.\pipe\<name>. One
// read takes one request message; a reply is one message, and with no outbound buffer each
// write ends only once the tool has read it, so a machine never has two replies in the pipe.
// Each pipe has one instance, as usblp lets one program open a port: while it serves a client
// a second open fails with ERROR_PIPE_BUSY (a port in use), and a tool that closes and opens
// again at once is taken as soon as the instance listens again (the tool's port layer asks
// again for a moment). The fault open-twice adds a second instance whose client is let go at
// once. The main thread keeps the unplug and plug timers; an unplugged machine's pipe is gone
// until it is plugged in again.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "simulator/machine_service.h"
#include "simulator/time_source.h"
#include "simulator/trace_log.h"

namespace kiv {

inline constexpr char PipePrefix[] = "\\\\.\\pipe\\";

class PipeServer {
 public:
  using UnplugHook = std::function<void(MachineService&)>;
  // Runs once the machine's pipe is there again; false (with the reason said) when the
  // machine cannot be announced, which leaves it unplugged.
  using PlugHook = std::function<bool(MachineService&)>;

  PipeServer(SimTimeSource& time, TraceLog& trace);
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;
  ~PipeServer();

  // stopName names the event that RequestStop sets, so another process can set it too.
  bool Init(const std::string& stopName, std::string& error);
  // onUnplug runs after the machine's pipe has been closed, onPlug when a plug fault brings
  // it back. False with error set when the pipe cannot be made.
  bool Add(MachineService& service, const std::string& pipeName, UnplugHook onUnplug,
           PlugHook onPlug, std::string& error);

  // Serves until RequestStop. Returns 0, or 1 when waiting failed. The services must
  // have been started.
  int Run();
  // From any thread (the console's control handler runs on one of its own).
  void RequestStop();

  struct Machine;

 private:
  void Unplug(Machine& machine, const Instant& now);
  void Plug(Machine& machine, const Instant& now);

  SimTimeSource& time_;
  TraceLog& trace_;
  void* stop_ = nullptr;  // a manual-reset event
  std::mutex lock_;       // the services and the trace, between the pipes' threads
  std::vector<std::unique_ptr<Machine>> machines_;
};

}  // namespace kiv
