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

#include <cstdio>
#include <cstring>

namespace {

// --help and --version answer on the terminal and exit, display or not: they
// are read before anything opens a connection to a display.
bool answeredOnTheTerminal(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-v") == 0) {
            std::printf("MIRANTO %s (%s)\n", tovar::settings::kVersion, tovar::settings::kBuildNumber);
            return true;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("사용법: miranto [--hidden]\n\n"
                        "MIRANTO 창을 엽니다. 이미 실행 중이면 그 창을 보여 줍니다.\n\n"
                        "  --hidden     패널 아이콘만 띄운 채 시작합니다 (패널이 없으면 창을 엽니다)\n"
                        "  -h, --help     이 도움말을 보여 주고 끝냅니다\n"
                        "  -v, --version  버전을 보여 주고 끝냅니다\n\n"
                        "터널은 miranto-tunneld 서비스가 실행하며, miranto 그룹의 사용자만 쓸 수 있습니다.\n"
                        "그룹에 들어가려면: sudo adduser $USER miranto (그다음 다시 로그인)\n");
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (answeredOnTheTerminal(argc, argv)) return 0;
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

    window.setUp();
    // Started at login: only the panel icon, when there is a panel.
    const bool hidden = tray && app.arguments().contains(QLatin1String(tovar::AutostartEntry::kHiddenFlag));
    if (!hidden) window.show();
    return QApplication::exec();
}
