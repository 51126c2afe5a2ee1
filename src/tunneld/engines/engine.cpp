/*
 * Keeps the status, connect time and errors that an engine reports, and gives engines their Linux
 * helpers. A status move goes through setStatus(), which updates the fields first and then emits
 * changed(), so a listener reads the new state. The helpers read sysfs, tie a child process to the
 * daemon's life and create private files; those that can fail return zero, false or an empty
 * string.
 */
#include "tunneld/engines/engine.h"

#include <QDir>
#include <QFile>

#include <cerrno>

#include <csignal>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovar::tunneld {

Json EngineError::toJson() const {
    return Json{{"domain", domain.toStdString()}, {"code", code}, {"message", message.toStdString()}};
}

EngineError connectionError(int code, QString message) {
    return EngineError{QStringLiteral("NEVPNConnectionErrorDomain"), code, std::move(message)};
}

EngineError daemonError(QString message) {
    return EngineError{QString::fromLatin1(ipc::kDaemonErrorDomain), 1, std::move(message)};
}

void Engine::setStatus(ConnStatus s) {
    if (s == status_) return;
    status_ = s;
    // Reasserting back to Connected keeps the first date, and a date the engine set beforehand is
    // kept too.
    if (s == ConnStatus::Connected && !connectedDate_) connectedDate_ = QDateTime::currentDateTimeUtc();
    if (s == ConnStatus::Disconnected) connectedDate_.reset();
    emit changed();
}

qint64 interfaceBytes(const QString& ifname, const char* which) {
    if (ifname.isEmpty() || ifname.contains(QLatin1Char('/'))) return 0;
    QFile f(QStringLiteral("/sys/class/net/%1/statistics/%2").arg(ifname, QLatin1String(which)));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    return f.readAll().trimmed().toLongLong();
}

bool interfaceUp(const QString& ifname) {
    if (ifname.isEmpty() || ifname.contains(QLatin1Char('/'))) return false;
    QFile f(QStringLiteral("/sys/class/net/%1/flags").arg(ifname));
    if (!f.open(QIODevice::ReadOnly)) return false;
    bool ok = false;
    // The file holds hexadecimal text: 0x1003 has bit 0 set and is up, 0x1002 is down.
    const uint flags = f.readAll().trimmed().toUInt(&ok, 16);
    return ok && (flags & 0x1);  // IFF_UP
}

void tieToDaemon(QProcess& process) {
    // Taken before the fork, since getpid() in the child would give the child's own number.
    const pid_t daemon = ::getpid();
    process.setChildProcessModifier([daemon] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != daemon) ::_exit(1);  // it died before the line above
    });
}

QString makeRunDir(const QString& base, const QString& id) {
    // The id is one of ours and exact; still, never follow a link here or create parents.
    if (id.isEmpty() || id.contains(QLatin1Char('/')) || id.startsWith(QLatin1Char('.'))) return {};
    const QString dir = base + QLatin1Char('/') + id;
    const QByteArray b = QFile::encodeName(base), d = QFile::encodeName(dir);
    struct stat st {};
    if (::lstat(b.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    if (::mkdir(d.constData(), 0700) != 0 && errno != EEXIST) return {};
    // EEXIST lets an existing directory be reused, so it must prove to be a real one owned by this
    // user.
    if (::lstat(d.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return {};
    ::chmod(d.constData(), 0700);
    return dir;
}

bool writePrivateFile(const QString& path, const QByteArray& data) {
    // With the old entry gone and NewOnly, open() creates a fresh file and cannot write through a
    // link left at path.
    QFile::remove(path);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return false;
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    const bool ok = f.write(data) == data.size();
    f.close();
    return ok;
}

}  // namespace tovar::tunneld
