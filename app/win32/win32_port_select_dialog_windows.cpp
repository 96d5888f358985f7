#include "app/app_texts.h"
#include "app/control_ids.h"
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
      if (header->idFrom != PortListControl || header->code != NM_DBLCLK) return FALSE;
      SetWindowLongPtrW(dialog_, DWLP_MSGRESULT, 0);
      TakeAndClose();
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case PortSelectButton:
        case IDOK:  // Enter, which acts as "Select"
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
}

void Win32PortSelectDialog::SetListCell(int row, int column, const char* text) {
  kiv::SetListCell(list_, row, column, text);
}

int Win32PortSelectDialog::SelectionMark() const {
  return static_cast<int>(SendMessageW(list_, LVM_GETSELECTIONMARK, 0, 0));
}

void Win32PortSelectDialog::TakeAndClose() {
  connection_.TakeMarkedPort(*this);
  if (connection_.CurrentPort() >= 0) EndDialog(dialog_, IDOK);
}

}  // namespace kiv
