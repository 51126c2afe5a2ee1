#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tovar {

// An app the user may pick for split tunnelling.
struct SplitTunnelApp {
    // The mobile package id, or the desktop entry's id ("org.example.App.desktop").
    QString packageName;
    QString label;
    // The plain process names it runs as; what a desktop selection stores.
    QStringList processes = {};
    // A local image file, or empty.
    QString icon = {};
    bool operator==(const SplitTunnelApp&) const = default;
};

class AppCatalog {
public:
    virtual ~AppCatalog() = default;
    virtual QCoro::Task<QList<SplitTunnelApp>> list() = 0;
};

// A platform that does not attribute connections to apps: nothing to pick.
class IosAppCatalog final : public AppCatalog {
public:
    QCoro::Task<QList<SplitTunnelApp>> list() override;
};

// A process name as the kernel and the daemon take it: one plain file name,
// no path, no pattern, no blank or control character, at most 64 bytes.
bool isPlainProcessName(const QString& name);

struct DesktopCatalogLimits {
    int maxFiles = 3000;  // desktop entries looked at, over all folders
    qint64 maxFileBytes = 64 * 1024;
    int batch = 24;  // files read between two turns of the event loop
    // A slow disk or network home ends the scan with what was read by then.
    qint64 maxMillis = 3000;
};

// The desktop apps of the XDG data folders. Files are read on the UI thread in
// small batches with the event loop run between them, and the scan stops at
// fixed limits, so a huge or slow folder cannot hold the window.
class DesktopAppCatalog final : public AppCatalog {
public:
    using Limits = DesktopCatalogLimits;
    // Folders in priority order (an entry id found first hides later ones);
    // none: $XDG_DATA_HOME, then $XDG_DATA_DIRS, then the flatpak export folders.
    explicit DesktopAppCatalog(std::optional<QStringList> dataDirs = std::nullopt, Limits limits = {});
    QCoro::Task<QList<SplitTunnelApp>> list() override;

    static QStringList defaultDataDirs();
    // One entry's text; none when it is not an app a user starts or names no
    // process we can resolve.
    static std::optional<SplitTunnelApp> parseEntry(const QByteArray& text, const QString& id);
    // The process names behind an Exec line, wrappers resolved where they can be.
    static QStringList processesOfExec(const QString& exec);
    // Splits an Exec value by the desktop entry quoting rules; field codes dropped.
    static QStringList splitExec(const QString& exec);
    // Korean collation by name, then by id; equal name and processes kept once.
    static QList<SplitTunnelApp> sortedUnique(QList<SplitTunnelApp> apps);

private:
    QString iconFile(const QString& icon) const;
    QStringList dataDirs_;
    Limits limits_;
};

// The catalogue this build uses by default.
std::shared_ptr<AppCatalog> platformAppCatalog();

}  // namespace tovar
