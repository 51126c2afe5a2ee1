/*
 * A small HTTP server on the loopback address that plays the control API of the sing-box core for
 * tests. A connection's bytes gather in onReadable until the header is complete; the request is
 * then recorded, passed to route and answered, and the connection is closed. The setters fill
 * tables that route and its helpers read afresh for each request, so a test can change the answers
 * while the server runs. start has to succeed first, because setMode reopens the port that start
 * stored.
 */
#include "support/control_stub.h"

#include <nlohmann/json.hpp>

#include <QUrl>

namespace tovar::test {

namespace {

// The core renders maps with sorted keys and a trailing newline.
QByteArray sortedJson(const nlohmann::json& j) { return QByteArray::fromStdString(j.dump() + "\n"); }
QByteArray message(const char* m) { return sortedJson(nlohmann::json{{"message", m}}); }

// The fallback keeps the status line well formed when an override uses a code not listed here.
QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

// Serves both as the list of accepted type names and as the source of the Qtype number in the
// reply. Lookup is case-sensitive, so "a" is refused while "A" gives 1.
const QHash<QString, int>& queryTypes() {
    static const QHash<QString, int> t{{"A", 1},    {"NS", 2},    {"CNAME", 5}, {"SOA", 6},   {"PTR", 12},
                                       {"MX", 15},  {"TXT", 16},  {"AAAA", 28}, {"SRV", 33},  {"SVCB", 64},
                                       {"HTTPS", 65}, {"CAA", 257}, {"ANY", 255}};
    return t;
}

// Names are stored and looked up with a trailing dot, so "example.com" and "example.com." share
// one entry. Case is left as it is.
QString fqdn(QString name) { return name.endsWith(QLatin1Char('.')) ? name : name + QLatin1Char('.'); }

// Go's strconv.ParseInt(s, 10, 16).
std::optional<int> parseInt16(const QString& s) {
    bool ok = false;
    const qlonglong v = s.toLongLong(&ok, 10);
    // toLongLong tolerates surrounding spaces, which Go does not, hence the extra test: " 500" is
    // refused, and so is 40000, being above 32767.
    if (!ok || s.isEmpty() || s.contains(QLatin1Char(' ')) || v < -32768 || v > 32767) return std::nullopt;
    return static_cast<int>(v);
}

}  // namespace

ControlStub::ControlStub(QObject* parent) : QObject(parent) {
    connect(&server_, &QTcpServer::newConnection, this, &ControlStub::onConnection);
}

// Closing the listener does not end connections already accepted, so they are aborted one by one.
// Sockets deleted earlier read as null through their QPointer.
ControlStub::~ControlStub() {
    for (auto& s : sockets_)
        if (s) s->abort();
    server_.close();
}

bool ControlStub::start(quint16 port) {
    if (!server_.listen(QHostAddress(QHostAddress::LocalHost), port)) return false;
    // With port 0 the system picks a free port, so the real number is read back and kept for
    // reopening after refuse mode.
    port_ = server_.serverPort();
    return true;
}

// refuse closes the listener and cuts open connections; another mode listens again on the same
// port, so clients keep their address. Requests received during stall are not answered later,
// because nothing stores them for a reply.
void ControlStub::setMode(Mode m) {
    mode_ = m;
    if (m == Mode::refuse) {
        server_.close();
        for (auto& s : sockets_)
            if (s) s->abort();
    } else if (!server_.isListening() && port_ != 0) {
        server_.listen(QHostAddress(QHostAddress::LocalHost), port_);
    }
}

void ControlStub::setRecords(const QString& name, const QString& type, QList<Record> records) {
    records_.insert(fqdn(name) + QLatin1Char('|') + type, std::move(records));
    knownNames_.insert(fqdn(name));
    // Setting records makes the name exist again, even with an empty list: such a name answers
    // with status 0 and no Answer section.
    nxdomain_.remove(fqdn(name));
}

void ControlStub::setNxDomain(const QString& name) { nxdomain_.insert(fqdn(name)); }

void ControlStub::setTransportError(const QString& name, const QString& m) { transportErrors_.insert(fqdn(name), m); }

void ControlStub::setOverride(const QString& path, int status, QByteArray body, QByteArray contentType) {
    overrides_.insert(path, Answer{status, std::move(body), std::move(contentType)});
}

void ControlStub::onConnection() {
    // One newConnection signal may stand for several waiting clients, so the queue is emptied.
    while (QTcpSocket* s = server_.nextPendingConnection()) {
        sockets_ << QPointer<QTcpSocket>(s);
        connect(s, &QTcpSocket::readyRead, this, [this, s] { onReadable(s); });
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    }
}

void ControlStub::onReadable(QTcpSocket* s) {
    const QString key = QString::number(reinterpret_cast<quintptr>(s));
    QByteArray& buf = buffers_[key];
    buf += s->readAll();
    const qsizetype end = buf.indexOf("\r\n\r\n");
    // A header may arrive in pieces; what came so far stays in buffers_ until the blank line is
    // seen.
    if (end < 0) return;
    // The lines are copied out before the buffer is removed, since buf refers into buffers_ and
    // must not be used after that.
    const QList<QByteArray> lines = buf.left(end).split('\n');
    buffers_.remove(key);

    Request r;
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    r.method = first.value(0);
    r.target = first.value(1);
    const QUrl url = QUrl::fromEncoded(r.target);
    r.path = url.path(QUrl::FullyDecoded);
    r.query = QUrlQuery(url.query(QUrl::FullyEncoded));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // Header names are lowercased here because route looks up "authorization" in lower case.
        if (colon > 0) r.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    requests << r;
    // Emitted before the mode is checked, so a test can also wait for a request that will be left
    // unanswered.
    emit requestReceived();
    if (mode_ == Mode::stall) return;  // keep the connection open, never answer

    const Answer a = route(r);
    QByteArray out = "HTTP/1.1 " + QByteArray::number(a.status) + ' ' + reasonPhrase(a.status) + "\r\n";
    out += "Content-Type: " + a.contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(a.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += a.body;
    s->write(out);
    // disconnectFromHost first sends what is still waiting to be written, so the body is not cut
    // off.
    s->disconnectFromHost();
}

ControlStub::Answer ControlStub::route(const Request& r) {
    // The secret is checked before the overrides, so an overridden path also answers 401 without
    // the right bearer token. An empty secret turns the check off.
    if (!secret_.isEmpty() && r.headers.value("authorization") != "Bearer " + secret_.toUtf8())
        return {401, message("Unauthorized"), "application/json"};
    // Overrides match the decoded path, whatever the method or query, and come before the built-in
    // answers.
    if (overrides_.contains(r.path)) return overrides_.value(r.path);
    if (r.method == "GET" && r.path == QLatin1String("/version"))
        return {200, sortedJson({{"meta", true}, {"premium", true}, {"version", "sing-box 1.13.2"}}),
                "application/json"};
    if (r.method == "GET" && r.path == QLatin1String("/dns/query")) return dnsQuery(r);
    // /proxies/{name}/delay, the name taken from the encoded path and unescaped.
    const QList<QByteArray> segments = QUrl::fromEncoded(r.target).path(QUrl::FullyEncoded).toUtf8().split('/');
    // The leading slash yields an empty first segment, so the path has four. Splitting before
    // decoding keeps a slash inside a name: "/proxies/a%2Fb/delay" gives "a/b".
    if (r.method == "GET" && segments.size() == 4 && segments[1] == "proxies" && segments[3] == "delay")
        return delay(r, QUrl::fromPercentEncoding(segments[2]));
    return {404, "404 page not found\n", "text/plain; charset=utf-8"};
}

// The checks run in a fixed order: unknown name 404, missing or unreadable timeout 400, then 504
// and 503. A timeout of 0 parses and so gives 504, not 400.
ControlStub::Answer ControlStub::delay(const Request& r, const QString& name) {
    if (!outbounds.contains(name)) return {404, message("Resource not found"), "application/json"};
    const auto timeout = parseInt16(r.query.queryItemValue(QStringLiteral("timeout"), QUrl::FullyDecoded));
    if (!timeout) return {400, message("Body invalid"), "application/json"};
    QString url = r.query.queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded);
    // A missing or plain http URL is replaced by the default, and lastDelayUrl records the one
    // chosen after that.
    if (url.isEmpty() || url.startsWith(QLatin1String("http://")))
        url = QStringLiteral("https://www.gstatic.com/generate_204");
    lastDelayUrl = url;
    if (*timeout <= 0 || delayOutcome == DelayOutcome::timeout) return {504, message("Timeout"), "application/json"};
    if (delayOutcome == DelayOutcome::error || delayMs == 0)
        return {503, message("An error occurred in the delay test"), "application/json"};
    return {200, sortedJson({{"delay", delayMs}}), "application/json"};
}

// An unknown type is refused first, then a transport error set for the name wins over its records.
ControlStub::Answer ControlStub::dnsQuery(const Request& r) {
    QString type = r.query.queryItemValue(QStringLiteral("type"), QUrl::FullyDecoded);
    if (type.isEmpty()) type = QStringLiteral("A");
    if (!queryTypes().contains(type)) return {400, message("invalid query type"), "application/json"};
    const QString name = fqdn(r.query.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded));
    if (transportErrors_.contains(name))
        return {500, sortedJson({{"message", transportErrors_.value(name).toStdString()}}), "application/json"};

