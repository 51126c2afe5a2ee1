#pragma once

#include "fake_host_platform.h"
#include "host/macos_vpn_manager.h"

namespace tovar::test {

// A manager over a fresh fake platform, plus helpers to run its tasks.
struct HostFixture {
    FakePlatform fake;
    MacosVpnManager manager{fake.platform()};

    template <typename T>
    std::shared_ptr<Run<T>> run(QCoro::Task<T> task, Ms limit = Ms(60000)) {
        auto r = launch(std::move(task));
        settle(fake.clock, *r, limit);
        return r;
    }
    Json status() {
        auto r = run(manager.status());
        return r->value ? *r->value : Json();
    }
    TunnelStatusSnapshot snapshot() { return manager.readSnapshot(); }
    void setSnapshot(const TunnelStatusSnapshot& s) { manager.writeSnapshot(s); }
    // The configuration the manager would use, saved and matching.
    std::shared_ptr<FakeTunnelManager> savedTunnel() { return fake.ne.addSaved(QStringLiteral("com.example.app.tunnel")); }
};

QString errorOf(const std::exception_ptr& e);

}  // namespace tovar::test
