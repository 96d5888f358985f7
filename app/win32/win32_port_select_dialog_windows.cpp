#include "app/app_texts.h"
#include "app/control_ids.h"
#include "app/focus_frame.h"
#include "app/win32/win32_accessibility.h"
#include "app/win32/win32_catalog.h"
#include "app/win32/win32_dpi.h"
#include "app/win32/win32_port_select_dialog.h"
#include "platform/wide_text.h"

namespace kiv {

void SetListCell(HWND list, int row, int column, const char* text) {
  std::wstring wide = WideFromUtf8(text);
  LVITEMW item{};
  item.mask = LVIF_TEXT;
  item.iItem = row;
  item.iSubItem = column;
  item.pszText = wide.data();
  SendMessageW(list, column == 0 ? LVM_INSERTITEMW : LVM_SETITEMW, 0,
               reinterpret_cast<LPARAM>(&item));
}

void Win32PortSelectDialog::DoModal() {
  RunDialog(PortSelectTemplate, nullptr, DialogProcOf<Win32PortSelectDialog>,
            reinterpret_cast<LPARAM>(this));
  dialog_ = list_ = nullptr;
}

void Win32PortSelectDialog::Attach(HWND dialog) {
  dialog_ = dialog;
  list_ = GetDlgItem(dialog, PortListControl);
}

INT_PTR Win32PortSelectDialog::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      OnInitDialog();
      CentreDialog(dialog_);
      return TRUE;
    case WM_DPICHANGED:
      // Pixels, which no dialog manager scales; its re-layout leaves the widths as they are.
      SizeColumns(HIWORD(wParam));
      return FollowDpiChange(dialog_, lParam);
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (header->idFrom != PortListControl) return FALSE;
      if (header->code == NM_CUSTOMDRAW) {
        SetWindowLongPtrW(dialog_, DWLP_MSGRESULT,
                          CustomDraw(*reinterpret_cast<NMLVCUSTOMDRAW*>(lParam)));
        return TRUE;
      }
      // The frame comes and goes with the list's focus.
      if (header->code == NM_SETFOCUS || header->code == NM_KILLFOCUS) {
        InvalidateRect(list_, nullptr, FALSE);
        return FALSE;
      }
      if (header->code != NM_DBLCLK) return FALSE;
      SetWindowLongPtrW(dialog_, DWLP_MSGRESULT, 0);
      TakeAndClose();
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case PortSelectButton:
          TakeAndClose();
          return TRUE;
        case IDOK:
          // Enter: the focused button, as the dialog's buttons are not its default; in the
          // list, "Select".
          if (GetFocus() == GetDlgItem(dialog_, IDCANCEL))
            EndDialog(dialog_, IDCANCEL);
          else
            TakeAndClose();
          return TRUE;
        case IDCANCEL:
          EndDialog(dialog_, IDCANCEL);
          return TRUE;
        default:
          return FALSE;
      }
    default:
      return FALSE;
  }
}

namespace {

struct Column {
  const char* title;
  int width;  // pixels at 96 DPI
};
constexpr Column Columns[] = {{PortColumnTitle, PortColumnWidth},
                              {DevIdColumnTitle, DevIdColumnWidth},
                              {DevNameColumnTitle, DevNameColumnWidth}};

}  // namespace

void Win32PortSelectDialog::SizeColumns(int dpi) {
  int index = 0;
  for (const Column& c : Columns)
    SendMessageW(list_, LVM_SETCOLUMNWIDTH, index++, ScaledPixels(c.width, dpi));
}

