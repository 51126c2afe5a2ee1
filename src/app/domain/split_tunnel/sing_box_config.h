#pragma once

#include "core/json.h"
#include "data/api/models/vpn_server.h"
#include "domain/split_tunnel/split_tunnel_config.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <exception>
#include <string>

namespace tovar {

// The server cannot be dialled by the proxy engine; `message` is shown to the user.
class UnsupportedServerException : public std::exception {
public:
    explicit UnsupportedServerException(QString message)
        : message(std::move(message)), utf8_(this->message.toStdString()) {}
    const char* what() const noexcept override { return utf8_.c_str(); }
    QString message;

private:
    std::string utf8_;
};

// Could not reserve a local port for the core's control interface.
class ClashPortException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Builds the tunnel core's document for one proxy connection.
class SingBoxConfigBuilder {
public:
    // The whole document. Each call draws a fresh control-interface secret and
    // hands it to TunnelSideProbe, but only once the document is complete.
    // Throws UnsupportedServerException for servers the proxy engine cannot dial.
    Json build(int clashPort, bool isKorea, const VpnServer& server, const SplitTunnelConfig& split) const;
    // The same with a given secret (empty: no secret); publishes nothing.
    Json buildWithSecret(int clashPort, bool isKorea, const VpnServer& server, const SplitTunnelConfig& split,
                         const QString& clashSecret) const;
    Json buildDns(bool isKorea, const SplitTunnelConfig& split) const;

    static bool isKorea(const VpnServer& server);
    static bool isPrx(const VpnServer& server);

    // A free loopback port for the control interface: 19090-19093 first,
    // then one the system picks. Also stored in TunnelSideProbe::activePort.
    // Throws ClashPortException when not even the system can give one.
    static QCoro::Task<int> reserveClashPort();

    // 32 random hexadecimal digits from the system generator.
    static QString newClashSecret();

    // Trimmed, without empty entries and duplicates (first kept).
    static QStringList clean(const QStringList& entries);
    // Each cleaned name followed by its lower-case form, without duplicates.
    static QStringList processVariants(const QStringList& processes);

private:
    Json route(const SplitTunnelConfig& split, bool isPrx, const VpnServer& server) const;
    Json selectionRules(const SplitTunnelConfig& split) const;
    Json proxyOutbound(const VpnServer& server) const;
    Json vless(const VpnServer& server) const;
    Json hysteria2(const VpnServer& server) const;
};

}  // namespace tovar
