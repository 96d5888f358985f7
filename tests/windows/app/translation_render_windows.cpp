// The Win32 window's three dialogs and its strings in every shipped language and the
// pseudo-language, at 96 and 144 DPI, from the program's own resources: each text measured with
// its control's font (DrawTextW, which measures as GetTextExtentPoint32W does) against the
// control's client area; clipped text fails, and so does a text of the pseudo-language that is
// not in its pseudo form (one that skipped the catalog).
//
//   translation_render.exe render SELF.exe   sets the DPI, and for each runs SELF.exe measure
//   translation_render.exe measure           all languages at the DPI the process started with
//
// Prints one line per language and DPI, and one per clipped or untranslated text; exit 1 then.
#include <cstdio>
#include <string>
#include <vector>

#include "app/app_texts.h"
#include "app/control_ids.h"
#include "app/languages.h"
#include "app/text_catalog.h"
#include "app/win32/win32_api.h"
#include "app/win32/win32_catalog.h"
#include "app/win32/win32_dpi.h"
#include "platform/wide_text.h"

// CommandLineToArgvW.
#include <shellapi.h>

namespace kiv {
namespace {

constexpr wchar_t ShownClock[] = L"2026/11/01 12:34:56";

struct Findings {
  int measured = 0;
  std::vector<std::string> faults;
};

bool Pseudo(const UiLanguage& language) {
  return std::string_view(language.name) == "qps_ploc";
}

void CheckTranslated(const UiLanguage& language, const std::string& where, std::wstring_view text,
                     Findings& f) {
  if (!Pseudo(language) || text.empty() || text == ShownClock) return;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find(L'\n', at), text.size());
    std::wstring_view line = text.substr(at, end - at);
    while (!line.empty() && line.front() == L' ') line.remove_prefix(1);
    while (!line.empty() && line.back() == L' ') line.remove_suffix(1);
    if (!line.empty() && (line.front() != L'[' || line.back() != L']'))
      f.faults.push_back("not from the catalog: " + where + " \"" + Utf8FromWide(line) + "\"");
    at = end + 1;
  }
}

// text in the control's font on one line: its width, and its font's height.
SIZE TextSize(HWND control, std::wstring_view text, bool prefix) {
  HDC dc = GetDC(control);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
  RECT r{0, 0, 0, 0};
  DrawTextW(dc, text.data(), static_cast<int>(text.size()), &r,
            DT_CALCRECT | DT_SINGLELINE | (prefix ? 0u : static_cast<unsigned>(DT_NOPREFIX)));
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  return {r.right - r.left, std::max<LONG>(r.bottom - r.top, metrics.tmHeight)};
}

void Fits(const std::string& where, HWND control, std::wstring_view text, SIZE room, bool prefix,
          Findings& f) {
  if (text.find_first_not_of(L' ') == std::wstring_view::npos) return;
  ++f.measured;
  const SIZE need = TextSize(control, text, prefix);
  if (need.cx > room.cx || need.cy > room.cy)
    f.faults.push_back("clipped: " + where + " \"" + Utf8FromWide(text) + "\": needs " +
                       std::to_string(need.cx) + "x" + std::to_string(need.cy) + ", has " +
                       std::to_string(room.cx) + "x" + std::to_string(room.cy));
}

std::wstring Text(HWND window) {
  wchar_t text[512]{};
  GetWindowTextW(window, text, 512);
  return text;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[64]{};
  GetClassNameW(window, name, 64);
  return name;
}

INT_PTR CALLBACK Quiet(HWND, UINT message, WPARAM, LPARAM) {
  return message == WM_INITDIALOG ? TRUE : FALSE;
}

// Every shown control of the dialog, as the dialog manager laid it out.
void SurveyDialog(const UiLanguage& language, const char* name, HWND dialog, Findings& f) {
  CheckTranslated(language, std::string(name) + " caption", Text(dialog), f);
  for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    const LONG style = GetWindowLongW(child, GWL_STYLE);
    if ((style & WS_VISIBLE) == 0) continue;
    const std::string where = std::string(name) + "/" + std::to_string(GetDlgCtrlID(child));
    const std::wstring cls = ClassOf(child);
    RECT client{};
    GetClientRect(child, &client);
    const SIZE room{client.right, client.bottom};
    if (cls == L"Static") {
      if ((style & SS_TYPEMASK) == SS_ICON) continue;
      const std::wstring text = Text(child);
      Fits(where, child, text, room, (style & SS_NOPREFIX) == 0, f);
      CheckTranslated(language, where, text, f);
    } else if (cls == L"Button") {
      const std::wstring text = Text(child);
      if ((style & BS_TYPEMASK) == BS_GROUPBOX) {
        // The title stands in the top line, inside the frame's corners.
        const int inset = 2 * GetSystemMetrics(SM_CXEDGE) + 8;
        Fits(where, child, text, {room.cx - 2 * inset, room.cy}, true, f);
      } else {
        // Inside the button's edge and its focus mark.
        const int inset = GetSystemMetrics(SM_CXEDGE) + 2;
        Fits(where, child, text, {room.cx - 2 * inset, room.cy - 2 * inset}, true, f);
      }
      CheckTranslated(language, where, text, f);
    } else if (cls == L"SysListView32") {
      HWND header = reinterpret_cast<HWND>(SendMessageW(child, LVM_GETHEADER, 0, 0));
      RECT bar{};
      GetClientRect(header, &bar);
      const int columns = static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
      for (int c = 0; c < columns; ++c) {
        wchar_t title[128]{};
        HDITEMW item{};
        item.mask = HDI_TEXT | HDI_WIDTH;
        item.pszText = title;
        item.cchTextMax = 128;
        SendMessageW(header, HDM_GETITEMW, c, reinterpret_cast<LPARAM>(&item));
        // The header keeps three edges of room on each side of a title.
        const int margin = 3 * GetSystemMetrics(SM_CXEDGE);
        Fits(where + " column " + std::to_string(c), header, title,
             {item.cxy - 2 * margin, bar.bottom}, false, f);
        CheckTranslated(language, where + " column", title, f);
      }
    }
  }
}

