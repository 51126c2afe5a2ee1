#include "main_window.h"

#include "app.h"
#include "core/async.h"
#include "host_channels.h"
#include "platform/qt_plugins.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>

namespace tovar {

MainWindow::MainWindow() {
    // The raster engine hands large fills to the global pool, which then keeps
    // a thread per core idle for half a minute. A window this size paints as
    // fast on one helper, and nothing else of ours uses the pool.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    // Our patterns are short and run on small texts; the regex JIT's compiler
    // alone costs more memory than they ever save in time.
    if (!qEnvironmentVariableIsSet("QT_ENABLE_REGEXP_JIT")) qputenv("QT_ENABLE_REGEXP_JIT", "0");
}

QSize MainWindow::contentSizeFor(const std::optional<QRect>& available) {
    // A 1024x768 area gives 984x728; 1440x900 leaves 1400x860, which is capped to 1120x760.
    if (!available) return kMaxContent;
    return {std::min(available->width() - kScreenMargin, kMaxContent.width()),
            std::min(available->height() - kScreenMargin, kMaxContent.height())};
}

void MainWindow::setUp() {
    // The plug-ins first, then the channels: the library calls both as soon
    // as it runs.
    plugins_ = makeQtPlugins(&messenger_);
    registerHostChannels(&messenger_, plugins_.urlLauncher.get());

    resizeToScreen();
    // Once more when the window is shown and its screen is known.
    QTimer::singleShot(0, this, [w = QPointer<MainWindow>(this)] {
        if (w) w->resizeToScreen();
    });

    startDetached([](PluginRegistry plugins, QPointer<MainWindow> w) -> QCoro::Task<> {
        if (!w) co_return;
        StartupHost* host = co_await tovar::main(std::move(plugins), w.data());
        if (w) emit w->started(host);
    }(plugins_, QPointer<MainWindow>(this)), "main");
}

void MainWindow::resizeToScreen() {
    QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    const std::optional<QRect> available = s ? std::optional<QRect>(s->availableGeometry()) : std::nullopt;
    setMinimumSize(kMinContent);
    const QSize size = contentSizeFor(available);
    resize(size);
    if (available) setPosition(available->center() - QPoint(size.width() / 2, size.height() / 2));
}

}  // namespace tovar
