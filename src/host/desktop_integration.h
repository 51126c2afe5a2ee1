#pragma once

#include "autostart_entry.h"
#include "desktop_notifier.h"
#include "tray_controller.h"

#include <QObject>
#include <QPointer>

#include <memory>

namespace tovar {

class AppState;
class StartupHost;

// What the Linux desktop adds around the window: the panel icon, the
// notices and the autostart entry, all following the one controller.
class DesktopIntegration : public QObject {
    Q_OBJECT
public:
    struct Parts {
        QWindow* window = nullptr;
        bool trayAvailable = false;
        std::shared_ptr<DesktopNotifier> notifier;
        std::shared_ptr<Clock> clock;
        QString autostartPath;
        QString program;
        TrayController::Hooks hooks;
    };

    explicit DesktopIntegration(Parts parts, QObject* parent = nullptr);

    // Follows the start-up host: the controller appears once the store opened.
    void attach(StartupHost* host);
    void setState(AppState* state);

    TrayController* tray() { return &tray_; }
    NotificationCenter* notifications() { return &notices_; }
    const AutostartEntry& autostart() const { return autostart_; }

private:
    void syncAutostart();

    QPointer<AppState> state_;
    std::unique_ptr<AppStateControl> control_;
    NotificationCenter notices_;
    TrayController tray_;
    AutostartEntry autostart_;
};

}  // namespace tovar
