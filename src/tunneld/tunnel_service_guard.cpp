#include "tunneld/tunnel_service.h"

#include "tunneld/guard_endpoints.h"
#include "tunneld/journal.h"
#include "tunneld/request_fields.h"

#include "common/json_depth.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>

namespace tovar::tunneld {

namespace {
// How long the daemon waits for the names of a block or a tunnel; what is not answered by then is not let through.
constexpr int kLookupDeadlineMs = 4000;
// The app's API bases and its update host, with room for a spare.
constexpr int kMaxBlockHosts = 4;
constexpr int kMaxKeptEndpoints = 64;

const QString kBadBlock = QStringLiteral("차단 설정 요청이 올바르지 않습니다.");

QString blockFile(const QString& stateDir) { return stateDir + QStringLiteral("/traffic-block.json"); }

Json endpointJson(const GuardEndpoint& e) {
    return Json{{"address", e.address.toStdString()}, {"transport", e.transport.toStdString()}, {"port", e.port}};
}

// A kept endpoint, checked as a new one would be.
std::optional<GuardEndpoint> endpointFrom(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    GuardEndpoint e{canonicalAddress(textField(j, "address", 64)), textField(j, "transport", 8), int(intField(j, "port", -1))};
    const bool esp = e.transport == QLatin1String("esp") && e.port == 0;
    const bool portful = (e.transport == QLatin1String("tcp") || e.transport == QLatin1String("udp")) && e.port >= 1 && e.port <= 65535;
    if (e.address.isEmpty() || !(esp || portful)) return std::nullopt;
    return e;
}

struct BlockHost {
    QString name;
    int port = 0;
};

// The "hosts" of a block request: at most a few names or literals, each with a TCP port.
std::optional<QList<BlockHost>> blockHostsOf(const Json& params) {
    auto it = params.find("hosts");
    if (it == params.end() || it->is_null()) return QList<BlockHost>{};
    if (!it->is_array() || it->size() > size_t(kMaxBlockHosts)) return std::nullopt;
    QList<BlockHost> out;
    for (const Json& h : *it) {
        if (!h.is_object() || h.size() != 2) return std::nullopt;
        const QString name = textField(h, "name", 253).toLower();
        const qint64 port = intField(h, "port", 0);
        if (port < 1 || port > 65535 || (canonicalAddress(name).isEmpty() && !validDomain(name))) return std::nullopt;
        out.append({name, int(port)});
    }
    return out;
}
}  // namespace

QString TunnelService::instanceTag(const QString& stateDir) {
    // Drawn once and kept: a restart after a crash finds what its earlier run made, and only that.
    static const QRegularExpression plain(QStringLiteral("^[0-9a-f]{10}$"));
    QDir().mkpath(stateDir);
    const QString path = stateDir + QStringLiteral("/instance-tag");
    QFile f(path);
    if (f.open(QIODevice::ReadOnly)) {
        const QString tag = QString::fromLatin1(f.read(64)).trimmed();
        if (plain.match(tag).hasMatch()) return tag;
    }
    f.close();
    const QString tag = QString::number(QRandomGenerator::system()->generate64() & 0xffffffffffULL, 16).rightJustified(10, u'0');
    QSaveFile out(path);
    if (out.open(QIODevice::WriteOnly)) {
        out.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        out.write(tag.toLatin1() + '\n');
        if (!out.commit()) qWarning("cannot keep the instance tag");
    }
    return tag;
}

QList<GuardEndpoint> TunnelService::resolverEndpoints(const QByteArray& resolverFile, const QByteArray& upstreamFile) {
    QStringList servers = resolverFileServers(resolverFile);
    // A local stub (systemd-resolved's 127.0.0.53) asks its upstream servers, which must be reachable too.
    const bool stub = std::any_of(servers.begin(), servers.end(), [](const QString& a) { return QHostAddress(a).isLoopback(); });
    if (stub)
        for (const QString& a : resolverFileServers(upstreamFile))
            if (!servers.contains(a)) servers << a;
    QList<GuardEndpoint> out;
    for (const QString& a : servers)
        if (!QHostAddress(a).isLoopback())
            for (const char* transport : {"udp", "tcp"}) out.append({a, QLatin1String(transport), 53});
    return out;
}

QList<GuardEndpoint> TunnelService::lookupResolvers() const {
    auto head = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.read(64 * 1024) : QByteArray();
    };
    return resolverEndpoints(head(s_.resolverFile), head(QStringLiteral("/run/systemd/resolve/resolv.conf")));
}

bool TunnelService::saveBlock() const {
    const QString path = blockFile(s_.stateDir);
    if (!dns_.blocking()) return !QFile::exists(path) || QFile::remove(path);
    Json allowed = Json::array();
    for (const GuardEndpoint& e : blockAllowed_) allowed.push_back(endpointJson(e));
    Json servers = Json::array();
    for (const GuardEndpoint& e : dns_.guardRules().servers)
        if (!blockAllowed_.contains(e)) servers.push_back(endpointJson(e));
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    f.write(QByteArray::fromStdString(Json{{"owner", blockOwner_ ? qint64(*blockOwner_) : qint64(-1)}, {"allowed", allowed}, {"servers", servers}}.dump()));
    return f.commit();
}

