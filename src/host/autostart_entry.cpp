/*
 * Builds a desktop entry whose Exec line starts the program with the hidden flag, and writes or
 * removes it at one fixed path. Nothing is cached: the file's existence is the whole state, so
 * present() also notices changes made elsewhere.
 */
#include "autostart_entry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace tovar {

QString AutostartEntry::defaultPath(const QString& appId) {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart/") + appId +
           QStringLiteral(".desktop");
}

AutostartEntry::AutostartEntry(QString path, QString program) : path_(std::move(path)), program_(std::move(program)) {}

bool AutostartEntry::present() const { return QFileInfo::exists(path_); }

QString AutostartEntry::text() const {
    // Exec quoting of the desktop entry format, then its string escapes: any path stays one argument.
    QString exec;
    for (const QChar c : program_) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            exec += QLatin1Char('\\');
        exec += c;
    }
    // Doubling comes after the loop so that it covers the backslashes added there: a$b becomes
    // a\$b and then a\\$b.
    exec.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    exec = QLatin1Char('"') + exec + QLatin1Char('"');
    exec.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // The three values go in with one arg() call, so a percent sign inside the path is never taken
    // for a placeholder.
    return QStringLiteral("[Desktop Entry]\nType=Application\nName=MIRANTO\nComment[ko]=로그인할 때 MIRANTO를 트레이에서 시작합니다\n"
                          "Comment=Starts MIRANTO in the tray at login\nExec=%1 %2\nIcon=%3\nTerminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(exec, QLatin1String(kHiddenFlag), QFileInfo(path_).completeBaseName());
}

bool AutostartEntry::apply(bool on) const {
    if (!on) return !present() || QFile::remove(path_);
    QDir().mkpath(QFileInfo(path_).absolutePath());
    QSaveFile f(path_);
    if (!f.open(QIODevice::WriteOnly)) return false;
    // The result of write() can go unread because commit() fails after a write error and leaves
    // the old file in place.
    f.write(text().toUtf8());
    return f.commit();
}

}  // namespace tovar
