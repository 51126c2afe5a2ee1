#pragma once

#include "fake_daemon.h"
#include "host/host_tunnel_manager.h"

#include <QFile>
#include <QTemporaryDir>

namespace tovar::test {

// A manager over a fresh fake daemon, plus helpers to run its tasks.
struct HostFixture {
    FakeDaemon daemon;
    ManualClock clock;
    QTemporaryDir home;
    HostTunnelManager manager;

    // The snapshot lives in a fresh folder, or in snapshotDir.
    explicit HostFixture(std::optional<QString> snapshotDir = std::nullopt)
        : manager(&daemon, &clock, identity(snapshotDir.value_or(home.path() + QStringLiteral("/config")))) {}

    static HostIdentity identity(const QString& dir) {
        return HostIdentity{.bundleIdentifier = QStringLiteral("com.example.app"),
                            .tunnelBundleIdentifier = QStringLiteral("com.example.app.tunnel"),
                            .appGroupIdentifier = QStringLiteral("group.example"),
                            .displayName = QStringLiteral("Miranto"),
                            .snapshotDirectory = dir};
    }

    template <typename T>
    std::shared_ptr<Run<T>> run(QCoro::Task<T> task, Ms limit = Ms(60000)) {
        auto r = launch(std::move(task));
        settle(clock, *r, limit);
        return r;
    }
    // What the daemon holds learnt, as at the start of a run.
    void refresh() {
        run(manager.refresh());
        daemon.calls.clear();
    }
    Json status() {
        auto r = run(manager.status());
        return r->value ? *r->value : Json();
    }
    TunnelStatusSnapshot snapshot() { return manager.readSnapshot(); }
    void setSnapshot(const TunnelStatusSnapshot& s) { manager.writeSnapshot(s); }
    // The snapshot's file as written; empty when nothing was.
    QByteArray snapshotFile() const {
        QFile f(manager.snapshotPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The configuration the manager would use, saved and matching.
    std::shared_ptr<FakeSession> savedTunnel() { return daemon.addSaved(QStringLiteral("com.example.app.tunnel")); }
};

QString errorOf(const std::exception_ptr& e);

}  // namespace tovar::test
