/*
 * Inline builders that hand each test its own fully populated value. The two server builders take
 * region and address as optional overrides and differ in protocol, port and credential fields.
 */
#pragma once

#include "data/api/models/vpn_server.h"
#include "domain/split_tunnel/split_tunnel_config.h"

namespace tovar::test {

// Servers and split settings that the document tests share.
inline VpnServer realityServer(QString region = QStringLiteral("SG"), QString address = QStringLiteral("203.0.113.7")) {
    VpnServer s;
    s.id = QStringLiteral("7");
    s.name = QStringLiteral("싱가포르 7");
    s.protocol = ServerProtocol::vless;
    s.region = std::move(region);
    s.address = std::move(address);
    s.port = 443;
    // The space at each end is part of the data, so code that copies this value unchanged emits a
    // padded id.
    s.clientUuid = QStringLiteral(" 11111111-2222-4333-8444-555555555555 ");
    s.realityPublicKey = QStringLiteral("AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde");
    s.realityShortId = QStringLiteral("ab12");
    s.realitySni = QStringLiteral("www.example.org");
    return s;
}

inline VpnServer hy2Server(QString region = QStringLiteral("HK"), QString address = QStringLiteral("198.51.100.9")) {
    VpnServer s;
    s.id = QStringLiteral("8");
    s.name = QStringLiteral("홍콩 8");
    s.protocol = ServerProtocol::hysteria2;
    s.region = std::move(region);
    s.address = std::move(address);
    s.port = 8443;
    s.clientUuid = QStringLiteral("hy2-secret-pass");
    return s;
}

// All three lists have the same type, so swapping packages, processes and bypass domains compiles
// without complaint.
inline SplitTunnelConfig splitOf(SplitTunnelMode mode, QStringList packages = {}, QStringList processes = {},
                                 QStringList bypass = {}) {
    SplitTunnelConfig c;
    c.mode = mode;
    c.packages = std::move(packages);
    c.processes = std::move(processes);
    c.bypassDomains = std::move(bypass);
    return c;
}

}  // namespace tovar::test
