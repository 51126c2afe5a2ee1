#pragma once

#include "core/clock.h"
#include "platform/resolver.h"

#include <QCoro/QCoroTask>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>
#include <QList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tovar {

struct TunnelProbeResult {
    bool ok = false;
    std::optional<qint64> delay;
    QString detail;

    bool operator==(const TunnelProbeResult&) const = default;
    // "정상 (42ms)" when ok, otherwise the detail.
    QString toString() const;
};

using NetworkFactory = std::function<QNetworkAccessManager*()>;

// Asks the running tunnel core, over its loopback control interface, whether the
// tunnel carries traffic and resolves names. Never throws: failures are results.
class TunnelSideProbe {
public:
    TunnelSideProbe(std::shared_ptr<Clock> clock, NetworkFactory networkFactory);

    // The control port of the most recent document (19090 until one is reserved).
    static int activePort();
    static void setActivePort(int port);
    // The control secret of the most recent document; empty until one is built.
    static QString activeSecret();
    static void setActiveSecret(const QString& secret);

    QString proxyName() const { return QStringLiteral("proxy"); }

    QCoro::Task<TunnelProbeResult> checkProxy(Ms timeout = std::chrono::seconds(4)) const;
    QCoro::Task<TunnelProbeResult> resolve(QString name) const;
    QCoro::Task<bool> isReachable() const;

    using QueryItems = QList<std::pair<QString, QString>>;
    QUrl uri(const QString& path, const QueryItems& query = {}) const;
    // " · message" of a failure body (JSON message, or the shortened text); empty for an empty body.
    static QString failureSuffix(const QString& body);
    // At most 60 characters, then "…".
    static QString shortText(const QString& text);
    // The core's answers: the delay of a proxy check and the answers of a DNS query; none when unreadable.
    static std::optional<qint64> delayIn(const QByteArray& body);
    static std::optional<QStringList> answersIn(const QByteArray& body);

private:
    std::shared_ptr<Clock> clock_;
    NetworkFactory networkFactory_;
};

// The device's own network, outside the tunnel: resolve the captive-portal host
// and fetch its page over plain HTTP.
class PlatformTunnelProbe {
public:
    PlatformTunnelProbe(std::shared_ptr<Clock> clock, std::shared_ptr<Resolver> resolver,
                        NetworkFactory networkFactory, QString host, quint16 port = 80);
    QCoro::Task<bool> run() const;

private:
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<Resolver> resolver_;
    NetworkFactory networkFactory_;
    QString host_;
    quint16 port_;
};

}  // namespace tovar
