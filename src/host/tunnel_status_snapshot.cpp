/*
 * Keeps the last tunnel status in a JSON file and builds the status map for the channel.
 * SnapshotFile loads the file once through open(), which read() and write() both call first, and
 * from then on works from the copy in values_. Values of the wrong type fall back to a default
 * instead of failing the read.
 */
#include "host/tunnel_status_snapshot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace tovar {

namespace {
// Indexed by the enum's value, so the order must stay that of TunnelStatusPhase and the loop in
// parseTunnelStatusPhase must cover the same six entries.
const char* const kNames[] = {"idle", "preparing", "connecting", "connected", "disconnecting", "error"};

// The inverse of orEmpty: none is stored as "" and "" reads back as none, so a set but empty text
// does not survive a round trip.
std::optional<QString> textOrNone(const Json& v) {
    if (!v.is_string()) return std::nullopt;
    QString s = fromStd(v.get<std::string>());
    if (s.isEmpty()) return std::nullopt;
    return s;
}

qint64 integerOrZero(const Json& v) {
    if (v.is_number_integer()) return v.get<qint64>();
    return 0;
}

std::string orEmpty(const std::optional<QString>& s) { return s ? toStd(*s) : std::string(); }
}  // namespace

QString tunnelStatusPhaseName(TunnelStatusPhase p) { return QString::fromLatin1(kNames[static_cast<int>(p)]); }

std::optional<TunnelStatusPhase> parseTunnelStatusPhase(const QString& raw) {
    for (int i = 0; i < 6; ++i)
        if (raw == QLatin1String(kNames[i])) return static_cast<TunnelStatusPhase>(i);
    return std::nullopt;
}

SnapshotFile::SnapshotFile(QString path) : path_(std::move(path)) {}

// Once values_ is set the file is not read again, so later changes to it on disk go unseen.
bool SnapshotFile::open() {
    if (values_) return true;
    const QString dir = QFileInfo(path_).absolutePath();
    if (!QDir().mkpath(dir)) return false;
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    values_ = Json::object();
    QFile f(path_);
    if (f.open(QIODevice::ReadOnly)) {
        Json j = parseJson(f.readAll());
        // Anything but a JSON object, such as an array, leaves the empty object set above.
        if (j.is_object()) values_ = std::move(j);
    }
    return true;
}

TunnelStatusSnapshot SnapshotFile::read() {
    TunnelStatusSnapshot s;
    if (!open()) return s;
    const Json& v = *values_;
    // A missing key yields a null Json, which the type checks below turn into the default.
    const auto value = [&v](const char* key) {
        auto it = v.find(key);
        return it == v.end() ? Json() : *it;
    };
    const Json phase = value("phase");
    if (phase.is_string())
        s.phase = parseTunnelStatusPhase(fromStd(phase.get<std::string>())).value_or(TunnelStatusPhase::idle);
    s.message = textOrNone(value("message"));
    s.engine = textOrNone(value("engine"));
    const Json core = value("coreAttached");
    s.coreAttached = core.is_boolean() && core.get<bool>();
    s.since = integerOrZero(value("since"));
    s.rx = integerOrZero(value("rx"));
    s.tx = integerOrZero(value("tx"));
    s.serverName = textOrNone(value("serverName"));
    s.protocolName = textOrNone(value("protocol"));
    return s;
}

void SnapshotFile::write(const TunnelStatusSnapshot& s) {
    if (!open()) return;
    // Only the nine keys below are replaced in the loaded object, which is how unknown keys
    // survive.
    Json& v = *values_;
    v["phase"] = toStd(tunnelStatusPhaseName(s.phase));
    v["message"] = orEmpty(s.message);
    v["engine"] = orEmpty(s.engine);
    v["coreAttached"] = s.coreAttached;
    v["since"] = s.since;
    v["rx"] = s.rx;
    v["tx"] = s.tx;
    v["serverName"] = orEmpty(s.serverName);
    v["protocol"] = orEmpty(s.protocolName);
    // QSaveFile writes to a temporary file and replaces the target on commit, so an interrupted
    // write leaves the old snapshot whole.
    QSaveFile f(path_);
    if (!f.open(QIODevice::WriteOnly)) return;
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    f.write(QByteArray::fromStdString(dumpJson(v)));
    f.commit();
}

// Two keys are spelled differently from the file's: core_attached and server_name here,
// coreAttached and serverName there.
Json statusMap(const QString& phase, const std::optional<QString>& message, const QString& engine, bool coreAttached,
               qint64 since, qint64 rx, qint64 tx, const std::optional<QString>& serverName,
               const std::optional<QString>& protocolName) {
    Json m = Json::object();
    m["phase"] = toStd(phase);
    m["message"] = orEmpty(message);
    m["engine"] = toStd(engine);
    m["core_attached"] = coreAttached;
    m["rx"] = rx;
    m["tx"] = tx;
    m["since"] = since;
    m["server_name"] = orEmpty(serverName);
    m["protocol"] = orEmpty(protocolName);
    return m;
}

}  // namespace tovar
