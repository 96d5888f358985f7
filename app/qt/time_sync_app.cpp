#include "app/qt/time_sync_app.h"

#include <QApplication>
#include <cstdio>
#include <cstring>
#include <optional>

#include "app/app_texts.h"
#include "app/device_hotplug.h"
#include "app/qt/port_select_dialog.h"
#include "app/qt/qt_catalog.h"
#include "port/linux_port_layer.h"
#include "port/machine_monitor.h"

// Outside any namespace, as the resource initialiser requires.
static void InitResources() {
  // Qt resources linked in from a static library are not registered until this runs.
  Q_INIT_RESOURCE(resources);
}

namespace kiv {

TimeSyncApp::TimeSyncApp(MessageBoxes& boxes)
    : boxes_(boxes),
      ownPorts_(new PortLayer(MakeLinuxPortLayer(Sysroot::FromEnvironment(), this))),
      ports_(*ownPorts_),
      discovery_(this),
      link_(ports_, ProcessSequence()),
      setting_(LookUpClockSetPassword(UserSettingsPath(), ShippedSettingsPath())),
      connection_(ports_, link_, *this, *this, discovery_) {
  InitResources();
  prober_ = std::make_unique<ParallelProber>(*ownPorts_, ParallelProber::SystemPorts, this,
                                             ProcessSequence());
  connection_.SetMachineProber(prober_.get());
  // Also said from the recorder's thread: the name is taken here.
  const auto say =
      [name = QCoreApplication::applicationName().toLocal8Bit()](const std::string& line) {
        std::fprintf(stderr, "%s: %s\n", name.constData(), line.c_str());
      };
  recorder_ = std::make_unique<DriftSetRecorder>(connection_, clock_, PlacesOf(*ownPorts_),
                                                 WindowStateDirectory(say), say);
  watcher_ = std::make_unique<QtMachineWatcher>(MakeMachineMonitor(Sysroot::FromEnvironment()));
  if (!watcher_->Start()) {
    std::fprintf(stderr, "%s: machines plugged in later go unnoticed: %s\n",
                 qPrintable(QCoreApplication::applicationName()),
                 std::string(watcher_->Error()).c_str());
    watcher_.reset();
  }
}

TimeSyncApp::TimeSyncApp(MessageBoxes& boxes, PortOperations& ports,
                         const ClockSetPassword& password, const DiscoveryErrors* discovery)
    : boxes_(boxes),
      ports_(ports),
      discovery_(discovery),
      link_(ports_, ProcessSequence()),
      setting_{password, {}, SettingSource::Default},
      connection_(ports_, link_, *this, *this, discovery_) {
  InitResources();
}

TimeSyncApp::~TimeSyncApp() = default;

bool TimeSyncApp::InitInstance() {
  QApplication::setWindowIcon(AppIconImages());
  MainWindow window({link_, connection_, clock_, setting_.password, boxes_, setting_.problem});
  window.Clocks().SetSetObserver(recorder_.get());
  window_ = &window;
  std::optional<DeviceHotplug> hotplug;
  if (watcher_ != nullptr) {
    hotplug.emplace(connection_, window.Clocks(), link_, *watcher_, *this);
    QObject::connect(watcher_.get(), &QtMachineWatcher::MachinesChanged, &window,
                     [&hotplug] { hotplug->MachinesChanged(); });
  }
  window.OnInitDialog();
  // Only now: a notice during the set-up would probe inside its own "Port Select".
  if (watcher_ != nullptr) watcher_->Enable();
  window.exec();
  if (watcher_ != nullptr) QObject::disconnect(watcher_.get(), nullptr, &window, nullptr);
  hotplug.reset();
  window_ = nullptr;
  connection_.CloseCurrentPort();
  link_.CloseLinkLock();
  if (recorder_ != nullptr) recorder_->Finish();
  return false;
}

void TimeSyncApp::ShowOwnerless(const char* text, const char* caption) {
  if (caption != nullptr && std::strcmp(caption, WarningCaption) == 0) {
    const QByteArray name = QCoreApplication::applicationName().toLocal8Bit();
    for (const QByteArray& line : QByteArray(text).split('\n'))
      std::fprintf(stderr, "%s: %s\n", name.constData(), line.constData());
  }
  // UTF-8: the port layer's sentences may name a path.
  const TextCatalog& texts = ShownTexts();
  boxes_.Show(nullptr, QString::fromStdString(texts.Translate(text)),
              caption != nullptr ? QString::fromStdString(texts.Translate(caption)) : QString());
}

void TimeSyncApp::RunPortSelect() {
  PortSelectDialog dialog(connection_);
  dialog.exec();
}

void TimeSyncApp::NotifyWriteTimeout() {
  ShowOwnerless(WriteTimeoutText, nullptr);
}

std::int32_t TimeSyncApp::MachinesBeyondTable() const {
  return ownPorts_ != nullptr ? ownPorts_->LeftOutForRoom() : 0;
}

void TimeSyncApp::RaiseWindow() {
  if (window_ == nullptr) return;
  // Not shown yet while it sets itself up ("Port Select" or a start-up box is open).
  if (window_->isVisible()) {
    if (window_->isMinimized()) window_->showNormal();
    window_->raise();
    window_->activateWindow();
  }
  // The main window runs modally too and may itself be the active one; another box or dialog is
  // raised after it, so that it ends on top.
  if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal != window_) {
    modal->raise();
    modal->activateWindow();
  }
}

std::string_view TimeSyncApp::DiscoveryError() const {
  return ownPorts_ != nullptr ? ownPorts_->DiscoveryError() : std::string_view();
}

}  // namespace kiv
