#pragma once

#include "platform/method_channel.h"
#include "platform/plugin_registry.h"

#include <QQuickView>
#include <QRect>
#include <QSize>

#include <optional>

namespace tovar {

class StartupHost;

// The one window: the toolkit's view, in which the library runs.
class MainWindow : public QQuickView {
    Q_OBJECT
public:
    static constexpr QSize kMaxContent{1120, 760};
    static constexpr QSize kMinContent{640, 480};
    static constexpr int kScreenMargin = 40;

    MainWindow();

    // Sets the window up: the view, the plug-ins, the channels, then the size.
    void setUp();
    // Sizes the window to its screen and centres it.
    void resizeToScreen();

    // The content size for a screen's available area; none: no screen.
    static QSize contentSizeFor(const std::optional<QRect>& available);

    BinaryMessenger* messenger() { return &messenger_; }
    const PluginRegistry& plugins() const { return plugins_; }

signals:
    // The library runs in the window; its controller may still be opening.
    void started(StartupHost* host);

private:
    BinaryMessenger messenger_;
    PluginRegistry plugins_;
};

}  // namespace tovar
