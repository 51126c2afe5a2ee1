/*
 * Sends notices to the freedesktop service over D-Bus and limits how often they appear. observe()
 * turns tunnel changes into notices, post() sends one or holds it back, and send() stamps the time
 * that the next gap is measured from.
 */
#include "desktop_notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QVariantMap>

namespace tovar {

namespace {
constexpr int kExpireMs = 6000;
}

FreedesktopNotifier::FreedesktopNotifier(QDBusConnection bus, QString appIcon, QString desktopEntry, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), appIcon_(std::move(appIcon)), desktopEntry_(std::move(desktopEntry)) {}

void FreedesktopNotifier::show(const QString& title, const QString& body) {
    if (!bus_.isConnected()) return;
    QDBusMessage m = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                                    QLatin1String(kService), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), desktopEntry_);
    hints.insert(QStringLiteral("category"), QStringLiteral("network"));
    // The body is shown as markup by some servers: plain text only.
    QString plain = body.toHtmlEscaped();
    // Passing lastId_ makes the server replace that notice instead of adding another; 0 asks for a
    // new one.
    m << QStringLiteral("MIRANTO") << lastId_ << appIcon_ << title << plain << QStringList() << hints << kExpireMs;
    auto* w = new QDBusPendingCallWatcher(bus_.asyncCall(m), this);
    connect(w, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        const QDBusPendingReply<uint> r = *call;
        if (r.isValid()) lastId_ = r.value();
        call->deleteLater();
    });
}

NotificationCenter::NotificationCenter(std::shared_ptr<DesktopNotifier> out, std::shared_ptr<Clock> clock,
                                       std::function<bool()> enabled, QObject* parent)
    : QObject(parent), out_(std::move(out)), clock_(std::move(clock)), enabled_(std::move(enabled)) {}

void NotificationCenter::observe(const TunnelView& view) {
    // The tracker follows every change, shown or not, so turning notices on
    // later does not replay old news.
    const std::optional<Notice> n = tracker_.next(view);
    if (n) post(n->title, n->body);
}

void NotificationCenter::post(const QString& title, const QString& body) {
    if (enabled_ && !enabled_()) return;
    const Ms now = clock_->elapsed();
    // The first notice has no predecessor and goes out at once.
    if (!lastSent_ || now - *lastSent_ >= kMinGap) {
        send(title, body);
        return;
    }
    // A newer notice overwrites the waiting one, and the timer already running will pick it up.
    pending_ = std::make_pair(title, body);
    if (pendingTimer_.isActive()) return;
    // The wait is only the rest of the gap: sent at 10000 ms and posted at 12000 ms leaves 10000 +
    // 5000 - 12000 = 3000 ms.
    pendingTimer_ = clock_->singleShot(*lastSent_ + kMinGap - now, [this] {
        if (!pending_) return;
        const auto [t, b] = *std::exchange(pending_, std::nullopt);
        // Asked again because the user may have turned notices off during the wait; the held
        // notice is then dropped.
        if (enabled_ && !enabled_()) return;
        send(t, b);
    });
}

void NotificationCenter::send(const QString& title, const QString& body) {
    lastSent_ = clock_->elapsed();
    out_->show(title, body);
}

}  // namespace tovar
