// "Port Select" as a Win32 dialog from template 136 with its report-view list.
#pragma once

#include "app/device_connection.h"
#include "app/win32/win32_api.h"
#include "app/window_seams.h"

namespace kiv {

class Win32PortSelectDialog final : public PortSelectList {
 public:
  explicit Win32PortSelectDialog(DeviceConnection& connection) : connection_(connection) {}

  // Modal, without a parent window; returns when it has closed.
  void DoModal();

  void SetListCell(int row, int column, const char* text) override;
  int SelectionMark() const override;

  // For DialogProcOf.
  void Attach(HWND dialog);
  INT_PTR Handle(UINT message, WPARAM wParam, LPARAM lParam);

 private:
  void OnInitDialog();
  // The columns' widths at dpi.
  void SizeColumns(int dpi);
  void TakeAndClose();
  // The list's NM_CUSTOMDRAW: the focused row framed as focus_frame.h says.
  LRESULT CustomDraw(NMLVCUSTOMDRAW& draw);
  void FrameFocusedRow(HDC dc);

  DeviceConnection& connection_;
  HWND dialog_ = nullptr;
  HWND list_ = nullptr;
};

// One cell of a report-view list: column 0 inserts the row, the others set a cell of it.
void SetListCell(HWND list, int row, int column, const char* text);

}  // namespace kiv
