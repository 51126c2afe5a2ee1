/*
 * Turns tunnel, block and DNS events into log lines written at info level through Qt's message
 * handler. Ids, names, addresses and reasons pass through clean first, with a cap to suit the
 * field, such as 32 for an interface or 300 for an error. Nothing here keeps state, so no order of
 * calls is needed.
 */
#include "tunneld/journal.h"

#include <QtGlobal>

namespace tovar::tunneld::journal {

namespace {
constexpr qsizetype kEngineLines = 15;

// With the text as an argument and not as the format, a percent sign in it is printed as it
// stands.
void line(const QString& text) { qInfo("%s", qUtf8Printable(text)); }
}  // namespace

QString clean(const QString& text, int max) {
    QString out;
    out.reserve(qMin(text.size(), qsizetype(max)));
    for (const QChar c : text) {
        // Tested before a character is added, so text of exactly max characters stays whole. A
        // longer one gets the ellipsis on top: with max 8, nine characters become eight plus the
        // mark.
        if (out.size() >= max) {
            out += QStringLiteral("…");
            break;
        }
        out += (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
                   ? QChar(u' ')
                   : c;
    }
    return out;
}

QString shortId(const QString& id) { return clean(id.left(8), 8); }

void tunnelStarting(const QString& id, uint uid, const QString& kind, const QString& server) {
    line(QStringLiteral("tunnel %1: starting %2 to \"%3\" for uid %4").arg(shortId(id), kind, clean(server)).arg(uid));
}

void tunnelUp(const QString& id, const QString& interface) {
    line(QStringLiteral("tunnel %1: connected%2")
             .arg(shortId(id), interface.isEmpty() ? QString() : QStringLiteral(" on ") + clean(interface, 32)));
}

void tunnelStopped(const QString& id) { line(QStringLiteral("tunnel %1: disconnected").arg(shortId(id))); }

void tunnelFailed(const QString& id, const QString& reason, int code, const QStringList& engineOutput) {
    // The reason goes in last, because a later arg() would fill a "%1" inside it.
    line(QStringLiteral("tunnel %1: failed (%2): %3").arg(shortId(id)).arg(code).arg(clean(reason, 300)));
    // With 40 lines of output this starts at index 25; with 6 the difference is negative and qMax
    // makes it 0.
    for (qsizetype i = qMax<qsizetype>(0, engineOutput.size() - kEngineLines); i < engineOutput.size(); ++i)
        line(QStringLiteral("tunnel %1: engine: %2").arg(shortId(id), clean(engineOutput[i], 300)));
}

void block(bool on, uint uid) {
    line(QStringLiteral("traffic block %1 by uid %2").arg(on ? QStringLiteral("on") : QStringLiteral("off")).arg(uid));
}

void dnsApplied(const QString& backend, const TunnelDns& dns) {
    QStringList servers;
    for (const QString& s : dns.servers) servers << clean(s, 64);
    QStringList domains;
    for (const QString& d : dns.domains) domains << clean(d, 64);
    QString text = QStringLiteral("DNS: %1 through %2").arg(servers.join(QLatin1Char(' ')), backend);
    if (!dns.interface.isEmpty()) text += QStringLiteral(" on ") + clean(dns.interface, 32);
    if (backend == QLatin1String("resolved")) text += QStringLiteral(", every name (~.)");
    if (!domains.isEmpty()) text += QStringLiteral(", search ") + domains.join(QLatin1Char(' '));
    line(text);
}

void dnsRestored(const QString& backend) { line(QStringLiteral("DNS: the system's resolvers are back (%1)").arg(backend)); }

}  // namespace tovar::tunneld::journal
