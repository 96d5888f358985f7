// Numeric ids of the windows' controls, the window timers and the resources. Controls are
// addressed by these numbers everywhere, as the dialog forms name them.
#pragma once

namespace kiv {

enum ControlId : int {
  IdOk = 1,
  IdCancel = 2,
  SyncTimeButton = 1016,
  ResetRtcButton = 1017,
  PcTimeLabel = 1019,
  FwTimeLabel = 1021,
  DiffTimeLabel = 1022,
  PcClockField = 1023,
  DeviceClockField = 1024,
  SpareField = 1025,
  TimerGroup = 1038,
  PortSelectButton = 1046,
  PortListControl = 1047,
};

enum TimerId : int {
  PcAlignTimer = 1,
  DeviceAlignTimer = 2,
  PcTickTimer = 3,
  DeviceTickTimer = 4,
  // One-shot: wakes a requested clock set just before the PC's next second begins.
  SyncSendTimer = 5,
};
inline constexpr int TimerIdLimit = 6;  // timer ids are 1 to 5

inline constexpr unsigned PcAlignPeriod = 5;       // ms
inline constexpr unsigned DeviceAlignPeriod = 20;  // ms
inline constexpr unsigned TickPeriod = 100;        // ms, both tick timers
inline constexpr unsigned RealignTickDelay = 1;    // ms, the machine's first tick after a set
// A requested synchronisation starts at the PcTickTimer tick that finds TickCount at this
// count, the seventh after the tick that saw the PC's second change, about 0.7 s into it; the
// record of the PC's next second goes out as that second begins.
inline constexpr int SyncTickCount = 6;

// The About entry's command; the low 4 bits of a command are ignored.
inline constexpr unsigned AboutCommand = 16;

enum ResourceId : int {
  AboutBoxTemplate = 100,
  AboutMenuString = 101,
  MainWindowTemplate = 102,
  AppIcon = 128,
  PortSelectTemplate = 136,
};

}  // namespace kiv
