/*
 * Gathers resolvers and search domains from OpenVPN's pushed options or a resolver file, and
 * writes the resolver file for a tunnel. Each entry passes through addServer or addDomain, which
 * normalise it, check it, skip duplicates and stop at a limit; a rejected entry is dropped without
 * an error. tunnelResolverFile relies on those checks and writes the entries as they are, without
 * escaping.
 */
#include "tunneld/dns_config.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace tovar::tunneld {

namespace {
constexpr int kMaxServers = 3;  // what a resolver file honours
constexpr int kMaxDomains = 6;

// Duplicates are compared in canonical form, so two spellings of one IPv6 address count once. Once
// three are held, later ones are dropped and the first three stay.
void addServer(const QString& text, TunnelDns* dns) {
    const QString a = canonicalAddress(text);
    if (!a.isEmpty() && !dns->servers.contains(a) && dns->servers.size() < kMaxServers) dns->servers.append(a);
}

// Lower-casing comes before the check because validDomain accepts lower case alone:
// "Corp.Example." is stored as "corp.example".
void addDomain(const QString& text, TunnelDns* dns) {
    QString d = text.trimmed().toLower();
    if (d.endsWith(QLatin1Char('.'))) d.chop(1);
    if (validDomain(d) && !dns->domains.contains(d) && dns->domains.size() < kMaxDomains) dns->domains.append(d);
}
}  // namespace

// A Linux interface name has at most 15 characters, and "." and ".." are not allowed as names.
bool validInterfaceName(const QString& name) {
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_.-]{1,15}$"));
    return re.match(name).hasMatch() && name != QLatin1String(".") && name != QLatin1String("..");
}

QString canonicalAddress(const QString& text) {
    const QString t = text.trimmed();
    // Only literal addresses: no scope ids, no names, nothing a resolver file would read as more.
    static const QRegularExpression re(QStringLiteral("^[0-9A-Fa-f:.]{2,45}$"));
    if (!re.match(t).hasMatch()) return {};
    QHostAddress a;
    if (!a.setAddress(t)) return {};
    if (a.protocol() != QAbstractSocket::IPv4Protocol && a.protocol() != QAbstractSocket::IPv6Protocol) return {};
    // The unspecified addresses parse well but name no server.
    if (a.isNull() || a == QHostAddress(QHostAddress::AnyIPv4) || a == QHostAddress(QHostAddress::AnyIPv6)) return {};
    return a.toString();
}

// The lookahead limits the whole name to 253 characters. A label has 1 to 63: a first character,
// up to 61 in the middle and a last one, with hyphens allowed just in the middle. A single label
// is enough.
bool validDomain(const QString& text) {
    static const QRegularExpression re(
        QStringLiteral("^(?=.{1,253}$)([a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?)(\\.[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?)*$"));
    return re.match(text).hasMatch();
}

// Other options, and known ones with the wrong number of words, leave dns as it is. In "dns server
// 0 address A B" the addresses begin at word 4.
void addPushedDnsOption(const QString& option, TunnelDns* dns) {
    const QStringList w = option.simplified().split(QLatin1Char(' '));
    if (w.size() == 3 && w[0] == QLatin1String("dhcp-option")) {
        const QString kind = w[1].toUpper();
        if (kind == QLatin1String("DNS") || kind == QLatin1String("DNS6"))
            addServer(w[2], dns);
        else if (kind == QLatin1String("DOMAIN") || kind == QLatin1String("DOMAIN-SEARCH"))
            addDomain(w[2], dns);
    } else if (w.size() >= 5 && w[0] == QLatin1String("dns") && w[1] == QLatin1String("server") &&
               w[3] == QLatin1String("address")) {
        // "dns server <n> address <a>[:port] …": only addresses without a port.
        for (int i = 4; i < w.size(); ++i) addServer(w[i], dns);
    } else if (w.size() >= 3 && w[0] == QLatin1String("dns") && w[1] == QLatin1String("search-domains")) {
        for (int i = 2; i < w.size(); ++i) addDomain(w[i], dns);
    }
}

// The 11 skipped characters are "PUSH_REPLY,", and the text is cut at the last apostrophe, the
// closing quote in the log. True means the line was such a message, even if it brought no DNS
// option.
bool addPushReply(const QString& line, TunnelDns* dns) {
    const qsizetype at = line.indexOf(QLatin1String("PUSH_REPLY,"));
    if (at < 0 || !line.contains(QLatin1String("PUSH: Received control message"))) return false;
    QString body = line.mid(at + 11);
    const qsizetype end = body.lastIndexOf(QLatin1Char('\''));
    if (end >= 0) body.truncate(end);
    for (const QString& opt : body.split(QLatin1Char(','), Qt::SkipEmptyParts)) addPushedDnsOption(opt, dns);
    return true;
}

// Uses the same canonical form, duplicate check and limit as the pushed options, so the result can
// be compared directly with TunnelDns::servers.
QStringList resolverFileServers(const QByteArray& text) {
    TunnelDns d;
    for (const QByteArray& raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw).section(QLatin1Char('#'), 0, 0).simplified();
        if (line.startsWith(QLatin1String("nameserver "))) addServer(line.section(QLatin1Char(' '), 1, 1), &d);
    }
    return d.servers;
}

// The original's nameserver and search lines are left out. Latin-1 loses nothing here, as checked
// addresses and domains are plain ASCII.
QByteArray tunnelResolverFile(const TunnelDns& dns, const QByteArray& original) {
    QByteArray out = "# miranto-tunneld: the VPN's resolvers; the previous file comes back at disconnect\n";
    for (const QString& s : dns.servers) out += "nameserver " + s.toLatin1() + '\n';
    if (!dns.domains.isEmpty()) out += "search " + dns.domains.join(QLatin1Char(' ')).toLatin1() + '\n';
    for (const QByteArray& raw : original.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith("options ") || line.startsWith("options\t")) out += line + '\n';
    }
    return out;
}

}  // namespace tovar::tunneld
