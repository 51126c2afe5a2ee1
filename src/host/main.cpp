#include "app.h"
#include "autostart_entry.h"
#include "build_settings.h"
#include "desktop_integration.h"
#include "main_window.h"
#include "single_instance.h"

#include <QApplication>
#include <QDBusConnection>
#include <QIcon>
#include <QQuickStyle>
#include <QSystemTrayIcon>

int main(int argc, char* argv[]) {
    // Widgets only for the panel icon's menu and the quit question.
    QApplication app(argc, argv);
    // The launcher entry, the icon and the notices share the bundle id.
    const QString appId = QString::fromLatin1(tovar::settings::kBundleId);
    QApplication::setApplicationName(QStringLiteral("MIRANTO"));
    QApplication::setApplicationDisplayName(QStringLiteral("MIRANTO"));
    // The panel groups the window with the launcher entry of this name.
    QGuiApplication::setDesktopFileName(appId);
    QApplication::setWindowIcon(QIcon::fromTheme(appId,
                                                 tovar::TrayController::iconFor(tovar::TunnelView::Icon::connected)));

    tovar::SingleInstance instance(tovar::SingleInstance::defaultSocketPath());
    if (instance.claim() == tovar::SingleInstance::Role::secondary) return 0;

    // Closing the window quits, also while a tunnel is up; the tunnel stays.
    // With a panel icon a window closed while a tunnel runs is only hidden.
    QApplication::setQuitOnLastWindowClosed(true);
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    tovar::MainWindow window;
    const bool tray = QSystemTrayIcon::isSystemTrayAvailable();
    tovar::DesktopIntegration desktop({
        .window = &window,
        .trayAvailable = tray,
        .notifier = std::make_shared<tovar::FreedesktopNotifier>(QDBusConnection::sessionBus(), appId,
                                                                 appId),
        .clock = std::make_shared<tovar::SystemClock>(),
        .autostartPath = tovar::AutostartEntry::defaultPath(appId),
        .program = QApplication::applicationFilePath(),
        .hooks = {},
    });
    QObject::connect(&instance, &tovar::SingleInstance::activationRequested, desktop.tray(), &tovar::TrayController::showWindow);
    QObject::connect(&window, &tovar::MainWindow::started, &desktop, &tovar::DesktopIntegration::attach);

    window.awakeFromNib();
    // Started at login: only the panel icon, when there is a panel.
    const bool hidden = tray && app.arguments().contains(QLatin1String(tovar::AutostartEntry::kHiddenFlag));
    if (!hidden) window.show();
    return QApplication::exec();
}
