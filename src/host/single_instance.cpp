#include "single_instance.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>

namespace tovar {

namespace {
constexpr int kConnectLimitMs = 1000;
constexpr int kLockLimitMs = 3000;
const QByteArray kActivate = "activate\n";
}  // namespace

QString SingleInstance::defaultSocketPath() {
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QStringLiteral("/miranto-instance.sock");
}

SingleInstance::SingleInstance(QString socketPath, QObject* parent) : QObject(parent), path_(std::move(socketPath)) {
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* s = server_.nextPendingConnection()) {
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            connect(s, &QLocalSocket::readyRead, this, [this, s] {
                if (!s->canReadLine()) return;
                if (s->readLine(64) == kActivate) emit activationRequested();
                s->write("ok\n");
                s->disconnectFromServer();
            });
        }
    });
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::tellRunning() {
    QLocalSocket s;
    s.connectToServer(path_);
    if (!s.waitForConnected(kConnectLimitMs)) return false;
    s.write(kActivate);
    if (!s.waitForBytesWritten(kConnectLimitMs)) return false;
    // The answer shows the other side really is a running MIRANTO, not a dead socket file.
    return s.waitForReadyRead(kConnectLimitMs) && s.readLine(16).startsWith("ok");
}

SingleInstance::Role SingleInstance::claim() {
    QDir().mkpath(QFileInfo(path_).absolutePath());
    // Two starts at once: the lock lets one of them become the primary.
    lock_ = std::make_unique<QLockFile>(path_ + QStringLiteral(".lock"));
    if (!lock_->tryLock(kLockLimitMs)) return tellRunning() ? Role::secondary : Role::failed;
    if (tellRunning()) {
        lock_.reset();
        return Role::secondary;
    }
    // A socket file left by a crashed run answers nobody.
    QLocalServer::removeServer(path_);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    const bool listening = server_.listen(path_);
    lock_.reset();
    return listening ? Role::primary : Role::failed;
}

}  // namespace tovar
