// One window per user session: the first copy holds a named mutex in the session's namespace
// and says in a named shared record which process and window it is; a second copy brings that
// window (or the dialog or box open over it) to the front and ends. The objects go with the
// processes that hold them, so a copy that crashed or was killed never blocks the next.
#pragma once

#include "app/win32/win32_api.h"

namespace kiv {

class Win32SingleInstance {
 public:
  Win32SingleInstance();
  ~Win32SingleInstance();
  Win32SingleInstance(const Win32SingleInstance&) = delete;
  Win32SingleInstance& operator=(const Win32SingleInstance&) = delete;

  // False when another copy runs in this session. When the objects cannot be made at all,
  // this copy runs (true) without the check.
  bool First() const { return first_; }
  // The first copy's main window, for a later copy to raise.
  void SetWindow(HWND window);
  // A later copy: brings the first copy's window to the front. False when it could not be
  // found within a few seconds.
  bool RaiseFirst() const;

 private:
  HANDLE mutex_ = nullptr;
  HANDLE shared_ = nullptr;
  void* view_ = nullptr;
  bool first_ = true;
};

}  // namespace kiv
