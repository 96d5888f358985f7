/*
 * Makes one run per key the first by holding an flock on a file in the runtime directory, and lets
 * a later run ask it over a local socket to show its window. Acquire comes first; when it finds
 * the lock held by another run, AskFirstToRaise connects, sends one line and waits for one line
 * back. In the first run TakeConnection serves such peers from the event loop and emits
 * RaiseRequested.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <cerrno>
#include <cstring>

#include "app/qt/single_instance.h"

namespace kiv {

namespace {
constexpr char RaiseRequest[] = "raise\n";
constexpr char RaiseAnswer[] = "raised\n";
constexpr qint64 RequestMax = 64;  // anything longer is no request of ours
}  // namespace

// The canonical path gives one sysroot the same key through links and relative spellings; a path
// that does not exist has none, so its text is hashed as given. The hash turns slashes and any
// length into 16 hex digits fit for a file name.
QString InstanceKey(const std::optional<std::string>& sysroot) {
  if (!sysroot) return QStringLiteral("machines");
  const QString given = QString::fromLocal8Bit(sysroot->c_str());
  const QString canonical = QFileInfo(given).canonicalFilePath();
  const QByteArray path = (canonical.isEmpty() ? given : canonical).toUtf8();
  const QByteArray hash = QCryptographicHash::hash(path, QCryptographicHash::Sha256).toHex();
  return QStringLiteral("sysroot-") + QString::fromLatin1(hash.left(16));
}

QString InstanceDirectory() {
  return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

SingleInstance::SingleInstance(const QString& directory, const QString& key)
    : directory_(directory),
      lockPath_(directory + QStringLiteral("/kivRtcUtil-") + key + QStringLiteral(".lock")),
      serverName_(directory + QStringLiteral("/kivRtcUtil-") + key + QStringLiteral(".socket")) {
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::TakeConnection);
}

SingleInstance::~SingleInstance() {
  // Closing the server also removes its socket file, so it comes before the unlock: a new first
  // run could otherwise lose the socket it had just made.
  server_.close();
  if (lockFd_ >= 0) ::close(lockFd_);  // the lock goes with it
}

bool SingleInstance::Acquire() {
  if (directory_.isEmpty()) {
    error_ = QStringLiteral("there is no usable runtime directory (XDG_RUNTIME_DIR)");
    return false;
  }
  const QByteArray path = QFile::encodeName(lockPath_);
  // Close-on-exec keeps a started child program from holding the lock after this run ends.
  lockFd_ = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd_ < 0) {
    error_ = QStringLiteral("cannot open %1: %2")
                 .arg(lockPath_, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
    // EWOULDBLOCK means another run holds the lock; error_ stays untouched, so the caller can tell
    // this from a real failure.
    if (errno != EWOULDBLOCK)
      error_ = QStringLiteral("cannot lock %1: %2")
                   .arg(lockPath_, QString::fromLocal8Bit(std::strerror(errno)));
    ::close(lockFd_);
    lockFd_ = -1;
    return false;
  }
  // Holding the lock, any socket left there is a crashed run's.
  QLocalServer::removeServer(serverName_);
  if (!server_.listen(serverName_))
    error_ = QStringLiteral("cannot listen on %1: %2").arg(serverName_, server_.errorString());
  // Without the socket the run still goes on; a second start then finds no one to ask.
  return true;
}

void SingleInstance::TakeConnection() {
  while (QLocalSocket* peer = server_.nextPendingConnection()) {
    connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
      // A request may come in pieces: after "rai" there is no line yet and only 3 bytes, so the
      // next readyRead decides.
      if (!peer->canReadLine() && peer->bytesAvailable() < RequestMax) return;
      const QByteArray request = peer->readLine(RequestMax);
      if (request == RaiseRequest) {
        peer->write(RaiseAnswer);
        // Sent before the signal, whose slots may take longer than the asker waits.
        peer->flush();
        emit RaiseRequested();
      }
      peer->disconnectFromServer();
    });
  }
}

// Blocks without an event loop. Each wait gets what is left of the one deadline: after 300 of 2000
// ms the next may take 1700.
bool SingleInstance::AskFirstToRaise(int timeoutMs) {
  const QDeadlineTimer deadline(timeoutMs);
  const auto left = [&deadline] { return static_cast<int>(deadline.remainingTime()); };
  // The first run may hold the lock a moment before it listens.
  while (!deadline.hasExpired()) {
    QLocalSocket socket;
    socket.connectToServer(serverName_);
    if (!socket.waitForConnected(left())) {
      // A refused connection fails at once; the pause keeps the retries from spinning.
      QThread::msleep(50);
      continue;
    }
    socket.write(RaiseRequest);
    if (!socket.waitForBytesWritten(left())) {
      error_ = QStringLiteral(
                   "another run holds %1, but the request to raise its window "
                   "cannot be sent on %2: %3")
                   .arg(lockPath_, serverName_, socket.errorString());
      return false;
    }
    // Ends at a full line, 64 bytes, a closed connection or the deadline; the socket's state then
    // tells the last two apart.
    while (!socket.canReadLine() && socket.bytesAvailable() < RequestMax &&
           socket.waitForReadyRead(left())) {
    }
    const QByteArray answer = socket.readLine(RequestMax);
    if (answer == RaiseAnswer) return true;
    // What came is not shown: it may hold anything a terminal acts on.
    if (!answer.isEmpty())
      error_ = QStringLiteral(
                   "another run holds %1, but what answers on %2 is not kivRtcUtil "
                   "(%3 bytes that are no answer to a raise request)")
                   .arg(lockPath_, serverName_)
                   .arg(answer.size());
    else if (socket.state() != QLocalSocket::ConnectedState)
      error_ = QStringLiteral("another run holds %1, but it closes %2 without an answer")
                   .arg(lockPath_, serverName_);
    else
      error_ = QStringLiteral("another run holds %1 and does not answer on %2 within %3 ms")
                   .arg(lockPath_, serverName_)
                   .arg(timeoutMs);
    return false;
  }
  error_ = QStringLiteral("another run holds %1 and does not listen on %2 within %3 ms")
               .arg(lockPath_, serverName_)
               .arg(timeoutMs);
  return false;
}

}  // namespace kiv
