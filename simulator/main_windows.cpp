// kiv-rtc-sim.exe: simulated machines behind message-mode named pipes, each registered as a
// present USB printer-class device interface that the tool's discovery lists and opens.
// See docs/dev/windows.md.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kiv/version.h"
#include "platform/wide_text.h"
#include "simulator/entry_facts.h"
#include "simulator/interface_registration.h"
#include "simulator/machine_service.h"
#include "simulator/pipe_server.h"
#include "simulator/sim_options.h"
#include "simulator/sim_program.h"
#include "simulator/time_source.h"
#include "simulator/trace_log.h"
#include "simulator/wine_plug_events.h"

namespace kiv {
namespace {

constexpr const char* kProgram = SimProgramName;

PipeServer* stopTarget = nullptr;

// Windows calls this on a thread of its own. For Ctrl+C and Ctrl+Break, TRUE keeps the default
// handler from ending the process, so Run can still remove its registrations.
BOOL WINAPI OnConsoleControl(DWORD) {
  if (stopTarget != nullptr) stopTarget->RequestStop();
  return TRUE;
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// USB\VID_5E2D&PID_A001\SIM0001; without a serial, an id of the form Windows gives such
// a device, unique per entry.
std::string InstanceIdOf(const EntryFacts& facts, int entry) {
  // Entry 0 without a serial becomes 6&KIVSIM&0&1, as the suffix counts from 1.
  const std::string instance =
      facts.serial.empty() ? "6&KIVSIM&0&" + std::to_string(entry + 1) : facts.serial;
  return "USB\\VID_" + Upper(facts.vendor) + "&PID_" + Upper(facts.product) + "\\" + instance;
}

// Whether arrivals and removals are announced: only Wine's plug-and-play service can be told.
bool announcing = false;

// A failure is only printed: the interface itself is in place or gone already, and the run goes
// on.
void Announce(bool arrived, const std::string& path) {
  if (!announcing || path.empty()) return;
  std::string error;
  if (!AnnounceWineInterfaceEvent(arrived, path, error))
    std::fprintf(stderr, "%s: cannot announce the %s of %s: %s\n", kProgram,
                 arrived ? "arrival" : "removal", path.c_str(), error.c_str());
}

// Must run before the first Announce, which drops its event while announcing is still false.
void SayHowPlugsAreAnnounced() {
  const std::string wine = WineVersion();
  announcing = !wine.empty();
  if (announcing)
    std::printf(
        "%s: under Wine %s: arrivals and removals are announced through Wine's "
        "plug-and-play service\n",
        kProgram, wine.c_str());
  else
    std::printf(
        "%s: not under Wine: arrivals and removals are not announced (Windows "
        "announces only a driver's interfaces)\n",
        kProgram);
}

// Prints the Windows text, then the shared usage from its machine options on, which leaves out
// what comes before them. SimUsage must keep that phrase, since fputs needs a non-null string.
void PrintUsage(std::FILE* out) {
  std::fputs(SimWindowsUsage, out);
  std::fputs(std::strstr(SimUsage, "machine options ("), out);
}

int Run(int argc, char** argv) {
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    for (const char* linuxOnly : {"--sysroot", "--gadget"}) {
      if (arg == linuxOnly || arg.rfind(std::string(linuxOnly) + "=", 0) == 0) {
        std::fprintf(stderr,
                     "%s: %s is for Linux; on Windows the machines are named pipes behind "
                     "registered USB printer interfaces: give --register\n",
                     kProgram, linuxOnly);
        PrintUsage(stderr);
        return 2;
      }
    }
  }
  SimOptions options;
  std::string error;
  const char* const* args = argv + 1;
  if (!ParseSimOptions({args, static_cast<std::size_t>(argc - 1)},
                       std::getenv(MachinePasswordVariable), options, error)) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    PrintUsage(stderr);
    return 2;
  }
  if (options.help) {
    PrintUsage(stdout);
    return 0;
  }
  if (options.version) {
    std::printf("%s %s\n", SimProgramName, ProjectVersion);
    return 0;
  }
  if (!ReadPasswordFiles(options, error)) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    return 2;
  }

