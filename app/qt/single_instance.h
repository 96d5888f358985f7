// One run of the tool per set of machines: a lock file held with flock (it dies with the
// process, so a crashed run blocks nothing) and a local socket beside it through which a
// second start asks the first to raise its window.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <optional>
#include <string>

namespace kiv {

// What a run watches: "machines" for the real ones, "sysroot-" and a hash of the tree's
// canonical path under KIV_RTC_SYSROOT, so runs on different trees do not collide.
QString InstanceKey(const std::optional<std::string>& sysroot);
// $XDG_RUNTIME_DIR, or Qt's private fallback when it is unset.
QString InstanceDirectory();

class SingleInstance final : public QObject {
  Q_OBJECT

 public:
  SingleInstance(const QString& directory, const QString& key);
  ~SingleInstance() override;

  // True for the first run of the key: it holds the lock and listens. False when another
  // run holds it, or (Error() says) the lock cannot be made, or there is no directory.
  bool Acquire();
  // The second run: asks the first to raise its window. True when it answered in time.
  bool AskFirstToRaise(int timeoutMs);

  const QString& LockPath() const { return lockPath_; }
  const QString& ServerName() const { return serverName_; }
  const QString& Error() const { return error_; }

 signals:
  void RaiseRequested();

 private:
  void TakeConnection();

  QString directory_;  // empty: none usable, no check is made
  QString lockPath_;
  QString serverName_;
  QString error_;
  int lockFd_ = -1;
  QLocalServer server_;
};

}  // namespace kiv
