#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

namespace tovar::test {

// A helper program of the session, started with `env`; none when it did not start.
std::unique_ptr<QProcess> spawn(const QString& program, const QStringList& args, const QProcessEnvironment& env);
// Stops it (TERM, then KILL) and forgets it.
void stop(std::unique_ptr<QProcess>& p);
// Reads a process's output until it holds `marker`; the output so far is kept in `seen`.
bool readUntil(QProcess& p, QByteArray& seen, const QByteArray& marker, int ms = 10000);
// Why a test of these programs cannot run here ("Xvfb is missing …"); empty when all are on the PATH.
QString missingTools(const QStringList& tools);

// A private X server and session bus for programs whose home and runtime folder is `home`.
struct PrivateSession {
    std::unique_ptr<QProcess> x;
    std::unique_ptr<QProcess> bus;
    QString busAddress;
    // This environment with HOME, the XDG folders, DISPLAY and the bus address of the session.
    QProcessEnvironment env;
    // Empty on success, else what failed.
    QString start(const QString& home);
    void stopAll();
};

}  // namespace tovar::test
