/*
 * Turns an engine's configuration (OpenVPN profile, IKEv2 server or sing-box JSON) into the
 * address, transport and port entries its servers are dialled on. The parsers take their resolver
 * as an argument, so one parser can run twice. First namesIn runs it with a resolver that just
 * records names; lookUpNames then resolves those in the background, and resolverFrom wraps the
 * answers for the second run, which yields the endpoints.
 */
#include "tunneld/guard_endpoints.h"

#include "common/ipc_frame.h"
#include "tunneld/dns_config.h"
#include "tunneld/engines/openvpn_engine.h"
#include "tunneld/engines/singbox_engine.h"
#include "tunneld/engines/strongswan_engine.h"

#include <QHostInfo>
#include <QRegularExpression>
#include <QTimer>

#include <memory>
#include <utility>

namespace tovar::tunneld {

namespace {
constexpr int kMaxEndpoints = 32;

// The resolver is given the name in lower case, so the key namesIn records is the one resolverFrom
// later looks up. Answers are made canonical before the duplicate check, so two spellings of one
// address count once.
QStringList addressesOf(const QString& host, const HostResolver& resolve) {
    const QString literal = canonicalAddress(host);
    if (!literal.isEmpty()) return {literal};
    if (!validDomain(host.toLower()) || !resolve) return {};
    QStringList out;
    for (const QString& a : resolve(host.toLower())) {
        const QString c = canonicalAddress(a);
        if (!c.isEmpty() && !out.contains(c)) out << c;
    }
    return out;
}

// ESP has no ports and passes with port 0. For other transports 0 is refused, which also drops the
// 0 that toInt gives for text that is not a number. The limit covers the whole list, so entries
// added first win.
void add(QList<GuardEndpoint>* out, const QStringList& addresses, const QString& transport, int port) {
    if ((port < 1 || port > 65535) && transport != QLatin1String("esp")) return;
    for (const QString& a : addresses) {
        const GuardEndpoint e{a, transport, port};
        if (!out->contains(e) && out->size() < kMaxEndpoints) out->append(e);
    }
}

// A prefix decides: tcp4 and tcp-client give tcp, while udp6 or an unknown word gives udp.
QString transportOf(const QString& proto) {
    return proto.toLower().startsWith(QLatin1String("tcp")) ? QStringLiteral("tcp") : QStringLiteral("udp");
}
}  // namespace

void lookUpNames(const QStringList& names, int deadlineMs, QObject* context, std::function<void(NameAddresses)> done) {
    QStringList unique;
    for (const QString& n : names)
        if (!unique.contains(n) && unique.size() < kMaxNames) unique << n;
    // Owns the lookups: once it is gone (deadline, all answered, or context gone) late answers are dropped.
    auto* pending = new QObject(context);
    auto found = std::make_shared<NameAddresses>();
    auto left = std::make_shared<qsizetype>(unique.size());
    auto finish = std::make_shared<std::function<void()>>([pending, found, done = std::move(done)] {
        pending->deleteLater();
        done(*found);
    });
    // The shared function is emptied before it runs, so done is called once even if the deadline
    // and the last answer come close together.
    auto once = [finish] {
        if (auto f = std::exchange(*finish, nullptr)) f();
    };
    // With no names, no answer would ever bring the count to zero. Queued, so that done does not
    // run inside this call.
    if (unique.isEmpty()) {
        QMetaObject::invokeMethod(pending, once, Qt::QueuedConnection);
        return;
    }
    QTimer::singleShot(deadlineMs, pending, once);
    for (const QString& name : unique)
        QHostInfo::lookupHost(name, pending, [name, found, left, once](const QHostInfo& info) {
            // A failed lookup adds no addresses but still counts as an answer: with three names,
            // the third callback ends the wait early.
            QStringList& out = (*found)[name];
            for (const QHostAddress& a : info.addresses()) out << a.toString();
            if (--*left == 0) once();
        });
}

QStringList namesIn(const std::function<QList<GuardEndpoint>(const HostResolver&)>& endpoints) {
    QStringList names;
    endpoints([&names](const QString& name) {
        // A profile may name thousands; only the first few are ever looked up.
        if (names.size() < kMaxNames && !names.contains(name)) names << name;
        // No addresses means no endpoints for this name; the run is made for the names alone and
        // its result is dropped.
        return QStringList{};
    });
    return names;
}

HostResolver resolverFrom(NameAddresses found) {
    return [found = std::move(found)](const QString& name) { return found.value(name); };
}

// Remotes are collected first and completed afterwards, because a port or proto line may follow
// the remote it applies to. With "remote h", "remote h 443 tcp" and a later "port 1195", the first
// becomes udp 1195 and the second stays tcp 443. If port or proto is repeated, the last one
// counts.
QList<GuardEndpoint> openVpnEndpoints(const QString& profile, const HostResolver& resolve) {
    struct Remote {
        QString host, port, proto;
    };
    QList<Remote> remotes;
    QString port = QStringLiteral("1194"), proto = QStringLiteral("udp");
    static const QRegularExpression space(QStringLiteral("\\s+"));
    for (const QString& raw : profile.split(QLatin1Char('\n'))) {
        QStringList w = raw.trimmed().split(space, Qt::SkipEmptyParts);
        if (w.isEmpty()) continue;
        QString key = w[0].toLower();
        if (key.startsWith(QLatin1String("--"))) key = key.mid(2);
        if (key == QLatin1String("remote") && w.size() >= 2)
            remotes.append({w[1], w.value(2), w.value(3)});
        else if ((key == QLatin1String("port") || key == QLatin1String("rport")) && w.size() >= 2)
            port = w[1];
        else if (key == QLatin1String("proto") && w.size() >= 2)
            proto = w[1];
    }
    QList<GuardEndpoint> out;
    for (const Remote& r : remotes)
        add(&out, addressesOf(r.host, resolve), transportOf(r.proto.isEmpty() ? proto : r.proto),
            (r.port.isEmpty() ? port : r.port).toInt());
    return out;
}

// Port 500 is IKE, and 4500 carries IKE and ESP inside UDP behind NAT. Each address takes three
// entries, so ten addresses fill 30 of the 32 places.
QList<GuardEndpoint> ikev2Endpoints(const QString& server, const HostResolver& resolve) {
    QList<GuardEndpoint> out;
    const QStringList a = addressesOf(server.trimmed(), resolve);
    add(&out, a, QStringLiteral("udp"), 500);
    add(&out, a, QStringLiteral("udp"), 4500);
    add(&out, a, QStringLiteral("esp"), 0);  // kernel IPsec without NAT traversal
    return out;
}

QList<GuardEndpoint> singBoxEndpoints(const QString& config, const HostResolver& resolve) {
    QList<GuardEndpoint> out;
    // Parsing without exceptions turns malformed text into a discarded value, which is not an
    // object and so gives an empty list.
    const ipc::Json doc = ipc::Json::parse(config.toStdString(), nullptr, false);
    if (!doc.is_object() || !doc.contains("outbounds") || !doc["outbounds"].is_array()) return out;
    for (const auto& o : doc["outbounds"]) {
        if (!o.is_object() || !o.contains("server") || !o["server"].is_string() || !o.contains("server_port") ||
            !o["server_port"].is_number_integer())
            continue;
        const QStringList a = addressesOf(QString::fromStdString(o["server"].get<std::string>()), resolve);
        const int port = o["server_port"].get<int>();
        // QUIC-based protocols use UDP, the others TCP; a server may speak either.
        add(&out, a, QStringLiteral("tcp"), port);
        add(&out, a, QStringLiteral("udp"), port);
    }
    return out;
}

QList<GuardEndpoint> OpenVpnEngine::serverEndpoints(const HostResolver& resolve) const { return openVpnEndpoints(s_.profile, resolve); }
QList<GuardEndpoint> StrongSwanEngine::serverEndpoints(const HostResolver& resolve) const {
    return ikev2Endpoints(s_.serverAddress, resolve);
}
QList<GuardEndpoint> SingBoxEngine::serverEndpoints(const HostResolver& resolve) const { return singBoxEndpoints(s_.config, resolve); }

}  // namespace tovar::tunneld
