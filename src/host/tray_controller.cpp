/*
 * Puts the tunnel's state and controls into a tray icon and menu, and decides what closing the
 * window or quitting means while a tunnel is active. The attached control signals each change, and
 * a refresh copies its view into a cached snapshot that drives the menu, the icon, the
 * notifications and the later quit decisions. Quitting and closing share one question and one path
 * that stops the tunnel first. Once that path starts, a flag blocks further quit requests.
 */
#include "tray_controller.h"

#include "brand/brands.h"
#include "core/async.h"
#include "desktop_notifier.h"
#include "ui/home/brand_mark.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/theme.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>

namespace tovar {

TrayController::TrayController(QWindow* window, bool trayAvailable, Hooks hooks, QObject* parent)
    : QObject(parent), window_(window), available_(trayAvailable), hooks_(std::move(hooks)) {
    // Callers may replace either hook; the empty ones are filled here, so later code calls both
    // without checking.
    if (!hooks_.askQuit) hooks_.askQuit = &TrayController::askWithDialog;
    if (!hooks_.quit) hooks_.quit = [] { QCoreApplication::quit(); };

    stateLine_ = menu_.addAction(QString());
    // Disabled because it serves as a label for the state, not as a command.
    stateLine_->setEnabled(false);
    menu_.addSeparator();
    toggle_ = menu_.addAction(QString());
    liftBlock_ = menu_.addAction(QStringLiteral("인터넷 차단 해제"));
    liftBlock_->setVisible(false);
    open_ = menu_.addAction(QStringLiteral("창 열기"));
    menu_.addSeparator();
    quit_ = menu_.addAction(QStringLiteral("종료"));
    connect(toggle_, &QAction::triggered, this, [this] {
        if (control_) control_->toggle();
    });
    connect(liftBlock_, &QAction::triggered, this, [this] {
        if (control_) control_->liftBlock();
    });
    connect(open_, &QAction::triggered, this, &TrayController::showWindow);
    connect(quit_, &QAction::triggered, this, &TrayController::requestQuit);

    icon_.setContextMenu(&menu_);
    icon_.setToolTip(QStringLiteral("MIRANTO"));
    connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::Trigger) toggleWindow();
    });
    // Fills in the texts and icon left empty above. It has to follow the creation of the actions,
    // which refresh uses unchecked, and precede showing the icon.
    refresh();
    // Tests ask for the tray's behaviour on platforms that have none to show it on.
    if (available_ && QSystemTrayIcon::isSystemTrayAvailable()) icon_.show();
    // Without a panel the close still has to ask before it drops a tunnel.
    if (window_) window_->installEventFilter(this);
}

TrayController::~TrayController() {
    if (window_) window_->removeEventFilter(this);
}

// Passing null detaches the tray and shows a default view. The early return keeps the same control
// from being connected twice, which would run refresh twice per change.
void TrayController::setControl(TunnelControl* control) {
    if (control == control_) return;
    if (control_) disconnect(control_, nullptr, this, nullptr);
    control_ = control;
    if (control_) connect(control_, &TunnelControl::changed, this, &TrayController::refresh);
    refresh();
}

// Takes a new snapshot and redraws everything from it. requestQuit and eventFilter read view_
// rather than the control, so a change that skips this method would leave them deciding on old
// state.
void TrayController::refresh() {
    view_ = control_ ? control_->view() : TunnelView{};
    stateLine_->setText(view_.line());
    toggle_->setText(view_.toggleLabel());
    // Signed out there is nothing to connect; disconnecting stays possible.
    toggle_->setEnabled(control_ && (view_.signedIn || view_.up() || view_.moving()) && !quitting_);
    liftBlock_->setVisible(control_ && view_.blocked);
    quit_->setEnabled(!quitting_);
    icon_.setIcon(iconFor(view_.icon()));
    icon_.setToolTip(QStringLiteral("MIRANTO · ") + view_.line());
    if (notifications_) notifications_->observe(view_);
}

