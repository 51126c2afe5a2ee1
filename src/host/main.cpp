#include "main_window.h"

#include <QGuiApplication>
#include <QQuickStyle>

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("MIRANTO"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("MIRANTO"));
    // Closing the window quits, also while a tunnel is up; the tunnel stays.
    QGuiApplication::setQuitOnLastWindowClosed(true);
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    tovar::MainWindow window;
    window.awakeFromNib();
    window.show();
    return QGuiApplication::exec();
}
