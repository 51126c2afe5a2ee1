/*
 * An in-memory platform for the host tests, and the means to run coroutines against a manual
 * clock. FakePlatform owns one fake per service and hands out their addresses; tests set public
 * fields to choose an answer and read counters and recorded arguments afterwards. launch() starts
 * a task and keeps its result or exception in a Run. settle() then alternates between draining
 * events and advancing the clock until the task is done, no timer is due or the limit is reached.
 */
#pragma once

#include "core/clock.h"
#include "host/platform/host_platform.h"

#include <QMap>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tovar::test {

// In-memory stand-in of the platform layer; every answer is set by the test.
class FakeConnection : public ne::VpnConnection {
    Q_OBJECT
public:
    // The owner is only stored here, which lets FakeNetworkExtension pass itself while it is still
    // being constructed.
    FakeConnection(ne::NetworkExtension* owner, bool tunnel) : owner_(owner), tunnel_(tunnel) {}
    ne::VpnStatus status() const override { return status_; }
    std::optional<QDateTime> connectedDate() const override { return connectedDate_; }
    QCoro::Task<> startVPNTunnel() override;
    void stopVPNTunnel() override;
    QCoro::Task<std::optional<ne::PlatformError>> fetchLastDisconnectError() override;
    bool isTunnelProviderSession() const override { return tunnel_; }
    QCoro::Task<std::optional<QByteArray>> sendProviderMessage(QByteArray message) override;

    // Sets the status and announces it like the platform does.
    void setStatus(ne::VpnStatus s, bool announce = true);

    // Writing this directly changes the status without a signal, like setStatus() with announce
    // off.
    ne::VpnStatus status_ = ne::VpnStatus::Disconnected;
    std::optional<QDateTime> connectedDate_;
    // Stays in force until cleared: every start throws it, not just the next one.
    std::optional<ne::PlatformError> startError;
    ne::VpnStatus statusAfterStart = ne::VpnStatus::Connecting;
    // What stop leaves behind; none keeps the tunnel as it is.
    std::optional<ne::VpnStatus> statusAfterStop = ne::VpnStatus::Disconnected;
    int startCalls = 0;
    int stopCalls = 0;

    bool answersLastError = true;
    std::optional<ne::PlatformError> lastError;

    bool refusesMessages = false;
    bool answersMessages = true;
    QByteArray providerAnswer;
    QList<QByteArray> messages;

private:
    ne::NetworkExtension* owner_;
    bool tunnel_;
    // Nothing fires this. A task that awaits it stays suspended, which is how the fake plays a
    // platform that never answers, so the caller's own timeout has to end the wait.
    ClockSignal never_;
};

class FakeNetworkExtension;

// Must be held by a shared_ptr, because saving hands shared ownership of itself to the extension's
// list.
class FakeTunnelManager : public ne::TunnelProviderManager, public std::enable_shared_from_this<FakeTunnelManager> {
public:
    explicit FakeTunnelManager(FakeNetworkExtension* ne);
    QCoro::Task<> saveToPreferences() override;
    QCoro::Task<> loadFromPreferences() override;
    ne::VpnConnection* connection() override { return &conn; }
    // A plain pointer back to the extension, which has to outlive any save on this manager.
    FakeNetworkExtension* ne_;
    FakeConnection conn;
    std::optional<ne::PlatformError> saveError;
    std::optional<ne::PlatformError> loadError;
    int saves = 0;
    int loads = 0;
};

// The single system-wide configuration: saving adds it to no list, and its connection does not
// count as a tunnel provider session.
class FakePersonalManager : public ne::VpnManager {
public:
    explicit FakePersonalManager(ne::NetworkExtension* ne) : conn(ne, false) {}
    QCoro::Task<> saveToPreferences() override;
    QCoro::Task<> loadFromPreferences() override;
    ne::VpnConnection* connection() override { return &conn; }
    FakeConnection conn;
    std::optional<ne::PlatformError> saveError;
    std::optional<ne::PlatformError> loadError;
    int saves = 0;
    int loads = 0;
};

class FakeNetworkExtension : public ne::NetworkExtension {
    Q_OBJECT
public:
    FakeNetworkExtension() : personal(this) {}
    QCoro::Task<std::vector<std::shared_ptr<ne::TunnelProviderManager>>> loadAllFromPreferences() override;
    std::shared_ptr<ne::TunnelProviderManager> makeTunnelProviderManager() override;
    ne::VpnManager& sharedVpnManager() override { return personal; }

    std::shared_ptr<FakeTunnelManager> addSaved(const QString& bundleId);
    std::vector<std::shared_ptr<FakeTunnelManager>> saved;
    // Null until the host first asks for a new manager. It keeps that manager alive even if it is
    // never saved.
    std::shared_ptr<FakeTunnelManager> lastMade;
    std::optional<ne::PlatformError> loadAllError;
    int loadAllCalls = 0;
    FakePersonalManager personal;
};

