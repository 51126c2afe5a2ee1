#pragma once

#include <QString>

namespace tovar {

// The XDG autostart entry that starts MIRANTO, hidden in the tray, at login.
class AutostartEntry {
public:
    static constexpr const char* kHiddenFlag = "--hidden";

    // In $XDG_CONFIG_HOME/autostart, named after the app's desktop file.
    static QString defaultPath(const QString& appId);

    AutostartEntry(QString path, QString program);

    bool present() const;
    // Writes or removes the entry; false when the file could not be changed.
    bool apply(bool on) const;
    QString text() const;

private:
    QString path_;
    QString program_;
};

}  // namespace tovar
