/*
 * Starts and stops the helper programs of a session test and reads what they print.
 * PrivateSession::start builds one environment step by step: the X server's display goes in before
 * the bus starts, and the bus address after it, both learnt from a line the program prints.
 */
#include "session_helpers.h"

#include <QDeadlineTimer>
#include <QStandardPaths>

namespace tovar::test {

std::unique_ptr<QProcess> spawn(const QString& program, const QStringList& args, const QProcessEnvironment& env) {
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(env);
    p->start(program, args);
    // A program that did not start is destroyed here, so callers get null, not a dead process.
    if (!p->waitForStarted(5000)) return nullptr;
    return p;
}

void stop(std::unique_ptr<QProcess>& p) {
    if (!p) return;
    p->terminate();
    if (!p->waitForFinished(3000)) {
        p->kill();
        p->waitForFinished(3000);
    }
    p.reset();
}

bool readUntil(QProcess& p, QByteArray& seen, const QByteArray& marker, int ms) {
    QDeadlineTimer until(ms);
    while (!seen.contains(marker)) {
        // A program that has ended may have left output behind, so it is read once more before the
        // answer is given.
        if (until.hasExpired() || p.state() != QProcess::Running) {
            seen += p.readAllStandardOutput();
            return seen.contains(marker);
        }
        // Short waits, so that the deadline and the program's end are noticed within about 100 ms.
        p.waitForReadyRead(100);
        seen += p.readAllStandardOutput();
    }
    return true;
}

QString missingTools(const QStringList& tools) {
    for (const QString& t : tools)
        if (QStandardPaths::findExecutable(t).isEmpty()) return t + QStringLiteral(" is missing (scripts/setup installs it)");
    return {};
}

// On a failure, whatever already runs is left for stopAll() to end.
QString PrivateSession::start(const QString& home) {
    env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    // The X server picks a free display and names it on its output.
    x = spawn(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                                        QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                                        QStringLiteral("1024x768x24")},
              env);
    QByteArray display;
    if (!x || !readUntil(*x, display, "\n")) return QStringLiteral("Xvfb named no display");
    // "99" and a newline become ":99". It is set before the bus starts, so programs the bus
    // launches inherit it.
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + QString::fromLatin1(display.trimmed()));
    bus = spawn(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                 QStringLiteral("--print-address=1")},
                env);
    QByteArray address;
    if (!bus || !readUntil(*bus, address, "\n")) return QStringLiteral("the session bus named no address");
    busAddress = QString::fromLatin1(address.trimmed());
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    return {};
}

void PrivateSession::stopAll() {
    stop(bus);
    stop(x);
}

}  // namespace tovar::test
