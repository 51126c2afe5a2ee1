#pragma once

#include "core/clock.h"
#include "host/daemon_client.h"
#include "host/keychain_store.h"

#include <QByteArray>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tovar::test {

class FakeDaemon;

// One configuration the fake daemon keeps, and its session; every answer is set by the test.
struct FakeSession {
    FakeSession(FakeDaemon* owner, QString id, bool tunnel) : owner(owner), id(std::move(id)), tunnel(tunnel) {}
    FakeDaemon* owner;
    QString id;
    bool tunnel;
    // As last saved (or seeded): kind, id, enabled, description, protocol.
    Json config = Json::object();

    // The daemon's numbering: invalid 0, disconnected 1, connecting 2, connected 3, reasserting 4, disconnecting 5.
    int status = 1;
    std::optional<QDateTime> connectedDate;
    // Sets the status and sends the status event, as the daemon does.
    void setStatus(int s, bool announce = true);

    std::optional<DaemonError> startError;
    int statusAfterStart = 2;
    // What stop leaves behind; none keeps the tunnel as it is.
    std::optional<int> statusAfterStop = 1;
    int startCalls = 0;
    int stopCalls = 0;

    bool answersLastError = true;
    std::optional<DaemonError> lastError;

    bool refusesMessages = false;
    bool answersMessages = true;
    QByteArray providerAnswer;
    std::optional<QByteArray> dnsAnswer;
    QList<QByteArray> messages;

    Json protocol() const { return config.value("protocol", Json()); }
    Json providerConfiguration() const { return protocol().value("provider_configuration", Json()); }
    Json statusJson() const;
};

// miranto-tunneld as the host sees it, in memory.
class FakeDaemon : public DaemonClient {
    Q_OBJECT
public:
    enum class Hello { Welcome, Refuse, Silent };
    FakeDaemon();
    QCoro::Task<Json> request(QString method, Json params = Json::object()) override;

    // A saved packet-tunnel configuration of this provider.
    std::shared_ptr<FakeSession> addSaved(const QString& bundleId);
    std::vector<std::shared_ptr<FakeSession>> tunnels;
    // The IKEv2 profile, saved by an earlier run.
    std::shared_ptr<FakeSession> personal;

    Hello hello = Hello::Welcome;
    // Requests that fail, by method, or by "configs.list tunnel" / "configs.save personal" and the like.
    std::map<QString, DaemonError> failing;
    // Every request, as "method" or "method kind" for configurations.
    QStringList calls;
    int count(const QString& call) const { return int(calls.count(call)); }

    struct Item {
        QString service, account;
        QByteArray secret, ref;
    };
    std::vector<Item> items;
    qint32 addStatus = KeychainStore::kSuccess;
    std::optional<qint32> copyStatus;
    bool copyWithoutData = false;
    int itemCount(const QString& account) const;
    QByteArray secretOf(const QString& account) const;

private:
    std::shared_ptr<FakeSession> find(const QString& id) const;
    Json keychain(const QString& method, const Json& params);
    int next_ = 0;
    ClockSignal never_;
};

// Runs a task while moving the manual clock only as far as its own timers need.
template <typename T>
struct Run {
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
    std::optional<Value> value;
    std::exception_ptr error;
    bool done = false;
    Ms advanced{0};
};

template <typename T>
std::shared_ptr<Run<T>> launch(QCoro::Task<T> task) {
    auto r = std::make_shared<Run<T>>();
    [](QCoro::Task<T> t, std::shared_ptr<Run<T>> out) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(t);
            } else {
                out->value.emplace(co_await std::move(t));
            }
        } catch (...) {
            out->error = std::current_exception();
        }
        out->done = true;
    }(std::move(task), r);
    return r;
}

template <typename R>
void settle(ManualClock& clock, R& run, Ms limit = Ms(60000)) {
    ManualClock::drain();
    while (!run.done && run.advanced < limit) {
        const auto due = clock.nextDue();
        if (!due) {
            ManualClock::drain();
            if (run.done) break;
            return;
        }
        const Ms step = std::max(*due, Ms(1));
        clock.advance(step);
        run.advanced += step;
        ManualClock::drain();
    }
}

}  // namespace tovar::test