void TunnelService::restoreBlock() {
    QFile f(blockFile(s_.stateDir));
    if (!f.exists()) return;
    // A block that cannot be read whole is still a block the user asked for: it holds with nothing let through.
    std::optional<uint> owner;
    QList<GuardEndpoint> allowed, servers;
    if (f.size() <= 256 * 1024 && f.open(QIODevice::ReadOnly)) {
        const Json j = ipc::parseBoundedJson<Json>(f.readAll().toStdString(), 4);
        try {
            const qint64 o = intField(j, "owner", -1);
            if (o >= 0 && o < qint64(UINT32_MAX)) owner = uint(o);
            for (auto [key, list] : {std::pair{"allowed", &allowed}, std::pair{"servers", &servers}}) {
                const auto it = j.find(key);
                if (it == j.end() || !it->is_array()) continue;
                for (const Json& e : *it)
                    if (auto ep = endpointFrom(e); ep && list->size() < kMaxKeptEndpoints) list->append(*ep);
            }
        } catch (const FieldError&) {
            allowed.clear();
            servers.clear();
        }
    }
    // Without a known owner any member's "off" lifts it.
    if (!owner) qWarning("the kept block has no readable owner");
    qInfo("the block stays on across the restart");
    blockOwner_ = owner;
    blockAllowed_ = allowed;
    dns_.setBlock(true, blockAllowed_);
    dns_.setTunnelServers(servers);
}

// On from the press of connect until the user disconnects; it outlives dropped tunnels, a crashed app
// and this daemon. Only the user who set it, or root, lifts it.
void TunnelService::setTrafficBlock(uint uid, const Json& params, const Reply& reply) {
    auto it = params.is_object() ? params.find("enabled") : params.end();
    const std::optional<QList<BlockHost>> hosts = blockHostsOf(params);
    if (it == params.end() || !it->is_boolean() || !hosts) {
        reply(nullptr, daemonError(kBadBlock));
        return;
    }
    const bool on = it->get<bool>();
    if (blockOwner_ && *blockOwner_ != uid && uid != 0) {
        if (!on) {
            reply(nullptr, daemonError(QStringLiteral("다른 사용자가 켠 차단은 끌 수 없습니다.")));
            return;
        }
        // Another member's "on" finds the block on already; it stays its owner's, with what the owner let through.
        reply(Json{{"enabled", true}}, std::nullopt);
        return;
    }
    const quint64 generation = ++blockGeneration_;
    if (!on) {
        blockOwner_.reset();
        blockAllowed_.clear();
        dns_.setBlock(false);
        journal::block(false, uid);
        if (!saveBlock()) qWarning("cannot drop the kept block");
        reply(Json{{"enabled", false}}, std::nullopt);
        return;
    }
    blockOwner_ = uid;
    journal::block(true, uid);
    // On at once with the literal hosts and the resolver; the names follow once looked up.
    QStringList names;
    QList<GuardEndpoint> allowed;
    for (const BlockHost& h : *hosts) {
        if (!canonicalAddress(h.name).isEmpty())
            allowed.append({canonicalAddress(h.name), QStringLiteral("tcp"), h.port});
        else
            names << h.name;
    }
    if (!names.isEmpty()) allowed += lookupResolvers();
    blockAllowed_ = allowed;
    dns_.setBlock(true, blockAllowed_);
    if (!saveBlock()) qWarning("cannot keep the block on disk");
    lookUpNames(names, kLookupDeadlineMs, this, [this, generation, hosts = *hosts, reply](NameAddresses found) {
        if (generation != blockGeneration_) {
            reply(Json{{"enabled", dns_.blocking()}}, std::nullopt);
            return;
        }
        for (const BlockHost& h : hosts)
            for (const QString& a : found.value(h.name)) {
                const GuardEndpoint e{canonicalAddress(a), QStringLiteral("tcp"), h.port};
                if (!e.address.isEmpty() && !blockAllowed_.contains(e) && blockAllowed_.size() < kMaxKeptEndpoints)
                    blockAllowed_.append(e);
            }
        dns_.setBlock(true, blockAllowed_);
        if (!saveBlock()) qWarning("cannot keep the block on disk");
        reply(Json{{"enabled", true}}, std::nullopt);
    });
}

// The servers a tunnel dials: literals at once, names off the main thread within the deadline.
// The block lets out what the tunnel dials; a kept block must name the same.
void TunnelService::setTunnelServers(const QList<GuardEndpoint>& servers, const QList<GuardEndpoint>& resolvers) {
    dns_.setTunnelServers(servers, resolvers);
    if (dns_.blocking() && !saveBlock()) qWarning("cannot keep the block on disk");
}

void TunnelService::lookUpTunnelServers(Engine* e) {
    const QStringList names = namesIn([e](const HostResolver& r) { return e->serverEndpoints(r); });
    const QList<GuardEndpoint> now = e->serverEndpoints(nullptr);
    const QList<GuardEndpoint> resolvers = names.isEmpty() ? QList<GuardEndpoint>{} : lookupResolvers();
    setTunnelServers(now, resolvers);
    serversOf_ = e;
    if (names.isEmpty()) return;
    lookUpNames(names, kLookupDeadlineMs, e, [this, engine = QPointer<Engine>(e), resolvers](NameAddresses found) {
        if (!engine || serversOf_ != engine) return;
        setTunnelServers(engine->serverEndpoints(resolverFrom(found)), resolvers);
    });
}

}  // namespace tovar::tunneld
