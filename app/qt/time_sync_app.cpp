#include "app/qt/time_sync_app.h"

#include <QApplication>

#include "app/app_texts.h"
#include "app/qt/port_select_dialog.h"
#include "port/linux_port_layer.h"

// Outside any namespace, as the resource initialiser requires.
static void InitResources() {
  Q_INIT_RESOURCE(resources);
}

namespace kiv {

TimeSyncApp::TimeSyncApp(MessageBoxes& boxes)
    : boxes_(boxes),
      ownPorts_(new PortLayer(MakeLinuxPortLayer(Sysroot::FromEnvironment(), this))),
      ports_(*ownPorts_),
      discovery_(this),
      link_(ports_),
      records_(clock_),
      setting_(LookUpClockSetPassword(UserSettingsPath())),
      connection_(ports_, link_, *this, *this, discovery_) {
  InitResources();
}

TimeSyncApp::TimeSyncApp(MessageBoxes& boxes, PortOperations& ports,
                         const ClockSetPassword& password, const DiscoveryErrors* discovery)
    : boxes_(boxes),
      ports_(ports),
      discovery_(discovery),
      link_(ports_),
      records_(clock_),
      setting_{password, {}, SettingSource::Default},
      connection_(ports_, link_, *this, *this, discovery_) {
  InitResources();
}

TimeSyncApp::~TimeSyncApp() = default;

bool TimeSyncApp::InitInstance() {
  QApplication::setWindowIcon(AppIconImages());
  MainWindow window(
      {link_, connection_, clock_, records_, setting_.password, boxes_, setting_.problem});
  window_ = &window;
  window.OnInitDialog();
  window.exec();
  window_ = nullptr;
  connection_.CloseCurrentPort();
  link_.CloseLinkLock();
  return false;
}

void TimeSyncApp::ShowOwnerless(const char* text, const char* caption) {
  // UTF-8: the port layer's sentences may name a path.
  boxes_.Show(nullptr, QString::fromUtf8(text),
              caption != nullptr ? QString::fromLatin1(caption) : QString());
}

void TimeSyncApp::RunPortSelect() {
  PortSelectDialog dialog(connection_);
  dialog.exec();
}

void TimeSyncApp::NotifyWriteTimeout() {
  ShowOwnerless(WriteTimeoutText, nullptr);
}

std::string_view TimeSyncApp::DiscoveryError() const {
  return ownPorts_ != nullptr ? ownPorts_->DiscoveryError() : std::string_view();
}

}  // namespace kiv
