#include "tunneld/engines/openvpn_profile.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace tovar::tunneld {

std::optional<QString> refusedOpenVpnDirective(const QString& profile) {
    static const QSet<QString> hooks = {
        QStringLiteral("up"), QStringLiteral("down"), QStringLiteral("route-up"), QStringLiteral("route-pre-down"),
        QStringLiteral("ipchange"), QStringLiteral("tls-verify"), QStringLiteral("auth-user-pass-verify"),
        QStringLiteral("client-connect"), QStringLiteral("client-disconnect"), QStringLiteral("learn-address"),
        QStringLiteral("plugin"), QStringLiteral("management"), QStringLiteral("config"), QStringLiteral("cd"),
        QStringLiteral("writepid"), QStringLiteral("log"), QStringLiteral("log-append"), QStringLiteral("status"),
        QStringLiteral("daemon"),
        // These also start programs or load code.
        QStringLiteral("iproute"), QStringLiteral("engine"), QStringLiteral("providers"),
        QStringLiteral("pkcs11-providers"), QStringLiteral("chroot"), QStringLiteral("tmp-dir"),
    };
    // Inline blocks hold certificates and keys, not directives; <connection> holds directives.
    QString block;
    const QStringList lines = profile.split(QLatin1Char('\n'));
    for (QString line : lines) {
        line = line.trimmed();
        if (!block.isEmpty()) {
            if (line.compare(QStringLiteral("</%1>").arg(block), Qt::CaseInsensitive) == 0) block.clear();
            continue;
        }
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';'))) continue;
        if (line.startsWith(QLatin1Char('<'))) {
            const QString tag = line.mid(1).section(QLatin1Char('>'), 0, 0).trimmed().toLower();
            if (tag.startsWith(QLatin1Char('/')) || tag == QLatin1String("connection")) continue;
            block = tag;
            continue;
        }
        QString word = line.section(QRegularExpression(QStringLiteral("\\s+")), 0, 0).toLower();
        if (word.startsWith(QLatin1String("--"))) word = word.mid(2);
        if (word.startsWith(QLatin1String("management"))) return word;
        if (hooks.contains(word)) return word;
        if (word == QLatin1String("script-security")) {
            bool ok = false;
            const int level = line.section(QRegularExpression(QStringLiteral("\\s+")), 1, 1).toInt(&ok);
            if (!ok || level > 1) return word;
        }
    }
    return std::nullopt;
}

QString managementQuote(const QString& value) {
    QString out = QStringLiteral("\"");
    for (QChar c : value) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"')) out += QLatin1Char('\\');
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

std::optional<OpenVpnStateLine> parseStateLine(const QString& line) {
    if (!line.startsWith(QLatin1String(">STATE:"))) return std::nullopt;
    const QStringList parts = line.mid(7).split(QLatin1Char(','));
    if (parts.size() < 2) return std::nullopt;
    OpenVpnStateLine s;
    s.time = parts[0].toLongLong();
    s.name = parts[1];
    s.detail = parts.size() > 2 ? parts[2] : QString();
    return s;
}

}  // namespace tovar::tunneld
