// Every text the tool shows that is not part of a dialog form, defined once.
#pragma once

// PasswordRefusedText, which kivrtc says too.
#include "settings/clock_set_password.h"

namespace kiv {

inline constexpr char MainWindowTitle[] = "KIV Time Sync Tool V1.01-01";

// Start-up and connection.
inline constexpr char PleaseConnectDeviceText[] = "Please connect Device!!!";
inline constexpr char NoDeviceFoundText[] = "No KIV Device Found";
inline constexpr char NoDeviceSelectedText[] = "No KVI Device Selected !!!";
inline constexpr char WarningCaption[] = "Warning";

// The "Port Select" list.
inline constexpr char PortSelectTitle[] = "Port Select";
inline constexpr char PortTextFormat[] = "USB%03d";
inline constexpr char PortColumnTitle[] = "Port";
inline constexpr char DevIdColumnTitle[] = "Dev ID";
inline constexpr char DevNameColumnTitle[] = "Dev Name";
inline constexpr int PortColumnWidth = 62;  // pixels
inline constexpr int DevIdColumnWidth = 200;
inline constexpr int DevNameColumnWidth = 200;
// What a screen reader calls the list, which has no label of its own.
inline constexpr char PortListName[] = "KIV Devices";

// Clock display and synchronisation.
inline constexpr char TimeSyncOkText[] = "Time Sync OK";
inline constexpr char TimeSyncErrorText[] = "Time Sync Error!!!";
inline constexpr char ResetRtcOkText[] = "Reset RTC OK";
inline constexpr char ResetRtcErrorText[] = "Reset RTC Error!!!";
inline constexpr char RtcTimerErrorText[] = "RTC Timer Error!!!";

// The port layer's notice for a write the machine does not take in time.
inline constexpr char WriteTimeoutText[] = "Write to USB Timeout";

// Our own additions: a setting or a device root the tool cannot work with.
// Follows, on a line of its own, why the password cannot be used.
inline constexpr char SyncDisabledText[] = "Sync Time and Reset RTC are disabled for this run.";

}  // namespace kiv