HWND Open(int id) {
  return CreateDialogIndirectParamW(GetModuleHandleW(nullptr), DialogTemplate(id), nullptr, Quiet,
                                    0);
}

void SurveyLanguage(const UiLanguage& language, Findings& f) {
  if (!InstallLanguage(language)) f.faults.push_back("a text is missing from the resources");
  const TextCatalog& texts = ShownTexts();
  if (HWND main = Open(MainWindowTemplate)) {
    SetWindowTextW(main, WideFromUtf8(texts.Translate(MainWindowTitle)).c_str());
    SetDlgItemTextW(main, PcClockField, ShownClock);
    SetDlgItemTextW(main, DeviceClockField, ShownClock);
    SurveyDialog(language, "main", main, f);
    // The machine's clock fault in the machine's field.
    const std::wstring fault = WideFromUtf8(texts.Translate(RtcTimerErrorText));
    HWND field = GetDlgItem(main, DeviceClockField);
    RECT client{};
    GetClientRect(field, &client);
    Fits("main/clock fault", field, fault, {client.right, client.bottom}, true, f);
    CheckTranslated(language, "main/clock fault", fault, f);
    DestroyWindow(main);
  } else {
    f.faults.push_back("template 102 does not open");
  }
  if (HWND about = Open(AboutBoxTemplate)) {
    SurveyDialog(language, "about", about, f);
    DestroyWindow(about);
  } else {
    f.faults.push_back("template 100 does not open");
  }
  if (HWND select = Open(PortSelectTemplate)) {
    // The columns as "Port Select" makes them.
    HWND list = GetDlgItem(select, PortListControl);
    const struct {
      const char* title;
      int width;
    } columns[] = {{PortColumnTitle, PortColumnWidth},
                   {DevIdColumnTitle, DevIdColumnWidth},
                   {DevNameColumnTitle, DevNameColumnWidth}};
    int index = 0;
    for (const auto& c : columns) {
      std::wstring title = WideFromUtf8(texts.Translate(c.title));
      LVCOLUMNW column{};
      column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
      column.cx = ScaledPixels(c.width, DpiOf(select));
      column.pszText = title.data();
      column.iSubItem = index;
      SendMessageW(list, LVM_INSERTCOLUMNW, index++, reinterpret_cast<LPARAM>(&column));
    }
    SetWindowTextW(select, WideFromUtf8(texts.Translate(PortSelectTitle)).c_str());
    SurveyDialog(language, "port select", select, f);
    DestroyWindow(select);
  } else {
    f.faults.push_back("template 136 does not open");
  }
  // The boxes size themselves to their words: only the words are looked at.
  for (const CatalogText& entry : CatalogTexts)
    CheckTranslated(language, "string " + std::to_string(entry.id),
                    WideFromUtf8(entry.englishOne != nullptr ? texts.Plural(entry, 9, {"a", "b"})
                                                             : std::string(texts.Text(entry))),
                    f);
}

int Measure() {
  const int dpi = DpiOf(nullptr);
  int faults = 0;
  for (const UiLanguage& language : UiLanguages) {
    Findings f;
    SurveyLanguage(language, f);
    std::printf("%-8s %3d dpi: %zu faults in %d texts measured\n", language.name, dpi,
                f.faults.size(), f.measured);
    for (const std::string& fault : f.faults)
      std::printf("FAIL %s %d dpi %s\n", language.name, dpi, fault.c_str());
    faults += static_cast<int>(f.faults.size()) + (f.measured < 10 ? 1 : 0);
  }
  std::fflush(stdout);
  return faults == 0 ? 0 : 1;
}

bool SetSystemDpi(DWORD dpi) {
  HKEY desktop = nullptr;
  RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0, KEY_SET_VALUE,
                  nullptr, &desktop, nullptr);
  const LONG set = RegSetValueExW(desktop, L"LogPixels", 0, REG_DWORD,
                                  reinterpret_cast<const BYTE*>(&dpi), sizeof dpi);
  RegCloseKey(desktop);
  return set == ERROR_SUCCESS;
}

// A process reads the DPI when it starts: one child per DPI, each measuring every language.
int Render(const std::wstring& self) {
  int status = 0;
  for (DWORD dpi : {96u, 144u}) {
    if (!SetSystemDpi(dpi)) {
      std::printf("FAIL the system DPI cannot be set to %lu\n", dpi);
      return 1;
    }
    std::wstring command = L"\"" + self + L"\" measure";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &child)) {
      std::printf("FAIL %ls does not start (%lu)\n", self.c_str(), GetLastError());
      return 1;
    }
    WaitForSingleObject(child.hProcess, 120000);
    DWORD code = 1;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    if (code != 0) status = 1;
  }
  SetSystemDpi(96);
  return status;
}

}  // namespace
}  // namespace kiv

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  if (argc >= 2 && std::wstring_view(argv[1]) == L"measure") return kiv::Measure();
  if (argc >= 3 && std::wstring_view(argv[1]) == L"render") return kiv::Render(argv[2]);
  std::printf("usage: translation_render.exe render SELF.exe | measure\n");
  return 2;
}
