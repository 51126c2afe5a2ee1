/*
 * Builds a tunnel service and a socket server for it in the test process, and sends them single
 * requests. call() wraps a method and its parameters, ask() frames the request, and askRaw() sends
 * the bytes as they are, which lets a test send broken frames. A test checks listening before it
 * asks anything. The waits turn the event loop, so the daemon can answer while the test waits.
 */
#pragma once

#include "common/ipc_frame.h"
#include "tunneld/ipc_server.h"
#include "tunneld/tunnel_service.h"

#include <QLocalSocket>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include <memory>

namespace tovar::test {

// A daemon serving on a socket in a private folder, inside the test process.
struct DaemonRig {
    // The paths below are built from dir, so it has to come first. Destruction runs in reverse:
    // the server goes before the service it points to, and the folder goes last.
    QTemporaryDir dir;
    QString state = dir.path() + QStringLiteral("/state");
    QString sock = dir.path() + QStringLiteral("/d.sock");
    std::unique_ptr<tunneld::TunnelService> service;
    std::unique_ptr<tunneld::IpcServer> server;

    explicit DaemonRig(std::optional<gid_t> group = std::nullopt, tunneld::IpcServer::Limits limits = {}) {
        service = std::make_unique<tunneld::TunnelService>(tunneld::ServiceSettings{state, {}, {}, {}});
        server = std::make_unique<tunneld::IpcServer>(service.get(), group, limits);
        listening = server->listen(sock);
    }
    // This default is set before the constructor's body runs, so the result of listen() is kept.
    bool listening = false;

    // One request over a fresh connection; a null value when nothing came back.
    ipc::Json ask(const ipc::Json& request) const { return askRaw(ipc::encodeFrame(request)); }
    // Waits up to 300 rounds of 10 ms and stops early when the connection closes. A reply that
    // came together with the close is still picked up after the loop.
    ipc::Json askRaw(const QByteArray& bytes) const {
        QLocalSocket s;
        ipc::FrameReader r;
        QObject::connect(&s, &QLocalSocket::readyRead, [&] { r.feed(s.readAll()); });
        s.connectToServer(sock);
        if (!s.waitForConnected(2000)) return ipc::Json();
        s.write(bytes);
        for (int i = 0; i < 300; ++i) {
            if (auto m = r.next()) return *m;
            if (s.state() != QLocalSocket::ConnectedState) break;
            QTest::qWait(10);
        }
        if (auto m = r.next()) return *m;
        return ipc::Json();
    }
    ipc::Json call(const char* method, ipc::Json params) const {
        return ask(ipc::Json{{"id", 1}, {"method", method}, {"params", std::move(params)}});
    }
    bool serving() const { return call("hello", ipc::Json::object()).value("result", ipc::Json()).contains("uid"); }
};

// Without an id the daemon chooses one; with the id of a saved configuration the save replaces it.
inline ipc::Json wideConfig(const std::string& profile, const char* id = nullptr) {
    ipc::Json c = {{"kind", "tunnel"}, {"enabled", true},
                   {"protocol", {{"provider_bundle_identifier", "b"},
                                 {"provider_configuration", {{"protocol", "openvpn"}, {"config", profile}, {"ovpn_username", "u"}}}}}};
    if (id) c["id"] = id;
    return c;
}

}  // namespace tovar::test
