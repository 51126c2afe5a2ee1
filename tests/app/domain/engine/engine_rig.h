#pragma once

#include "core/clock.h"
#include "data/api/models/vpn_server.h"
#include "domain/engine/engine_factory.h"
#include "domain/split_tunnel/sing_box_config.h"
#include "platform/method_channel.h"
#include "support/scripted_host_channel.h"

#include <memory>
#include <optional>

namespace tovar::test {

// An engine task started by a test; done once it returned or threw.
template <typename T>
struct Pending {
    // Held by shared_ptr because the coroutine may finish after the Pending that started it has
    // gone.
    struct State {
        bool done = false;
        std::optional<T> value;
        QString error;
        Ms at{-1};
    };
    std::shared_ptr<State> s = std::make_shared<State>();
    bool done() const { return s->done; }
    // Needs a task that returned: after a throw, value is empty and only error is set, although
    // done() is true.
    const T& value() const { return *s->value; }
    Ms at() const { return s->at; }
};

template <typename T>
Pending<T> launch(Clock& clock, QCoro::Task<T> task) {
    Pending<T> p;
    // The lambda captures nothing on purpose. Its closure dies at the end of this statement, while
    // parameters are kept in the coroutine frame across suspensions.
    [](QCoro::Task<T> t, Clock* c, std::shared_ptr<typename Pending<T>::State> s) -> QCoro::Task<> {
        try {
            s->value.emplace(co_await std::move(t));
        } catch (const std::exception& e) {
            s->error = QString::fromUtf8(e.what());
        }
        s->at = c->elapsed();
        s->done = true;
    }(std::move(task), &clock, p.s);
    return p;
}

inline Pending<bool> launch(Clock& clock, QCoro::Task<> task) {
    // A void task has no result to store, so it is wrapped to yield true. This gives both kinds of
    // task the same Pending interface.
    return launch<bool>(clock, [](QCoro::Task<> t) -> QCoro::Task<bool> {
        co_await std::move(t);
        co_return true;
    }(std::move(task)));
}

// A messenger, a manual clock, the scripted host on "tovar/vpn" and the engine.
struct EngineRig {
    BinaryMessenger messenger;
    ManualClock clock;
    SingBoxConfigBuilder builder;
    std::unique_ptr<ScriptedHost> host;
    std::unique_ptr<HostTunnelEngine> engine;

    explicit EngineRig(bool withHost = true) {
        // Without a host, nothing here answers the channel and host stays null, so initializeWith
        // must not be called.
        if (withHost) host = std::make_unique<ScriptedHost>(&messenger, clock);
        engine = createTunnelEngine(clock, &messenger, builder);
    }
    ~EngineRig() {
        // Members are destroyed after this body, so callers that resume here still find a live
        // engine.
        host.reset();  // answers what it still holds, so no caller is left waiting
        ManualClock::drain();
    }

    // Moves the clock from timer to timer until the task is done (or nothing is left to fire).
    template <typename T>
    void driveUntilDone(const Pending<T>& p, Ms limit = Ms(120000)) {
        const Ms end = clock.elapsed() + limit;
        ManualClock::drain();
        while (!p.done()) {
            auto next = clock.nextDue();
            // nextDue is a delay from now, not a point in time. A timer past the limit is left
            // unfired and the task stays pending, so callers must check done().
            if (!next || clock.elapsed() + *next > end) break;
            clock.advance(*next);
        }
    }

    template <typename T>
    Pending<T> run(QCoro::Task<T> task) {
        auto p = launch(clock, std::move(task));
        driveUntilDone(p);
        return p;
    }
    Pending<bool> run(QCoro::Task<> task) {
        auto p = launch(clock, std::move(task));
        driveUntilDone(p);
        return p;
    }

    // initialize() against a given capabilities answer and an idle host; forgets those calls.
    void initializeWith(ScriptedHost::Reply capabilities) {
        host->on(QStringLiteral("capabilities"), std::move(capabilities));
        // initialize() asks for the status right after the capabilities, so both replies have to
        // be in place first.
        host->on(QStringLiteral("status"), ScriptedHost::status(QStringLiteral("idle")));
        run(engine->initialize());
        host->clearCalls();
    }
};

inline VpnServer vlessServer() {
    VpnServer s;
    s.id = QStringLiteral("101");
    s.name = QStringLiteral("서울 1");
    s.protocol = ServerProtocol::vless;
    s.region = QStringLiteral("KR");
    s.address = QStringLiteral("192.0.2.10");
    s.port = 443;
    s.transport = QStringLiteral("tcp");
    s.clientUuid = QStringLiteral("0b3c9c1e-5a55-4b3e-9b7e-2f4f6a1c0d11");
    s.realityPublicKey = QStringLiteral("pbk");
    s.realityShortId = QStringLiteral("ab12");
    s.realitySni = QStringLiteral("www.example.com");
    return s;
}

inline VpnServer hysteriaServer() {
    VpnServer s = vlessServer();
    // Only id, protocol and transport differ; the other fields keep their VLESS values, including
    // the reality ones.
    s.id = QStringLiteral("102");
    s.protocol = ServerProtocol::hysteria2;
    s.transport = QStringLiteral("udp");
    return s;
}

inline VpnServer wideServer() {
    VpnServer s;
    s.id = QStringLiteral("201");
    s.name = QStringLiteral("도쿄 WIDE");
    s.protocol = ServerProtocol::openvpn;
    s.region = QStringLiteral("JP");
    s.address = QStringLiteral("192.0.2.20");
    s.port = 1194;
    // The blanks and line breaks around the profile let a test tell trimmed text from raw text.
    s.ovpnProfile = QStringLiteral("\n  client\nremote 192.0.2.20 1194\n  ");
    s.ovpnUsername = QStringLiteral("wide-user");
    s.ovpnPassword = QStringLiteral("wide-pass");
    return s;
}

inline VpnServer ikev2Server() {
    VpnServer s;
    s.id = QStringLiteral("301");
    s.name = QStringLiteral("오사카 IKEv2");
    s.protocol = ServerProtocol::ikev2;
    s.region = QStringLiteral("JP");
    s.address = QStringLiteral("192.0.2.30");
    s.xauthUsername = QStringLiteral("ike-user");
    s.xauthPassword = QStringLiteral("ike-pass");
    return s;
}

}  // namespace tovar::test
