// The command line of kiv-rtc-sim. No password is ever taken from it: other users can
// read a process's arguments. The environment or a file gives one.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "simulator/machine_settings.h"
#include "simulator/trace_log.h"

namespace kiv {

// What stands at one lpN of a sysroot layout; the --layout letter of each is in its comment.
enum class EntryKind {
  Machine,               // m: a simulated machine
  MachineWithoutSerial,  // n: a simulated machine whose USB device has no serial
  OtherVendor,           // v: a printer of another vendor; takes bytes, never answers
  NonPrinter,            // i: a 5e2d device whose interface is not of the printer class
  Gap,                   // -: no lpN at this number
};

inline constexpr int SysrootEntriesMax = 127;  // lp0 .. lp126
inline constexpr char SimUsage[] =
    "usage: kiv-rtc-sim --sysroot DIR [--machines N | --layout KINDS] [machine options]\n"
    "       kiv-rtc-sim --gadget DEVICE [--machine M] [machine options]\n"
    "       kiv-rtc-sim --help | --version\n"
    "machine options (M: a machine number from 1, or * for every machine):\n"
    "  --id M:TEXT  --id-length M:LEN  --name M:TEXT  --clock M:YYYY-MM-DDTHH:MM:SS\n"
    "  --offset M:MS  --drift M:PPM\n"
    "  --fault M:FAULT[=VALUE]  --password-file [M:]FILE  --trace FILE  --trace-max-bytes N\n"
    "  --time-shift-file FILE  (tests: FILE's first 8 bytes, microseconds little-endian, move\n"
    "                           every clock of the simulator ahead as they change)\n"
    "faults: no-reply delay=MS[,COUNT] bad-crc bad-seq empty-id weekday-255[=FROM[,COUNT]] frozen\n"
    "        stop-reading[=N] unplug-after-requests=N unplug-after-seconds=T other-password\n"
    "        plug-after-seconds=T replug-after-seconds=T (not with --gadget)\n"
    "        deny-open held-open gone-at-open (--register only)\n"
    "        split-reply=N empty-reads=K open-twice\n"
    "KINDS: one letter per lpN: m machine, n machine without serial, v other vendor,\n"
    "       i non-printer interface, - no entry\n"
    "password: KIV_SIM_PASSWORD, or --password-file; default the tool's default\n";
// The first line on Windows, where SimUsage's machine options follow it.
inline constexpr char SimWindowsUsage[] =
    "usage: kiv-rtc-sim.exe --register [--machines N | --layout KINDS] [machine options]\n";

struct SimOptions {
  bool help = false;
  bool version = false;
  std::string sysroot;
  std::string gadget;
  bool registerInterfaces = false;         // Windows: named pipes behind registered interfaces
  std::vector<EntryKind> layout;           // lp0, lp1, ... (sysroot and register)
  std::vector<MachineSettings> machines;   // in lp order; gadget: the one it serves
  std::vector<std::string> passwordFiles;  // per machine; empty for none
  std::string tracePath;
  std::uint64_t traceMaxBytes = TraceMaxBytesDefault;
  std::string timeShiftFile;
};

// Reads args (without the program name). passwordVariable is the environment's
// KIV_SIM_PASSWORD, or nullptr. False with error set on a bad command line.
bool ParseSimOptions(std::span<const char* const> args, const char* passwordVariable,
                     SimOptions& options, std::string& error);

// Machines and other entries of a layout, in lp order; machines are numbered from 1.
bool IsMachineEntry(EntryKind kind);

}  // namespace kiv
