// kivRtcUtil.exe: the tool as a Windows dialog program. It takes no command line.
#include "app/win32/win32_api.h"
#include "app/win32/win32_time_sync_app.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  kiv::Win32TimeSyncApp app;
  app.InitInstance();
  return app.ExitCode();
}