class FakeSystemExtensions : public sysext::SystemExtensionManager {
public:
    enum class Answer { Finish, NeedsApproval, Fail, Silent };
    void submitActivationRequest(QString identifier, std::weak_ptr<sysext::RequestDelegate> delegate) override;
    // Applies to the requests submitted after it is set. Silent sends no callback, and a test can
    // then reach the delegate through last.
    Answer answer = Answer::Finish;
    QStringList requests;
    // Weak, so the fake does not keep a delegate alive that the host has dropped.
    std::weak_ptr<sysext::RequestDelegate> last;
};

class FakeKeychain : public sec::Keychain {
public:
    struct Item {
        QString service, account;
        QByteArray secret, ref;
    };
    QCoro::Task<qint32> deleteItems(sec::ItemQuery q) override;
    QCoro::Task<qint32> addItem(sec::ItemQuery q, QByteArray secret) override;
    QCoro::Task<sec::CopyResult> copyPersistentReference(sec::ItemQuery q) override;
    std::vector<Item> items;
    qint32 addStatus = sec::kErrSecSuccess;
    // Empty means that the stored items are searched; any value, 0 included, replaces the search.
    std::optional<qint32> copyStatus;
    // Makes a lookup that finds its item report success without a reference.
    bool copyWithoutData = false;
    int next = 0;
    int count(const QString& account) const;
    QByteArray secretOf(const QString& account) const;
};

class FakeSuite : public fnd::DefaultsSuite {
public:
    Json value(const QString& key) const override;
    void setValue(const QString& key, Json value) override { values[toStd(key)] = std::move(value); }
    // Only counts: values are visible as soon as they are set, with or without this call.
    bool synchronize() override {
        ++syncs;
        return true;
    }
    Json values = Json::object();
    int syncs = 0;
};

class FakeFoundation : public fnd::Foundation {
public:
    std::shared_ptr<fnd::DefaultsSuite> defaultsSuite(const QString& name) override;
    Json infoValue(const QString& key) const override;
    std::optional<QString> bundleIdentifier() const override { return bundleId; }
    Json info = Json::object();
    std::optional<QString> bundleId = QStringLiteral("com.example.app");
    bool suitesOpen = true;
    QStringList suiteNamesAsked;
    std::map<QString, std::shared_ptr<FakeSuite>> suites;
    std::shared_ptr<FakeSuite> suite(const QString& name);
};

// Must stay in place and outlive whatever uses platform(), since that holds the addresses of these
// members.
struct FakePlatform {
    FakeNetworkExtension ne;
    FakeSystemExtensions sysext;
    FakeKeychain keychain;
    FakeFoundation foundation;
    ManualClock clock;
    HostPlatform platform() { return HostPlatform{&ne, &sysext, &keychain, &foundation, &clock}; }
    FakePlatform() {
        // These values are repeated elsewhere and have to stay in step: the tunnel identifier in
        // HostFixture::savedTunnel(), the group name in suite() below, the display name in the
        // IKEv2 profile test.
        foundation.info["TunnelBundleIdentifier"] = "com.example.app.tunnel";
        foundation.info["AppGroupIdentifier"] = "group.example";
        foundation.info["CFBundleDisplayName"] = "Miranto";
    }
    FakeSuite& suite() { return *foundation.suite(QStringLiteral("group.example")); }
};

// Runs a task while moving the manual clock only as far as its own timers need.
template <typename T>
struct Run {
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
    // Stays empty when the task threw or was not finished, and for a void task, where done and
    // error tell the outcome.
    std::optional<Value> value;
    std::exception_ptr error;
    bool done = false;
    // Total clock time that settle() has spent on this task.
    Ms advanced{0};
};

// Starts the task at once and catches whatever it throws, so a failure lands in the Run instead of
// escaping.
template <typename T>
std::shared_ptr<Run<T>> launch(QCoro::Task<T> task) {
    auto r = std::make_shared<Run<T>>();
    // Task and result go in as parameters because those live in the coroutine's frame; captures
    // would die with this temporary lambda. The shared pointer keeps the Run alive while the task
    // is suspended.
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
        // Reached after a result and after an exception alike, so done alone does not mean
        // success.
        out->done = true;
    }(std::move(task), r);
    return r;
}

template <typename R>
void settle(ManualClock& clock, R& run, Ms limit = Ms(60000)) {
    // Lets a task that needs no timer finish without moving the clock.
    ManualClock::drain();
    while (!run.done && run.advanced < limit) {
        const auto due = clock.nextDue();
        // With no timer left, advancing cannot help. After one last drain the function returns
        // with done still false, which is how a hanging task shows itself.
        if (!due) {
            ManualClock::drain();
            if (run.done) break;
            return;
        }
        // At least 1 ms, so a timer that is due now still adds to advanced and the loop comes to
        // an end. The limit is checked only before a step: with 60000 ms and a first timer due in
        // 90000, the clock moves the full 90000 and then the loop stops.
        const Ms step = std::max(*due, Ms(1));
        clock.advance(step);
        run.advanced += step;
        ManualClock::drain();
    }
}

}  // namespace tovar::test
