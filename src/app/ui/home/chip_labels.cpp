/*
 * Turns the health and protocol names of a server row into Korean labels, colour role names and
 * one spoken sentence. Each call first maps its string to an enum through healthOf or protocolOf,
 * then picks the result by switch, so the class holds no state and the spoken row reuses the same
 * labels as the chips.
 */
#include "ui/home/chip_labels.h"

#include <QStringList>

#include "data/api/models/vpn_server.h"

namespace tovar {

namespace {

// Compares the exact spelling, case included. Anything else, such as "Smooth" or an empty string,
// counts as fair.
ServerHealth healthOf(const QString& grade) {
    for (ServerHealth h : {ServerHealth::comfortable, ServerHealth::smooth, ServerHealth::fair})
        if (name(h) == grade) return h;
    return ServerHealth::fair;
}

// The parser takes a Json value, so the text is wrapped as a Json string first.
ServerProtocol protocolOf(const QString& protocol) { return parseServerProtocol(Json(protocol.toStdString())); }

}  // namespace

QString ChipLabels::healthLabel(const QString& grade) {
    switch (healthOf(grade)) {
    case ServerHealth::comfortable: return QStringLiteral("쾌적");
    case ServerHealth::smooth: return QStringLiteral("원활");
    case ServerHealth::fair: break;
    }
    return QStringLiteral("보통");
}

QString ChipLabels::healthRole(const QString& grade) {
    switch (healthOf(grade)) {
    case ServerHealth::comfortable: return QStringLiteral("success");
    case ServerHealth::smooth: return QStringLiteral("warning");
    case ServerHealth::fair: break;
    }
    return QStringLiteral("textMuted");
}

QString ChipLabels::protocolLabel(const QString& protocol) {
    return productLabel(protocolOf(protocol));
}

QString ChipLabels::protocolRole(const QString& protocol) {
    switch (protocolOf(protocol)) {
    case ServerProtocol::vless:
    case ServerProtocol::hysteria2: return QStringLiteral("violet");
    case ServerProtocol::ikev2: return QStringLiteral("textMuted");
    case ServerProtocol::openvpn:
    case ServerProtocol::unknown: break;
    }
    return QStringLiteral("amber");
}

// The same two protocols get the violet role above; keep both lists in step.
bool ChipLabels::protocolHasBolt(const QString& protocol) {
    const ServerProtocol p = protocolOf(protocol);
    return p == ServerProtocol::vless || p == ServerProtocol::hysteria2;
}

QString ChipLabels::serverRowName(const QString& name, const QString& protocol, const QString& grade,
                                  const QString& latency, bool selected, bool connected, bool favorite) {
    // The order here is the order of speech. An empty latency adds no part.
    QStringList parts{name, protocolLabel(protocol), healthLabel(grade)};
    // The dash of a probe that got no answer is no time to read out.
    if (latency == QStringLiteral("—")) parts << QStringLiteral("응답 없음");
    else if (!latency.isEmpty()) parts << latency;
    // Connected wins over selected, so a row that is both is announced once.
    if (connected)
        parts << QStringLiteral("연결됨");
    else if (selected)
        parts << QStringLiteral("선택됨");
    if (favorite) parts << QStringLiteral("즐겨찾기");
    return parts.join(QStringLiteral(", "));
}

}  // namespace tovar
