// The poll loop that serves every machine of the run on one thread: reads, due replies,
// unplug timers. Stopped from a signal handler through a pipe.
#pragma once

#include <poll.h>

#include <functional>
#include <vector>

#include "simulator/machine_service.h"
#include "simulator/time_source.h"
#include "simulator/trace_log.h"
#include "simulator/transport.h"

namespace kiv {

class SimServer {
 public:
  using UnplugHook = std::function<void(MachineService&)>;
  // Makes the machine's node again; false (with the reason said) when it cannot.
  using PlugHook = std::function<bool(MachineService&)>;

  SimServer(SimTimeSource& time, TraceLog& trace) : time_(time), trace_(trace) {}
  SimServer(const SimServer&) = delete;
  SimServer& operator=(const SimServer&) = delete;
  ~SimServer();

  bool Init(std::string& error);
  // onUnplug runs after the machine's transport has dropped its connection and node.
  void Add(MachineService& service, Transport& transport, UnplugHook onUnplug,
           PlugHook onPlug = nullptr);
  // Ends Run once every answering machine is unplugged (a gadget run has nothing left).
  void EndWhenAllUnplugged(bool end) { endWhenAllUnplugged_ = end; }

  // Serves until RequestStop, or until nothing is left to serve. Returns 0, or 1 when
  // waiting failed.
  int Run();
  // Async-signal-safe.
  void RequestStop();

 private:
  struct Slot {
    MachineService* service;
    Transport* transport;
    UnplugHook onUnplug;
    PlugHook onPlug;
    bool writeBlocked;
  };
  void SendDue(Slot& slot, const Instant& now);
  void Unplug(Slot& slot, const Instant& now);
  void Plug(Slot& slot, const Instant& now);
  bool AllUnplugged() const;
  int TimeoutMillis(const Instant& now) const;

  SimTimeSource& time_;
  TraceLog& trace_;
  int stopPipe_[2] = {-1, -1};
  bool endWhenAllUnplugged_ = false;
  std::vector<Slot> slots_;
  std::vector<pollfd> fds_;
  std::vector<int> counts_;
};

}  // namespace kiv