  TraceLog trace(nullptr);
  ShiftedTimeSource time;
  if (!options.timeShiftFile.empty() && !time.Open(options.timeShiftFile, error)) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    return 2;
  }
  PipeServer server(time, trace);
  // A program that starts this one stops it through the event named after its process id.
  const std::string stopName = "kiv-rtc-sim-stop-" + std::to_string(GetCurrentProcessId());
  if (!server.Init(stopName, error)) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    return 1;
  }
  stopTarget = &server;
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);

  SayHowPlugsAreAnnounced();
  std::vector<std::unique_ptr<MachineService>> services;
  std::vector<std::unique_ptr<InterfaceRegistration>> registrations(options.layout.size());
  std::vector<InterfaceFacts> interfaces(options.layout.size());
  bool ok = true;
  std::size_t nextMachine = 0;
  for (std::size_t n = 0; ok && n < options.layout.size(); ++n) {
    const EntryKind kind = options.layout[n];
    if (kind == EntryKind::Gap) continue;
    const MachineSettings settings = EntrySettings(kind, options, nextMachine);
    const LayoutEntry entry{kind, settings.number};
    const EntryFacts facts = FactsOf(entry, static_cast<int>(n));
    InterfaceFacts& interface = interfaces[n];
    interface.instanceId = InstanceIdOf(facts, static_cast<int>(n));
    interface.printerInterface = kind != EntryKind::NonPrinter;
    interface.portNumber = static_cast<unsigned>(n);
    interface.pipeName =
        "kiv-rtc-sim-" + std::to_string(GetCurrentProcessId()) + "-lp" + std::to_string(n);
    auto& registration = registrations[n];
    registration = std::make_unique<InterfaceRegistration>();
    InterfaceRegistration* own = registration.get();
    if (interface.printerInterface) {
      services.push_back(std::make_unique<MachineService>(settings, WholeReplyTransfers, trace));
      ok = server.Add(
          *services.back(), interface.pipeName,
          [own](MachineService& service) {
            const std::string path = own->InterfacePath();
            own->Remove();
            Announce(false, path);
            SayUnplugged(service);
          },
          [own, &interface](MachineService& service) {
            std::string why;
            if (!own->Add(interface, why)) {
              std::fprintf(stderr, "%s: machine %d stays unplugged: %s\n", kProgram,
                           service.Number(), why.c_str());
              return false;
            }
            Announce(true, own->InterfacePath());
            SayPlugged(service);
            return true;
          },
          error);
    }
    // A machine that comes later is registered when it comes.
    if (settings.faults.Has(FaultKind::PlugAfterSeconds)) continue;
    ok = ok && registration->Add(interface, error);
    if (ok && !registration->InterfacePath().empty()) {
      std::printf("%s: lp%zu %s\n", kProgram, n, registration->InterfacePath().c_str());
      Announce(true, registration->InterfacePath());
    }
  }

  std::FILE* traceFile = nullptr;
  ok = ok && AttachTraceFile(options.tracePath, options.traceMaxBytes, trace, traceFile, error);

  int result = 1;
  if (ok) {
    StartMachines(services, time);
    const std::size_t machines = options.machines.size();
    std::printf("%s: ready %zu machine%s as USB printer interfaces\n", kProgram, machines,
                machines == 1 ? "" : "s");
    std::fflush(stdout);
    result = server.Run();
  } else {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
  }

  stopTarget = nullptr;
  for (auto& registration : registrations) {
    if (registration == nullptr) continue;
    const std::string path = registration->InterfacePath();
    if (!registration->Remove()) result = 1;
    Announce(false, path);
  }
  if (traceFile != nullptr) std::fclose(traceFile);
  return result;
}

}  // namespace
}  // namespace kiv

int main() {
  // The arguments in UTF-8 from the wide command line: a trace or password file may be named
  // outside the ANSI code page.
  std::vector<std::string> words = kiv::Utf8Arguments();
  // Gives Run the usual shape, with the program name first and a null last. Two words make four
  // elements and an argc of 3. The pointers lead into words, which must stay unchanged until Run
  // returns.
  std::vector<char*> argv{const_cast<char*>(kiv::SimProgramName)};
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return kiv::Run(static_cast<int>(argv.size() - 1), argv.data());
}