void Win32PortSelectDialog::OnInitDialog() {
  connection_.BeginPortSelect();
  SetWindowTextW(dialog_, WideFromUtf8(connection_.PortSelectTitle(ShownTexts())).c_str());
  const int dpi = DpiOf(dialog_);
  int index = 0;
  for (const Column& c : Columns) {
    std::wstring title = WideFromUtf8(ShownTexts().Translate(c.title));
    LVCOLUMNW column{};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    column.fmt = LVCFMT_LEFT;
    column.cx = ScaledPixels(c.width, dpi);
    column.pszText = title.data();
    column.iSubItem = index;
    SendMessageW(list_, LVM_INSERTCOLUMNW, index++, reinterpret_cast<LPARAM>(&column));
  }
  // A mask of 0 sets every extended style: these two, all others cleared.
  SendMessageW(list_, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
  connection_.FillPortSelectRows(*this);
  NamePortList(list_);
  // The first row is marked and has the list's focus, so that the keys start from it.
  if (SendMessageW(list_, LVM_GETITEMCOUNT, 0, 0) > 0) {
    LVITEMW first{};
    first.stateMask = first.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(list_, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&first));
    SendMessageW(list_, LVM_SETSELECTIONMARK, 0, 0);
  }
}

namespace {

Rgb RgbOf(COLORREF c) {
  return {GetRValue(c), GetGValue(c), GetBValue(c)};
}

}  // namespace

LRESULT Win32PortSelectDialog::CustomDraw(NMLVCUSTOMDRAW& draw) {
  switch (draw.nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
      return CDRF_NOTIFYITEMDRAW | CDRF_NOTIFYPOSTPAINT;
    case CDDS_ITEMPREPAINT:
      // The list view's own mark, a dotted XOR rectangle, is left out where the list view
      // lets it be (Wine's draws it all the same); the frame follows.
      draw.nmcd.uItemState &= ~CDIS_FOCUS;
      return CDRF_DODEFAULT;
    case CDDS_POSTPAINT:
      // Once the rows and the grid lines are drawn.
      if (GetFocus() == list_) FrameFocusedRow(draw.nmcd.hdc);
      return CDRF_DODEFAULT;
    default:
      return CDRF_DODEFAULT;
  }
}

void Win32PortSelectDialog::FrameFocusedRow(HDC dc) {
  const auto item = static_cast<WPARAM>(
      SendMessageW(list_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
  RECT row{};
  row.left = LVIR_BOUNDS;
  if (static_cast<int>(item) < 0 ||
      !SendMessageW(list_, LVM_GETITEMRECT, item, reinterpret_cast<LPARAM>(&row)))
    return;
  --row.bottom;  // the grid line under the row
  const bool marked =
      (SendMessageW(list_, LVM_GETITEMSTATE, item, LVIS_SELECTED) & LVIS_SELECTED) != 0;
  const Rgb colour = FocusFrameColour(RgbOf(GetSysColor(marked ? COLOR_HIGHLIGHT : COLOR_WINDOW)),
                                      RgbOf(GetSysColor(COLOR_WINDOWTEXT)),
                                      RgbOf(GetSysColor(COLOR_HIGHLIGHTTEXT)));
  HBRUSH brush = CreateSolidBrush(RGB(colour.r, colour.g, colour.b));
  const int w = ScaledPixels(FocusFrameWidth, DpiOf(dialog_));
  const RECT edges[] = {{row.left, row.top, row.right, row.top + w},
                        {row.left, row.bottom - w, row.right, row.bottom},
                        {row.left, row.top, row.left + w, row.bottom},
                        {row.right - w, row.top, row.right, row.bottom}};
  for (const RECT& edge : edges) FillRect(dc, &edge, brush);
  DeleteObject(brush);
}

void Win32PortSelectDialog::SetListCell(int row, int column, const char* text) {
  kiv::SetListCell(list_, row, column, text);
}

int Win32PortSelectDialog::SelectionMark() const {
  const int mark = static_cast<int>(SendMessageW(list_, LVM_GETSELECTIONMARK, 0, 0));
  // A click below the rows unmarks them all but leaves the list's selection mark where it
  // was: a row that no longer shows as marked is not taken.
  if (mark >= 0 &&
      (SendMessageW(list_, LVM_GETITEMSTATE, mark, LVIS_SELECTED) & LVIS_SELECTED) == 0)
    return -1;
  return mark;
}

void Win32PortSelectDialog::TakeAndClose() {
  connection_.TakeMarkedPort(*this);
  // Without a current port the dialog stays open, so that the user can mark a row or cancel.
  if (connection_.CurrentPort() >= 0) EndDialog(dialog_, IDOK);
}

}  // namespace kiv
