#include "domain/ai_exit/ai_exit.h"

#include "build_settings.h"

namespace tovar {

namespace {
// The build's nodes, unless a test put its own in their place.
struct Nodes {
    AiExit::Node alder, brae01;
    QString realityServerName;
};
Nodes& nodes() {
    static Nodes n{{QString::fromUtf8(settings::kAiExitAlderAddress), QString::fromUtf8(settings::kAiExitAlderUuid),
                    QString::fromUtf8(settings::kAiExitAlderPublicKey), QString::fromUtf8(settings::kAiExitAlderShortId)},
                   {QString::fromUtf8(settings::kAiExitBrae01Address), QString::fromUtf8(settings::kAiExitBrae01Uuid),
                    QString::fromUtf8(settings::kAiExitBrae01PublicKey), QString::fromUtf8(settings::kAiExitBrae01ShortId)},
                   QString::fromUtf8(settings::kAiExitRealitySni)};
    return n;
}
}  // namespace

AiExit::Node AiExit::alder() { return nodes().alder; }
AiExit::Node AiExit::brae01() { return nodes().brae01; }
QString AiExit::realityServerName() { return nodes().realityServerName; }

const QStringList& AiExit::domainSuffixes() {
    static const QStringList list = [] {
        QStringList l;
        for (const char* s : settings::kAiDomainSuffixes) l << QString::fromUtf8(s);
        return l;
    }();
    return list;
}

bool AiExit::hasExitFor(const QString& serverAddress) {
    const QString a = serverAddress.trimmed();
    // False only when both nodes have this address, which is the case where outboundsFor returns
    // an empty list. A server equal to just one node still has the other as its exit, hence "or"
    // and not "and". With an empty list nothing carries the tag that routeRule names.
    return alder().address != a || brae01().address != a;
}

namespace {
// Built once from the nodes; again only when a test replaces them.
struct Parts {
    // Each node is kept in two forms that differ only in the tag: "ai-exit" when it stands alone,
    // and a tag of its own when the group holds "ai-exit".
    Json alderAsExit, brae01AsExit, alderInGroup, brae01InGroup, group, rule;
};
Parts buildParts() {
    Parts x;
    x.alderAsExit = AiExit::alderOutbound(QStringLiteral("ai-exit"));
    x.brae01AsExit = AiExit::brae01Outbound(QStringLiteral("ai-exit"));
    x.alderInGroup = AiExit::alderOutbound(QStringLiteral("ai-exit-alder"));
    x.brae01InGroup = AiExit::brae01Outbound(QStringLiteral("ai-exit-brae01"));
    Json group = Json::object();
    group["type"] = "urltest";
    group["tag"] = "ai-exit";
    group["outbounds"] = Json::array({"ai-exit-alder", "ai-exit-brae01"});
    group["url"] = settings::kTestUrl204;
    group["interval"] = "1m";
    group["tolerance"] = 10000;
    x.group = std::move(group);
    Json suffixes = Json::array();
    for (const char* s : settings::kAiDomainSuffixes) suffixes.push_back(s);
    Json r = Json::object();
    r["domain_suffix"] = std::move(suffixes);
    r["action"] = "route";
    r["outbound"] = "ai-exit";
    x.rule = std::move(r);
    return x;
}
Parts& mutableParts() {
    static Parts p = buildParts();
    return p;
}
const Parts& parts() { return mutableParts(); }
}  // namespace

void AiExit::replaceNodesForTests(const Node& alder, const Node& brae01, const QString& realityServerName) {
    nodes() = Nodes{alder, brae01, realityServerName};
    mutableParts() = buildParts();
}

std::vector<Json> AiExit::outboundsFor(const QString& serverAddress) {
    const QString a = serverAddress.trimmed();
    const bool isAlder = alder().address == a;
    const bool isBrae01 = brae01().address == a;
    if (isAlder && isBrae01) return {};
    // A server that is itself an exit node leaves through the other one.
    if (isBrae01) return {parts().alderAsExit};
    if (isAlder) return {parts().brae01AsExit};
    return {parts().alderInGroup, parts().brae01InGroup, parts().group};
}

Json AiExit::routeRule() { return parts().rule; }

Json AiExit::alderOutbound(const QString& tag) {
    const Node n = alder();
    return vlessExit(n.publicKey, n.address, n.shortId, tag, n.uuid);
}

Json AiExit::brae01Outbound(const QString& tag) {
    const Node n = brae01();
    return vlessExit(n.publicKey, n.address, n.shortId, tag, n.uuid);
}

// All five parameters are strings and their order differs from that of Node's fields, so swapped
// arguments would compile without complaint.
Json AiExit::vlessExit(const QString& publicKey, const QString& address, const QString& shortId,
                       const QString& tag, const QString& uuid) {
    Json utls = Json::object();
    utls["enabled"] = true;
    utls["fingerprint"] = "chrome";
    Json reality = Json::object();
    reality["enabled"] = true;
    reality["public_key"] = toStd(publicKey);
    reality["short_id"] = toStd(shortId);
    Json tls = Json::object();
    tls["enabled"] = true;
    tls["server_name"] = toStd(realityServerName());
    tls["utls"] = std::move(utls);
    tls["reality"] = std::move(reality);

    Json o = Json::object();
    o["type"] = "vless";
    o["tag"] = toStd(tag);
    o["server"] = toStd(address);
    o["server_port"] = 443;
    o["uuid"] = toStd(uuid);
    // The exit is dialled through the outbound tagged "proxy", so the configuration that takes
    // this object must define that tag.
    o["detour"] = "proxy";
    o["tls"] = std::move(tls);
    return o;
}

}  // namespace tovar
