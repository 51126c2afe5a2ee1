#pragma once

#include "core/clock.h"
#include "platform/system_events.h"

#include <QString>

#include <memory>

class QSocketNotifier;

namespace tovar {

// Sleep and wake from logind on the system bus; network changes from the
// kernel's address and link notices, and from NetworkManager's primary
// connection where it runs. Without a system bus or NetworkManager the
// missing half stays silent.
class LinuxSystemEvents final : public SystemEvents {
    Q_OBJECT
public:
    explicit LinuxSystemEvents(std::shared_ptr<Clock> clock, QObject* parent = nullptr);
    ~LinuxSystemEvents() override;

    bool online() const override { return !fingerprint_.isEmpty(); }
    // The addresses of the up interfaces a tunnel does not own, one text; empty when there are none.
    static QString currentFingerprint();

private slots:
    void onPrepareForSleep(bool start);
    void onNetworkManagerChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

private:
    void watchKernel();
    void drainKernel();
    void rescanSoon();
    void rescan(bool force);

    std::shared_ptr<Clock> clock_;
    QString fingerprint_;
    int netlink_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    TimerHandle debounce_;
    TimerHandle poll_;
    bool forcePending_ = false;
};

}  // namespace tovar
