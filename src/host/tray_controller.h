#pragma once

#include "tunnel_control.h"
#include "tunnel_view.h"

#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWindow>

#include <functional>
#include <memory>

namespace tovar {

class NotificationCenter;

// The panel icon and its menu. With a tray, closing the window while a
// tunnel is up or on the way only hides it; without one nothing changes.
class TrayController : public QObject {
    Q_OBJECT
public:
    enum class QuitChoice { disconnectAndQuit, keepAndQuit, cancel };
    struct Hooks {
        // Asked on 종료 while a tunnel is up or on the way; default: a dialog.
        std::function<QuitChoice()> askQuit;
        // Ends the app; default: the application's quit.
        std::function<void()> quit;
    };

    TrayController(QWindow* window, bool trayAvailable, Hooks hooks = {}, QObject* parent = nullptr);
    ~TrayController() override;

    // The controller appears once the store opened; the same one again is a no-op.
    void setControl(TunnelControl* control);
    void setNotifications(NotificationCenter* n) { notifications_ = n; }

    bool active() const { return available_; }
    QMenu* menu() { return &menu_; }
    QAction* stateAction() const { return stateLine_; }
    QAction* toggleAction() const { return toggle_; }
    QAction* liftBlockAction() const { return liftBlock_; }
    QAction* openAction() const { return open_; }
    QAction* quitAction() const { return quit_; }
    TunnelView view() const { return view_; }
    QIcon currentIcon() const { return icon_.icon(); }

    // The panel icon's picture for a state, drawn from the brand mark.
    static QIcon iconFor(TunnelView::Icon kind);
    static QString quitQuestion();
    // The quit question as a dialog in the window's colours (the installed theme's), not the desktop's grey.
    static std::unique_ptr<QMessageBox> quitBox();

    // A left click on the icon.
    void toggleWindow();
    void showWindow();
    // 종료 from the menu.
    void requestQuit();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void disconnectThenQuit();
    static QuitChoice askWithDialog();

    QPointer<QWindow> window_;
    bool available_;
    Hooks hooks_;
    QPointer<TunnelControl> control_;
    QPointer<NotificationCenter> notifications_;
    TunnelView view_;
    QSystemTrayIcon icon_;
    QMenu menu_;
    QAction* stateLine_;
    QAction* toggle_;
    QAction* liftBlock_;
    QAction* open_;
    QAction* quit_;
    bool toldHidden_ = false;
    bool quitting_ = false;
};

}  // namespace tovar
