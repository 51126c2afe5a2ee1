#pragma once

#include "core/clock.h"
#include "tunnel_view.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tovar {

// Where notifications go; tests put a fake behind it.
class DesktopNotifier {
public:
    virtual ~DesktopNotifier() = default;
    virtual void show(const QString& title, const QString& body) = 0;
};

// The freedesktop notification service on a session bus. Calls never block:
// a desktop without the service just shows nothing.
class FreedesktopNotifier final : public QObject, public DesktopNotifier {
    Q_OBJECT
public:
    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";

    FreedesktopNotifier(QDBusConnection bus, QString appIcon, QString desktopEntry, QObject* parent = nullptr);
    void show(const QString& title, const QString& body) override;
    // The service's id of the last notice shown; 0: none yet.
    uint lastId() const { return lastId_; }

private:
    QDBusConnection bus_;
    QString appIcon_;
    QString desktopEntry_;
    uint lastId_ = 0;  // replaced by the next one, so the panel keeps one MIRANTO notice
};

// The app's tunnel notices: off when the user turned them off, and at most
// one per kMinGap; within the gap the latest waits for the gap's end.
class NotificationCenter : public QObject {
    Q_OBJECT
public:
    static constexpr Ms kMinGap{5000};

    NotificationCenter(std::shared_ptr<DesktopNotifier> out, std::shared_ptr<Clock> clock,
                       std::function<bool()> enabled, QObject* parent = nullptr);

    // Feeds one controller change.
    void observe(const TunnelView& view);
    // A notice of the app itself (not about the tunnel), under the same gap.
    void post(const QString& title, const QString& body);

private:
    void send(const QString& title, const QString& body);

    std::shared_ptr<DesktopNotifier> out_;
    std::shared_ptr<Clock> clock_;
    std::function<bool()> enabled_;
    NoticeTracker tracker_;
    std::optional<Ms> lastSent_;
    std::optional<std::pair<QString, QString>> pending_;
    TimerHandle pendingTimer_;
};

}  // namespace tovar
