#pragma once

#include "platform/method_channel.h"

#include <QString>

#include <functional>
#include <memory>

namespace tovar {

// Where a sleep lock comes from. done gets a descriptor that holds the lock until
// it is closed, or -1 when none was given; it may run before inhibit returns.
class InhibitorBus {
public:
    virtual ~InhibitorBus() = default;
    virtual void inhibit(QString what, QString who, QString why, QString mode, std::function<void(int fd)> done) = 0;
};

// logind's Inhibit on the system bus; without a bus every request gets -1.
class LogindInhibitorBus final : public InhibitorBus {
public:
    void inhibit(QString what, QString who, QString why, QString mode, std::function<void(int fd)> done) override;
};

// Holds a lock against sleep while the user asked for it and a tunnel is up or
// moving; lets go at disconnect, on error (also an error answer of the host) and
// when the user turns it off.
class SleepInhibitor {
public:
    explicit SleepInhibitor(std::shared_ptr<InhibitorBus> bus);
    ~SleepInhibitor();
    SleepInhibitor(const SleepInhibitor&) = delete;
    SleepInhibitor& operator=(const SleepInhibitor&) = delete;

    void setWanted(bool on);
    // A phase of the host's status map.
    void setPhase(const QString& phase);
    bool held() const { return fd_ >= 0; }

private:
    void update();
    void release();

    std::shared_ptr<InhibitorBus> bus_;
    bool wanted_ = false;
    bool tunnel_ = false;
    bool asking_ = false;
    int fd_ = -1;
    std::shared_ptr<int> generation_ = std::make_shared<int>(0);
};

// The vpn channel's handler with the lock kept in step: the keep-awake flag of
// every start, the phase of every status reply, and the app's "keepAwake" call.
MethodCallHandler withSleepGuard(MethodCallHandler inner, std::shared_ptr<SleepInhibitor> inhibitor);

}  // namespace tovar
