/*
 * Converts the tunnel's status between a typed snapshot, the key-value suite it is stored in, and
 * the JSON map sent over the channel. Missing texts travel as empty strings and are turned back
 * into none on reading, and values of the wrong type fall back to defaults, so reading yields a
 * usable snapshot even from an empty or partly filled suite.
 */
#include "host/tunnel_status_snapshot.h"

namespace tovar {

namespace {
// Indexed by the enum's value, so the order must match TunnelStatusPhase: connected is 3 and gives
// "connected". A new phase needs an entry here and a higher bound in parseTunnelStatusPhase.
const char* const kNames[] = {"idle", "preparing", "connecting", "connected", "disconnecting", "error"};

std::optional<QString> textOrNone(const Json& v) {
    if (!v.is_string()) return std::nullopt;
    QString s = fromStd(v.get<std::string>());
    if (s.isEmpty()) return std::nullopt;
    return s;
}

qint64 integerOrZero(const Json& v) {
    // Fractions and numbers stored as text are not converted: 12.5 and "12" both read as 0.
    if (v.is_number_integer()) return v.get<qint64>();
    return 0;
}

// Counterpart of textOrNone. None survives a write and a read, but a present, empty text comes
// back as none.
std::string orEmpty(const std::optional<QString>& s) { return s ? toStd(*s) : std::string(); }
}  // namespace

QString tunnelStatusPhaseName(TunnelStatusPhase p) { return QString::fromLatin1(kNames[static_cast<int>(p)]); }

std::optional<TunnelStatusPhase> parseTunnelStatusPhase(const QString& raw) {
    for (int i = 0; i < 6; ++i)
        if (raw == QLatin1String(kNames[i])) return static_cast<TunnelStatusPhase>(i);
    return std::nullopt;
}

TunnelStatusSnapshot readSnapshot(const std::shared_ptr<fnd::DefaultsSuite>& suite) {
    TunnelStatusSnapshot s;
    if (!suite) return s;
    const Json phase = suite->value(QStringLiteral("phase"));
    // A missing phase keeps the default and an unknown name becomes idle, so both read the same.
    if (phase.is_string())
        s.phase = parseTunnelStatusPhase(fromStd(phase.get<std::string>())).value_or(TunnelStatusPhase::idle);
    s.message = textOrNone(suite->value(QStringLiteral("message")));
    s.engine = textOrNone(suite->value(QStringLiteral("engine")));
    const Json core = suite->value(QStringLiteral("coreAttached"));
    s.coreAttached = core.is_boolean() && core.get<bool>();
    s.since = integerOrZero(suite->value(QStringLiteral("since")));
    s.rx = integerOrZero(suite->value(QStringLiteral("rx")));
    s.tx = integerOrZero(suite->value(QStringLiteral("tx")));
    s.serverName = textOrNone(suite->value(QStringLiteral("serverName")));
    s.protocolName = textOrNone(suite->value(QStringLiteral("protocol")));
    return s;
}

void writeSnapshot(const std::shared_ptr<fnd::DefaultsSuite>& suite, const TunnelStatusSnapshot& s) {
    if (!suite) return;
    // All nine keys are written, even for absent texts; skipping those would leave an earlier
    // snapshot's message or server name in the suite.
    suite->setValue(QStringLiteral("phase"), toStd(tunnelStatusPhaseName(s.phase)));
    suite->setValue(QStringLiteral("message"), orEmpty(s.message));
    suite->setValue(QStringLiteral("engine"), orEmpty(s.engine));
    suite->setValue(QStringLiteral("coreAttached"), s.coreAttached);
    suite->setValue(QStringLiteral("since"), s.since);
    suite->setValue(QStringLiteral("rx"), s.rx);
    suite->setValue(QStringLiteral("tx"), s.tx);
    suite->setValue(QStringLiteral("serverName"), orEmpty(s.serverName));
    suite->setValue(QStringLiteral("protocol"), orEmpty(s.protocolName));
    suite->synchronize();
}

Json statusMap(const QString& phase, const std::optional<QString>& message, const QString& engine, bool coreAttached,
               qint64 since, qint64 rx, qint64 tx, const std::optional<QString>& serverName,
               const std::optional<QString>& protocolName) {
    Json m = Json::object();
    // The phase is passed on as given, without a check against kNames. It has to stay a string
    // under this key, because withSleepGuard reads it from replies.
    m["phase"] = toStd(phase);
    m["message"] = orEmpty(message);
    m["engine"] = toStd(engine);
    // The map's key names differ from the suite's, here core_attached against coreAttached, so the
    // two cannot be swapped.
    m["core_attached"] = coreAttached;
    m["rx"] = rx;
    m["tx"] = tx;
    m["since"] = since;
    m["server_name"] = orEmpty(serverName);
    m["protocol"] = orEmpty(protocolName);
    return m;
}

}  // namespace tovar
