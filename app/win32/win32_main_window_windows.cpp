#include "app/control_ids.h"
#include "app/main_window_set_up.h"
#include "app/win32/win32_accessibility.h"
#include "app/win32/win32_catalog.h"
#include "app/win32/win32_dpi.h"
#include "app/win32/win32_main_window.h"
#include "app/window_rules.h"
#include "platform/wide_text.h"

namespace kiv {

namespace {

// The first control that Tab reaches: a tab stop, enabled and shown; nullptr for none. By the
// controls' own styles: the window itself is not shown yet when it is first activated.
HWND FirstTabStop(HWND dialog) {
  constexpr LONG Wanted = WS_TABSTOP | WS_VISIBLE;
  for (HWND c = GetWindow(dialog, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT))
    if ((GetWindowLongW(c, GWL_STYLE) & (Wanted | WS_DISABLED)) == Wanted) return c;
  return nullptr;
}

HINSTANCE Instance() {
  return GetModuleHandleW(nullptr);
}

// Closes the About box on OK or Cancel and centres it when it opens; every other message is left
// to default processing by returning FALSE.
INT_PTR CALLBACK AboutProc(HWND box, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) {
    CentreDialog(box);
    return TRUE;
  }
  if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
    EndDialog(box, LOWORD(wParam));
    return TRUE;
  }
  return FALSE;
}

}  // namespace

void RunAboutBox(HWND owner) {
  RunDialog(AboutBoxTemplate, owner, AboutProc, 0);
}

Win32MainWindow::Win32MainWindow(const Win32MainWindowParts& parts)
    : link_(parts.link),
      connection_(parts.connection),
      appName_(parts.appName),
      passwordProblem_(parts.passwordProblem),
      icon_(LoadIconW(Instance(), MAKEINTRESOURCEW(AppIcon))),
      // The 16-pixel image of the same group for the title bar and the task bar.
      smallIcon_(static_cast<HICON>(LoadImageW(Instance(), MAKEINTRESOURCEW(AppIcon), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON),
                                               GetSystemMetrics(SM_CYSMICON), 0))),
      boxes_(parts.boxes),
      clocks_(parts.link, parts.connection, parts.clock, parts.password, *this, timers_) {}

Win32MainWindow::~Win32MainWindow() {
  // Loaded without LR_SHARED, so this object owns it. icon_ comes from LoadIconA, which gives a
  // shared icon that must not be destroyed.
  if (smallIcon_ != nullptr) DestroyIcon(smallIcon_);
}

bool Win32MainWindow::DoModal(Win32SingleInstance* instance) {
  instance_ = instance;
  const INT_PTR result = RunDialog(MainWindowTemplate, nullptr, DialogProcOf<Win32MainWindow>,
                                   reinterpret_cast<LPARAM>(this));
  // Taken before anything else can overwrite it.
  createError_ = result == -1 ? GetLastError() : 0;
  watcher_.Stop();
  hotplug_.reset();
  if (instance_ != nullptr) instance_->SetWindow(nullptr);
  window_ = nullptr;
  return result != -1;
}

void Win32MainWindow::Attach(HWND window) {
  window_ = window;
  // Published before the set-up runs, so that a later copy can already find the window.
  if (instance_ != nullptr) instance_->SetWindow(window);
  timers_.Attach(window);
}

INT_PTR Win32MainWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  if (watcher_.Handle(message, wParam, lParam)) return TRUE;
  switch (message) {
    case WM_INITDIALOG:
      return OnInitDialog();
    case WM_SYSCOMMAND:
      if (!IsAboutCommand(static_cast<unsigned>(wParam))) return FALSE;  // default processing
      OnSysCommand(wParam);
      return TRUE;
    case WM_PAINT:
      return OnPaint();
    case WM_DPICHANGED:
      return FollowDpiChange(window_, lParam);
    case WM_QUERYDRAGICON:
      // One of the messages whose answer is the dialog procedure's own result.
      return reinterpret_cast<INT_PTR>(icon_);
    case WM_TIMER:
      return clocks_.OnTimer(static_cast<int>(wParam));
    case WM_ACTIVATE:
    case WM_SETFOCUS:
      // With no control left to take the keys, the window keeps them: the dialog manager would
      // hand the focus back to the disabled control that had it (or to a group box).
      if ((message == WM_ACTIVATE && LOWORD(wParam) == WA_INACTIVE) ||
          FirstTabStop(window_) != nullptr)
        return FALSE;
      SetFocus(window_);
      return TRUE;
    // Broadcasts to every top-level window; the dialog manager has its own use for them too.
    case WM_TIMECHANGE:
      clocks_.PcClockChanged();
      return FALSE;
    case WM_SETTINGCHANGE:
      clocks_.PcZoneMayHaveChanged();
      return FALSE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case ResetRtcButton:
          if (HIWORD(wParam) == BN_CLICKED) clocks_.OnResetRtc();
          return TRUE;
        case SyncTimeButton:
          if (HIWORD(wParam) == BN_CLICKED) clocks_.OnSyncTime();
          return TRUE;
        case IDOK:
        case IDCANCEL:
          End(LOWORD(wParam));
          return TRUE;
        default:
          return FALSE;
      }
    default:
      return FALSE;
  }
}

