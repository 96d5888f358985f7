// kiv-rtc-sim: simulated machines behind sockets in a sysroot, or one behind a USB
// printer gadget. See docs/dev/simulator.md for the options.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kiv/version.h"
#include "simulator/gadget_transport.h"
#include "simulator/machine_service.h"
#include "simulator/sim_options.h"
#include "simulator/sim_program.h"
#include "simulator/sim_server.h"
#include "simulator/socket_transport.h"
#include "simulator/sysroot_layout.h"
#include "simulator/time_source.h"
#include "simulator/trace_log.h"

namespace kiv {
namespace {

constexpr const char* kProgram = SimProgramName;

// A signal handler gets no context of its own, so it reaches the server through this pointer. Run
// sets it once Init has succeeded and clears it before the server is destroyed.
SimServer* stopTarget = nullptr;

void OnStopSignal(int) {
  if (stopTarget != nullptr) stopTarget->RequestStop();
}

// No SA_RESTART is set, so a blocking wait can return with EINTR when a stop signal arrives.
// SIGPIPE is ignored so that a write to a peer that has gone fails with EPIPE instead of ending
// the process.
void InstallSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

int Run(int argc, char** argv) {
  SimOptions options;
  std::string error;
  const char* const* args = argv + 1;
  if (!ParseSimOptions({args, static_cast<std::size_t>(argc - 1)},
                       std::getenv(MachinePasswordVariable), options, error)) {
    std::fprintf(stderr, "%s: %s\n%s", kProgram, error.c_str(), SimUsage);
    return 2;
  }
  if (options.help) {
    std::fputs(SimUsage, stdout);
    return 0;
  }
  if (options.version) {
    std::printf("%s %s\n", kProgram, ProjectVersion);
    return 0;
  }
  if (options.registerInterfaces) {
    std::fprintf(stderr, "%s: --register is for Windows; give --sysroot DIR or --gadget DEVICE\n%s",
                 kProgram, SimUsage);
    return 2;
  }
  if (!ReadPasswordFiles(options, error)) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    return 2;
  }

  // Opened once the machines are in place, so a refused run leaves another's trace alone.
  std::FILE* traceFile = nullptr;
  TraceLog trace(nullptr);
  ShiftedTimeSource time;
  if (!options.timeShiftFile.empty() && !time.Open(options.timeShiftFile, error)) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    return 2;
  }
  SimServer server(time, trace);
  if (!server.Init(error)) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    return 1;
  }
  stopTarget = &server;
  InstallSignals();

  SysrootLayout layout;
  std::vector<std::unique_ptr<MachineService>> services;
  std::vector<std::unique_ptr<Transport>> transports;
  bool ok = true;

  if (!options.sysroot.empty()) {
    std::vector<LayoutEntry> entries;
    std::size_t nextMachine = 0;
    for (EntryKind kind : options.layout) {
      LayoutEntry entry{kind, 0};
      if (IsMachineEntry(kind)) {
        const MachineSettings& machine = options.machines[nextMachine++];
        entry.machineNumber = machine.number;
        entry.plugged = !machine.faults.Has(FaultKind::PlugAfterSeconds);
      }
      entries.push_back(entry);
    }
    ok = layout.Create(options.sysroot, entries, error);
    nextMachine = 0;
    for (std::size_t n = 0; ok && n < entries.size(); ++n) {
      if (entries[n].kind == EntryKind::Gap) continue;
      const MachineSettings settings = EntrySettings(entries[n].kind, options, nextMachine);
      auto transport = std::make_unique<SocketTransport>();
      const int lp = static_cast<int>(n);
      if (entries[n].plugged) ok = transport->Listen(layout.NodePath(lp), error);
      services.push_back(std::make_unique<MachineService>(settings, transport->Policy(), trace));
      SocketTransport* node = transport.get();
      server.Add(
          *services.back(), *transport,
          [&layout, lp](MachineService& service) {
            layout.RemoveEntry(lp);
            SayUnplugged(service);
          },
          [&layout, lp, node](MachineService& service) {
            std::string why;
            if (!layout.PlugEntry(lp, why) || !node->Listen(layout.NodePath(lp), why)) {
              layout.RemoveEntry(lp);
              std::fprintf(stderr, "%s: machine %d stays unplugged: %s\n", kProgram,
                           service.Number(), why.c_str());
              return false;
            }
            SayPlugged(service);
            return true;
          });
      transports.push_back(std::move(transport));
    }
  } else {
    auto transport = std::make_unique<GadgetTransport>();
    ok = transport->Open(options.gadget, error);
    services.push_back(
        std::make_unique<MachineService>(options.machines[0], transport->Policy(), trace));
    server.Add(*services.back(), *transport, SayUnplugged);
    transports.push_back(std::move(transport));
    server.EndWhenAllUnplugged(true);
  }

  ok = ok && AttachTraceFile(options.tracePath, options.traceMaxBytes, trace, traceFile, error);

  int result = 1;
  if (ok) {
    StartMachines(services, time);
    if (!options.sysroot.empty())
      std::printf("%s: ready %zu machine%s under %s\n", kProgram, options.machines.size(),
                  options.machines.size() == 1 ? "" : "s", options.sysroot.c_str());
    else
      std::printf("%s: ready 1 machine on %s\n", kProgram, options.gadget.c_str());
    std::fflush(stdout);
    result = server.Run();
  } else {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
  }

  stopTarget = nullptr;
  transports.clear();
  if (!layout.Remove()) result = 1;
  if (traceFile != nullptr) std::fclose(traceFile);
  return result;
}

}  // namespace
}  // namespace kiv

int main(int argc, char** argv) {
  return kiv::Run(argc, argv);
}
