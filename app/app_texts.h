// Every text the window shows that is not part of a dialog form, in English, defined once.
// The texts that CatalogTexts lists are translated (resources/translations/*.ts, see
// docs/translations.md); the others are shown as they are in every language.
#pragma once

// PasswordRefusedText, which kivrtc says too.
#include "settings/clock_set_password.h"

namespace kiv {

inline constexpr char MainWindowTitle[] = "KIV Time Sync Tool V1.01-01";
// String 101, the system menu's About entry.
inline constexpr char AboutMenuText[] = "&About kivRtcUtil...";

// Start-up and connection.
inline constexpr char PleaseConnectDeviceText[] = "Please connect Device!!!";
inline constexpr char NoDeviceFoundText[] = "No KIV Device Found";
inline constexpr char NoDeviceSelectedText[] = "No KVI Device Selected !!!";
inline constexpr char WarningCaption[] = "Warning";

// The "Port Select" list.
inline constexpr char PortSelectTitle[] = "Port Select";
// With more machines attached than the table holds; %n, the number attached, picks the plural.
inline constexpr char PortSelectFirstOfText[] = "%1 - the first %2 of %n machines";
inline constexpr char PortSelectFirstOfOneText[] = "%1 - the first %2 of %n machine";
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

// The window program's --help (kivrtc stays English).
inline constexpr char WindowHelpText[] =
    "Keeps the real-time clock of KIV machines in step with the PC's clock.\n"
    "Machines are looked for under KIV_RTC_SYSROOT when it is set (simulated machines);\n"
    "the clock-setting password comes from KIV_CLOCK_SET_PASSWORD or the settings file.\n"
    "Qt's own options (-platform, -style, -display, ...) are taken as well.";

// The catalog: each translated text with its string id in the Windows resources. A plural
// text (%n) takes the id after its own for its second form and names English's singular.
struct CatalogText {
  unsigned id;
  const char* english;
  const char* englishOne = nullptr;  // plural texts only: English for n == 1
};
inline constexpr CatalogText CatalogTexts[] = {
    {101, AboutMenuText},
    {1100, MainWindowTitle},
    {1101, PleaseConnectDeviceText},
    {1102, NoDeviceFoundText},
    {1103, NoDeviceSelectedText},
    {1104, WarningCaption},
    {1105, PortSelectTitle},
    {1106, PortColumnTitle},
    {1107, DevIdColumnTitle},
    {1108, DevNameColumnTitle},
    {1109, TimeSyncOkText},
    {1110, TimeSyncErrorText},
    {1111, ResetRtcOkText},
    {1112, ResetRtcErrorText},
    {1113, RtcTimerErrorText},
    {1114, WriteTimeoutText},
    {1115, PasswordRefusedText},
    {1116, SyncDisabledText},
    {1117, WindowHelpText},
    {1118, PortListName},
    {1120, PortSelectFirstOfText, PortSelectFirstOfOneText},
};

}  // namespace kiv