BOOL Win32MainWindow::OnInitDialog() {
  if (HMENU menu = GetSystemMenu(window_, FALSE)) {
    const CatalogText* entry = CatalogTextWithId(AboutMenuString);
    const std::wstring about = entry != nullptr ? WideFromUtf8(ShownTexts().Text(*entry)) : L"";
    if (!about.empty()) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      AppendMenuW(menu, MF_STRING, AboutCommand, about.c_str());
    }
  }
  SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
  SendMessageW(window_, WM_SETICON, ICON_SMALL,
               reinterpret_cast<LPARAM>(smallIcon_ != nullptr ? smallIcon_ : icon_));
  CentreDialog(window_);
  NameMainWindowControls(window_);
  // Registered before the set-up lists the machines, so that none comes unnoticed between.
  std::string why;
  if (watcher_.Start(window_, why))
    hotplug_.emplace(connection_, clocks_, link_, watcher_, boxes_);
  else
    OutputDebugStringW(
        WideFromUtf8("kivRtcUtil: machines plugged in later go unnoticed: " + why).c_str());
  SetUpMainWindow(*this, link_, connection_, clocks_, passwordProblem_);
  // Only now: a notice during the set-up would probe inside its own "Port Select".
  if (hotplug_) watcher_.Enable([this] { hotplug_->MachinesChanged(); });
  // The focus goes to the first tab stop, "Sync Time"; the window takes it when a refused
  // password has disabled both buttons.
  if (FirstTabStop(window_) != nullptr) return TRUE;
  SetFocus(window_);
  return FALSE;
}

void Win32MainWindow::OnSysCommand(WPARAM) {
  RunAboutBox(window_);
}

bool Win32MainWindow::OnPaint() {
  if (!IsIconic(window_)) return false;  // default processing
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window_, &paint);
  SendMessageW(window_, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  RECT client;
  GetClientRect(window_, &client);
  const IconPosition at = IconPlacement(client.right - client.left, client.bottom - client.top,
                                        GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON));
  DrawIcon(dc, at.x, at.y, icon_);
  EndPaint(window_, &paint);
  return true;
}

void Win32MainWindow::End(int result) {
  // The timers stop with the window.
  timers_.KillAll();
  // Stopped before EndDialog, which only marks the dialog for closing: messages can still arrive
  // until the procedure returns, and the watcher must not start another look by then.
  watcher_.Stop();
  EndDialog(window_, result);
}

void Win32MainWindow::SetWindowTitle(const char* text) {
  SetWindowTextW(window_, WideFromUtf8(ShownTexts().Translate(text)).c_str());
}

void Win32MainWindow::SetDlgItemText(int controlId, const char* text) {
  SetDlgItemTextW(window_, controlId, WideFromUtf8(ShownTexts().Translate(text)).c_str());
  if (LabelOfField(controlId) != 0) FieldValueChanged(GetDlgItem(window_, controlId));
}

void Win32MainWindow::DisableControl(int controlId) {
  HWND control = GetDlgItem(window_, controlId);
  if (control == nullptr) return;
  const bool focused = GetFocus() == control;
  EnableWindow(control, FALSE);
  // A disabled control loses the focus, and with no window focused the dialog gets its keys
  // as system keys, which it ignores: Tab, Enter and Esc would do nothing, only Alt+F4. The
  // focus goes on to the next control that takes it, or to the window itself.
  if (focused) KeepTheKeyboard();
}

void Win32MainWindow::KeepTheKeyboard() {
  if (HWND next = FirstTabStop(window_))
    SendMessageW(window_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(next), TRUE);
  else
    SetFocus(window_);
}

void Win32MainWindow::EnableControl(int controlId) {
  if (HWND control = GetDlgItem(window_, controlId)) EnableWindow(control, TRUE);
}

void Win32MainWindow::MessageBox(const char* text) {
  // Texts are UTF-8: a settings path may hold any character.
  MessageBoxW(window_, WideFromUtf8(ShownTexts().Translate(text)).c_str(),
              WideFromUtf8(appName_).c_str(), MB_OK);
}

}  // namespace kiv
