// The real window on a Wayland compositor, run by the desktop session test:
//   wayland_session_driver SOCKET_PATH
// prints "platform NAME", "rendered", "focused", then "text T" whenever the
// user field changes and "activation requested" when a later start asks for
// the window; a later start itself prints "secondary" and exits.
#include "host/main_window.h"
#include "host/single_instance.h"

#include <QApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickStyle>
#include <QTimer>

#include <cstdio>

using namespace tovar;

namespace {
void say(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

QQuickItem* findNamed(QQuickItem* from, const QString& name) {
    if (!from) return nullptr;
    if (from->objectName() == name && from->isVisible()) return from;
    for (QQuickItem* child : from->childItems())
        if (auto* found = findNamed(child, name)) return found;
    return nullptr;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 64;
    QApplication app(argc, argv);
    SingleInstance instance(QString::fromLocal8Bit(argv[1]));
    if (instance.claim() == SingleInstance::Role::secondary) {
        say(QStringLiteral("secondary"));
        return 0;
    }
    QApplication::setQuitOnLastWindowClosed(false);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    MainWindow w;
    QObject::connect(&instance, &SingleInstance::activationRequested, &w, [&w] {
        w.show();
        w.raise();
        w.requestActivate();
        say(QStringLiteral("activation requested"));
    });
    w.setUp();
    w.show();
    say(QStringLiteral("platform ") + QGuiApplication::platformName());

    bool rendered = false;
    QString lastText;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QQuickItem* field = findNamed(w.contentItem(), QStringLiteral("userField"));
        if (!rendered && field && w.isExposed()) {
            // More than one colour: the login screen was drawn, not a blank surface.
            const QImage shot = w.grabWindow();
            bool varied = false;
            for (int y = 0; y < shot.height() && !varied; y += 7)
                for (int x = 0; x < shot.width() && !varied; x += 7) varied = shot.pixel(x, y) != shot.pixel(0, 0);
            if (!varied) return;
            rendered = true;
            say(QStringLiteral("rendered"));
            if (auto* input = field->property("input").value<QQuickItem*>()) input->forceActiveFocus();
            say(QStringLiteral("focused"));
        }
        if (!field) return;
        const QString text = field->property("text").toString();
        if (text != lastText) say(QStringLiteral("text ") + (lastText = text));
    });
    poll.start(50);
    return app.exec();
}
