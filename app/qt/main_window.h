// The main window: the two clocks, "Sync Time" and the hidden "Reset RTC".
#pragma once

#include <QDialog>
#include <QMenu>
#include <array>
#include <memory>
#include <string_view>

#include "app/clock_display.h"
#include "app/qt/message_boxes.h"
#include "app/qt/qt_window_timers.h"
#include "app/window_seams.h"

namespace Ui {
class MainWindow;
}

namespace kiv {

struct MainWindowParts {
  Link& link;
  DeviceConnection& connection;
  ClockSource& clock;
  const ClockSetPassword& password;
  MessageBoxes& boxes;
  std::string_view passwordProblem = {};  // see SetUpMainWindow
};

class MainWindow final : public QDialog, public WindowControls, public TimerSink {
  Q_OBJECT

 public:
  explicit MainWindow(const MainWindowParts& parts, QWidget* parent = nullptr);
  ~MainWindow() override;

  // Runs once, before the window is shown: menu, icon, title, connection, timers.
  bool OnInitDialog();
  void OnSysCommand(unsigned command);

  void SetWindowTitle(const char* text) override;
  void SetDlgItemText(int controlId, const char* text) override;
  void DisableControl(int controlId) override;
  void EnableControl(int controlId) override;
  void MessageBox(const char* text) override;
  bool OnTimer(int timerId) override;

  QWidget* Control(int controlId) const;
  ClockDisplay& Clocks() { return clocks_; }
  QtWindowTimers& Timers() { return timers_; }
  QMenu& SystemMenu() { return systemMenu_; }

  void done(int result) override;

 signals:
  // Each text a handler puts into a control, as it is put there (for measurements).
  void TextShown(int controlId, const QString& text);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  std::unique_ptr<Ui::MainWindow> ui_;
  MessageBoxes& boxes_;
  Link& link_;
  DeviceConnection& connection_;
  std::string_view passwordProblem_;
  QtWindowTimers timers_;
  ClockDisplay clocks_;
  QMenu systemMenu_;
  struct ControlSlot {
    int id = 0;
    QWidget* widget = nullptr;
  };
  std::array<ControlSlot, 16> controls_{};
};

// The application icon at its two sizes.
QIcon AppIconImages();
// A string of the string table; empty when there is none.
QString LoadResourceString(int id);

}  // namespace kiv
