/*
 * Stands in for the platform services with plain in-memory objects, so a test can steer and
 * inspect what the code under test does. Tests set the public fields first (stored values, canned
 * answers, failure switches), run the code, then read the recorded calls and counters back. Most
 * fakes answer through QCoro tasks, so an exception thrown in such a method is held by the task
 * and reaches the caller at co_await, not at the call itself.
 */
#pragma once

#include "core/clock.h"
#include "platform/clipboard.h"
#include "platform/device_info.h"
#include "platform/package_info.h"
#include "platform/preference_store.h"
#include "platform/resolver.h"
#include "platform/secure_store.h"
#include "platform/system_events.h"
#include "platform/url_launcher.h"

#include <QHash>
#include <QMap>
#include <QStringList>

#include <map>

namespace tovar::test {

// In-memory preference store; can be told to fail its writes.
class MemoryPreferenceStore final : public PreferenceStore {
public:
    std::optional<Json> value(const QString& key) const override {
        auto it = data.find(key);
        if (it == data.end()) return std::nullopt;
        return it->second;
    }
    QStringList keys() const override {
        QStringList k;
        for (const auto& [key, v] : data) k << key;
        return k;
    }
    QCoro::Task<> set(QString key, Json v) override {
        // The refusal comes before the bookkeeping, so a refused write leaves both writes and data
        // untouched.
        if (failWrites) throw PreferenceStoreException("write refused");
        writes << key;
        data[key] = std::move(v);
        co_return;
    }
    QCoro::Task<> remove(QString key) override {
        if (failWrites) throw PreferenceStoreException("write refused");
        removals << key;
        data.erase(key);
        co_return;
    }
    // Public so a test can seed values without leaving a trace in writes. The map is ordered, so
    // keys() lists the keys sorted, not in the order they were set.
    std::map<QString, Json> data;
    QStringList writes;
    QStringList removals;
    bool failWrites = false;
};

class MemoryPreferenceOpener final : public PreferenceStoreOpener {
public:
    // The store is shared, not owned alone: give one store to two openers and the second finds
    // what was written through the first.
    explicit MemoryPreferenceOpener(std::shared_ptr<MemoryPreferenceStore> s = std::make_shared<MemoryPreferenceStore>())
        : store(std::move(s)) {}
    QCoro::Task<PreferenceStorePtr> open() override {
        // Counted before anything can hang or fail, so opens is the number of attempts, not of
        // successes.
        ++opens;
        if (neverOpens) {
            // Awaits a signal that never comes: the store that never opens.
            co_await qCoro(&never, &ClockSignal::fired);
        }
        // Checked after the wait, so failOpen has no effect while neverOpens keeps the task
        // suspended.
        if (failOpen) throw PreferenceStoreException("store unavailable");
        co_return PreferenceStorePtr(store);  // a copy: QCoro moves from a named lvalue
    }
    std::shared_ptr<MemoryPreferenceStore> store;
    ClockSignal never;
    bool neverOpens = false;
    bool failOpen = false;
    int opens = 0;
};

// Secure store that can be switched to fail every call, like a missing keyring.
class FakeSecureStore final : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override {
        // Counts failed reads too, unlike the preference store, which records accepted writes
        // only. A test can thus see how often a missing keyring was tried.
        ++reads;
        if (failing) throw SecureStoreException("no keyring");
        auto it = items.find(key);
        if (it == items.end()) co_return std::nullopt;
        co_return std::optional<QString>(it.value());  // a copy: QCoro moves from a named lvalue
    }
    QCoro::Task<> write(QString key, QString value) override {
        ++writes;
        if (failing) throw SecureStoreException("no keyring");
        items.insert(key, value);
        co_return;
    }
    QCoro::Task<> remove(QString key) override {
        if (failing) throw SecureStoreException("no keyring");
        items.remove(key);
        co_return;
    }
    QMap<QString, QString> items;
    bool failing = false;
    int reads = 0;
    int writes = 0;
};

class FakePackageInfo final : public PackageInfo {
public:
    QCoro::Task<PackageVersion> info() override {
        if (throws) throw std::runtime_error("package info unavailable");
        co_return PackageVersion(value);  // a copy: QCoro moves from a named lvalue
    }
    PackageVersion value{QStringLiteral("1.4.2"), QStringLiteral("142")};
    bool throws = false;
};

class FakeDeviceInfo final : public DeviceInfo {
public:
    QCoro::Task<ComputerInfo> computerInfo() override {
        // Failed queries count as well. The switch throws affects this method only;
        // localHostName() keeps answering.
        ++queries;
        if (throws) throw std::runtime_error("device info unavailable");
        co_return ComputerInfo(info);  // a copy: QCoro moves from a named lvalue
    }
    QString localHostName() const override { return hostName; }
    ComputerInfo info{QStringLiteral("테스트 맥북"), QStringLiteral("Model X")};
    QString hostName = QStringLiteral("test-host");
    bool throws = false;
    int queries = 0;
};

class FakeClipboard final : public Clipboard {
public:
    void setText(const QString& t) override { content = t; }
    QString text() const override { return content; }
    QString content;
};

class FakeUrlLauncher final : public UrlLauncher {
public:
    QCoro::Task<bool> launch(QUrl url) override {
        // Recorded even when answer is false, so a test can check which address was tried in a
        // refused launch.
        launched << url;
        co_return answer;
    }
    QList<QUrl> launched;
    bool answer = true;
};

class FakeResolver final : public Resolver {
public:
    QCoro::Task<QList<QHostAddress>> lookup(QString host) override {
        lookups << host;
        // A host without an entry gives an empty list, not an exception; the name must match the
        // key exactly.
        co_return answers.value(host);
    }
    QHash<QString, QList<QHostAddress>> answers;
    QStringList lookups;
};

// Sleep, wake and network changes when the test says so.
class FakeSystemEvents final : public SystemEvents {
public:
    bool online() const override { return up; }
    void sleep() { emit aboutToSleep(); }
    void wake() { emit resumed(); }
    // The network goes (false) or comes back or changes (true).
    void change(bool nowUp = true) {
        // Set before the signal, so a slot that asks online() while handling networkChanged sees
        // the new state. The signal goes out even when the state stays the same, which stands for
        // a switch between networks.
        up = nowUp;
        emit networkChanged();
    }
    bool up = true;
};

}  // namespace tovar::test