    const auto it = records_.constFind(name + QLatin1Char('|') + type);
    // A name that never had records counts as nonexistent, status 3. A known name asked for a type
    // it lacks gives status 0 without Answer. setNxDomain hides records set earlier.
    const bool nx = nxdomain_.contains(name) || !knownNames_.contains(name);
    // Question keeps its field order; every map is sorted; empty sections are left out.
    nlohmann::ordered_json body;
    // ordered_json writes keys as they are inserted, so the assignments below must stay in
    // alphabetical order to match the core's sorted output.
    body["AD"] = false;
    if (!nx && it != records_.constEnd() && !it->isEmpty()) {
        nlohmann::ordered_json answer = nlohmann::ordered_json::array();
        for (const auto& rec : *it)
            answer.push_back({{"TTL", rec.ttl}, {"data", rec.data.toStdString()}, {"name", name.toStdString()},
                              {"type", rec.type}});
        body["Answer"] = answer;
    }
    body["CD"] = false;
    body["Question"] = nlohmann::ordered_json::array(
        {{{"Name", name.toStdString()}, {"Qtype", queryTypes().value(type)}, {"Qclass", 1}}});
    body["RA"] = true;
    body["RD"] = true;
    body["Server"] = "internal";
    body["Status"] = nx ? 3 : 0;
    body["TC"] = false;
    return {200, QByteArray::fromStdString(body.dump() + "\n"), "application/json"};
}

}  // namespace tovar::test
