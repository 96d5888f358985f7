// What one simulated machine is: its texts, its password, its start clock and its faults.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kiv/machine_factory_password.h"

namespace kiv {

// The password a machine comes with from the factory, its firmware's own setting; a machine
// holds it unless told otherwise. It is the value the tool ships as its default
// (resources/default_settings.ini, taken when the simulator is built); the tool itself reads
// it from its installed settings file.
inline constexpr const char* DefaultMachinePassword = MachineFactoryPassword;
inline constexpr char MachinePasswordVariable[] = "KIV_SIM_PASSWORD";
// Machine n answers GetDevID and GetDevName with these, n counted from 1.
inline constexpr char DeviceIdFormat[] = "KIV-RTC-SIM-%d";
inline constexpr char DeviceNameFormat[] = "Simulated RTC %d";
// --id-length pads the ID with this up to the length asked for.
inline constexpr char DeviceIdFiller = '.';

enum class FaultKind : unsigned {
  NoReply,
  Delay,
  BadCrc,
  BadSequence,
  EmptyId,
  Weekday255,
  Frozen,
  StopReading,
  UnplugAfterRequests,
  UnplugAfterSeconds,
  OtherPassword,
  PlugAfterSeconds,
  ReplugAfterSeconds,
  DenyOpen,    // Windows: opening the port for reading and writing is denied
  HeldOpen,    // Windows: another program (the simulator itself) holds every pipe instance
  GoneAtOpen,  // Windows: listed, but its pipe is gone (as if unplugged between list and open)
  SplitReply,  // each reply in pieces of splitReplyBytes, a short gap apart
  EmptyReads,  // emptyReads empty transfers before each reply
  OpenTwice,   // a second client's open goes through (and the machine lets it go at once), as a
               // driver that does not refuse a second open
};
inline constexpr unsigned FaultKindCount = 19;
constexpr unsigned FaultBit(FaultKind kind) {
  return 1u << static_cast<unsigned>(kind);
}

// The name a fault has on the command line and in traces.
const char* FaultName(FaultKind kind);

struct FaultPlan {
  unsigned active = 0;  // FaultBit()s
  std::uint32_t delayMillis = 0;
  std::uint32_t delayCount = 0;           // replies that are late; 0 for all
  std::uint32_t weekdayFrom = 1;          // the first ReadRTC reading (from 1) that carries 255
  std::uint32_t weekdayCount = 0;         // readings that do; 0 for all from then on
  std::uint32_t stopReadingAfter = 0;     // requests read before reading stops
  std::uint32_t unplugAfterRequests = 0;  // requests answered; the next one unplugs
  std::int64_t unplugAfterMicros = 0;     // from the start of serving, or of a plug-in
  std::int64_t plugAfterMicros = 0;       // absent at the ready line, plugged in after this
  std::int64_t replugAfterMicros = 0;     // plugged in again this long after each unplug
  std::uint32_t splitReplyBytes = 0;      // the pieces' size, 1 or more
  std::uint32_t emptyReads = 0;           // empty transfers before each reply

  bool Has(FaultKind kind) const { return (active & FaultBit(kind)) != 0; }
};

// Adds one fault, "name" or "name=value", to plan; false with error set when it is none.
bool ApplyFault(std::string_view text, FaultPlan& plan, std::string& error);

struct MachineSettings {
  int number = 1;       // counted from 1; names the machine in options and traces
  bool answers = true;  // false for a device of another kind: it takes bytes and says nothing
  std::string deviceId;
  std::string deviceName;
  std::string password = DefaultMachinePassword;
  bool hasStartClock = false;  // otherwise the PC's local time
  std::int64_t startCivilSeconds = 0;
  // The true offset at the start (below a second, either sign) and the crystal's error, so
  // that tests know what the tool should find.
  std::int64_t startOffsetMicros = 0;
  double driftPpm = 0;
  FaultPlan faults;
};

MachineSettings DefaultMachineSettings(int number);

// The limits of --offset (milliseconds, exclusive) and --drift (ppm, inclusive).
inline constexpr double StartOffsetMaxMs = 1000;
inline constexpr double DriftMaxPpm = 1000;

}  // namespace kiv