// Draws the mark at each size separately, so strokes and badges are fitted to small icons instead
// of being scaled down. Idle and moving differ by fill; error and blocked also get a badge in the
// lower right corner.
QIcon TrayController::iconFor(TunnelView::Icon kind) {
    const BrandConfig& b = kestoBrand();
    QColor fill = b.accentColor;
    switch (kind) {
    case TunnelView::Icon::idle: fill = b.textMutedColor; break;
    case TunnelView::Icon::moving: fill = b.goldColor; break;
    case TunnelView::Icon::connected: fill = b.accentColor; break;
    case TunnelView::Icon::error: fill = blendOver(Qt::black, 0.45, b.textMutedColor); break;
    case TunnelView::Icon::blocked: fill = b.accentColor; break;
    }
    QIcon icon;
    for (int s : {16, 22, 24, 32, 48, 64}) {
        QPixmap pm(s, s);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        BrandMark::paintMark(p, QRectF(0, 0, s, s), fill, b.onAccentColor);
        if (kind == TunnelView::Icon::error) {
            // A red badge with a bar: the tunnel failed or dropped.
            const qreal r = s * 0.26;
            // The centre lies one radius in from the right and bottom edges, so the badge just
            // touches them: at 64 pixels r is 16.64 and the centre is at 47.36.
            const QPointF c(s - r, s - r);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(b.accentColor);
            p.drawEllipse(c, r, r);
            p.setBrush(Qt::white);
            p.drawRect(QRectF(c.x() - r * 0.55, c.y() - r * 0.16, r * 1.1, r * 0.32));
        } else if (kind == TunnelView::Icon::blocked) {
            // A barred white disc over the whole mark: nothing gets out.
            const qreal r = s * 0.30;
            const QPointF c(s - r, s - r);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::white);
            p.drawEllipse(c, r, r);
            // The line width has a floor for small icons: at 16 pixels 7% would be 1.12, so 1.5 is
            // used, while 64 pixels gives 4.48.
            p.setPen(QPen(QColor(0xC9, 0x1F, 0x1F), std::max(1.5, s * 0.07)));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(c, r * 0.72, r * 0.72);
            p.drawLine(c + QPointF(-r * 0.5, -r * 0.5), c + QPointF(r * 0.5, r * 0.5));
        }
        // Painting must end before the pixmap is handed to the icon.
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

void TrayController::toggleWindow() {
    if (!window_) return;
    // A minimized window can still count as visible, so it is tested separately and brought back
    // instead of hidden.
    if (window_->isVisible() && window_->windowState() != Qt::WindowMinimized) window_->hide();
    else showWindow();
}

void TrayController::showWindow() {
    if (!window_) return;
    // Only a minimized window has its state reset; a maximized or full-screen one keeps it.
    if (window_->windowState() == Qt::WindowMinimized) window_->setWindowState(Qt::WindowNoState);
    window_->show();
    window_->raise();
    window_->requestActivate();
}

QString TrayController::quitQuestion() {
    return QStringLiteral("VPN이 연결되어 있습니다. 종료하기 전에 연결을 해제할까요?");
}

// The button roles carry the answer: askWithDialog maps them to a QuitChoice, so changing a role
// here changes what the button does. The box has no parent and belongs to the caller.
std::unique_ptr<QMessageBox> TrayController::quitBox() {
    auto box = std::make_unique<QMessageBox>();
    box->setObjectName(QStringLiteral("quitBox"));
    box->setWindowTitle(QStringLiteral("MIRANTO 종료"));
    box->setText(quitQuestion());
    QPushButton* off = box->addButton(QStringLiteral("연결 해제 후 종료"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("연결 유지하고 종료"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QStringLiteral("취소"), QMessageBox::RejectRole);
    box->setDefaultButton(off);
    // Escape or closing the box counts as cancel, so dismissing the question never ends the
    // program.
    box->setEscapeButton(cancel);
    if (const Theme* t = Theme::current()) {
        const auto c = [](const QColor& color) { return color.name(QColor::HexRgb); };
        // The placeholders are numbered by argument order, not by position in the text: %6 is the
        // accent colour used in several rules and %8 the font family. All eight go through one arg
        // call, so inserted text is not scanned for placeholders again.
        box->setStyleSheet(QStringLiteral("QMessageBox { background: %1; }"
                                          "QMessageBox * { font-family: \"%8\"; }"
                                          "QLabel { color: %2; font-size: 14px; }"
                                          "QPushButton { background: %3; color: %4; border: 1px solid %5;"
                                          " border-radius: 10px; padding: 8px 16px; font-size: 13px; font-weight: 600; }"
                                          "QPushButton:hover { border-color: %6; }"
                                          "QPushButton:focus { border: 2px solid %6; }"
                                          "QPushButton:default { background: %6; color: %7; border-color: %6; }")
                               .arg(c(t->surface()), c(t->text()), c(t->tonal()), c(t->onTonal()),
                                    c(t->controlBorder()), c(t->accent()), c(t->onAccent()), t->fontFamily()));
    } else {
        box->setIcon(QMessageBox::Question);
    }
    return box;
}

// Blocks the caller in a nested event loop until the box closes. No clicked button, or any role
// not listed, means cancel.
TrayController::QuitChoice TrayController::askWithDialog() {
    auto box = quitBox();
    box->exec();
    QAbstractButton* clicked = box->clickedButton();
    if (!clicked) return QuitChoice::cancel;
    switch (box->buttonRole(clicked)) {
    case QMessageBox::AcceptRole: return QuitChoice::disconnectAndQuit;
    case QMessageBox::DestructiveRole: return QuitChoice::keepAndQuit;
    default: return QuitChoice::cancel;
    }
}

// With no control or an idle tunnel it quits without asking. A tunnel still connecting or
// disconnecting gets the question too.
void TrayController::requestQuit() {
    if (quitting_) return;
    if (!control_ || !(view_.up() || view_.moving())) {
        hooks_.quit();
        return;
    }
    switch (hooks_.askQuit()) {
    case QuitChoice::cancel: return;
    case QuitChoice::keepAndQuit: hooks_.quit(); return;
    case QuitChoice::disconnectAndQuit: break;
    }
    disconnectThenQuit();
}

void TrayController::disconnectThenQuit() {
    // Set before refresh, which then disables the toggle and quit entries while the stop is
    // running.
    quitting_ = true;
    refresh();
    // Stops or cancels, whichever the tunnel is doing; the controller bounds the wait.
    startDetached([](QPointer<TrayController> self, QPointer<TunnelControl> c) -> QCoro::Task<> {
        // The pointers are parameters, not captures, because the coroutine frame keeps parameters
        // while the temporary lambda is gone after the first suspension. Either object may vanish
        // meanwhile: without a control the stop is skipped, without the controller nothing quits.
        if (c) co_await c->stop();
        if (self) self->hooks_.quit();
    }(this, control_), "disconnect and quit");
}

// Returning false lets the close go on; returning true after ignore keeps the window from closing.
bool TrayController::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_ || event->type() != QEvent::Close) return QObject::eventFilter(watched, event);
    if (!control_ || !(view_.up() || view_.moving())) return false;  // idle: closing quits
    if (!available_) {
        // Nowhere to hide: closing is quitting, so it asks what 종료 asks.
        if (quitting_) {
            // The stop is already under way and will quit by itself, so another close neither asks
            // again nor closes early.
            event->ignore();
            return true;
        }
        switch (hooks_.askQuit()) {
        // Here the close itself goes ahead; the quit hook is not called.
        case QuitChoice::keepAndQuit: return false;
        case QuitChoice::cancel: event->ignore(); return true;
        case QuitChoice::disconnectAndQuit: break;
        }
        event->ignore();
        disconnectThenQuit();
        return true;
    }
    event->ignore();
    window_->hide();
    // Told once per controller. The flag is set only when a notifier exists, so hiding without one
    // does not use up the message.
    if (!toldHidden_ && notifications_) {
        toldHidden_ = true;
        notifications_->post(QStringLiteral("MIRANTO가 계속 실행 중입니다"),
                             QStringLiteral("연결을 유지하려고 트레이로 숨겼습니다. 트레이 아이콘을 누르면 창이 다시 열립니다."));
    }
    return true;
}

}  // namespace tovar
