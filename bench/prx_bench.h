#pragma once
// The PRX side of the connect benches: the pinned core as a VLESS+Reality and a Hysteria2 server in the server
// namespace, keys of the run, an echo behind it that the client reaches only through a tunnel, and the host of
// the app's traffic check answering there under a CA of the run. Header-only, for the benches that bring up
// real tunnels with the e2e fixtures.
#include "core/json.h"
#include "e2e/e2e_fixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace tovar::test::prx_bench {

inline constexpr int kPrxPollMs = 5;

inline void prxWait(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The PRX side: the pinned core as a VLESS+Reality and a Hysteria2 server in the server namespace, with
// keys of this run and an echo behind it at an address the document sends through the tunnel.
inline constexpr const char* kEcho = "203.0.113.80";
inline constexpr int kEchoPort = 7000;
inline constexpr const char* kSni = "www.bench-prx.test";

inline QString core() { return QStringLiteral(TOVAR_SING_BOX_CORE); }

inline QString output(const QStringList& cmd) {
    QByteArray out;
    runCommand(cmd.first(), cmd.mid(1), &out, 30000);
    return QString::fromUtf8(out).trimmed();
}

struct PrxServers {
    std::vector<std::unique_ptr<Spawned>> running;
    Json vless, hysteria2;  // the rows the service would list
    QStringList grants;     // the same, as demo-service --grant arguments for the machine sg-01
    QString caFile;         // what the client's core must trust for the traffic check's host
    QString error;
};

// checkHost: the host of the app's traffic check URL, answered (HTTPS, 204) at the echo's address.
inline std::unique_ptr<PrxServers> startPrxServers(const NetnsPair& ns, const QString& dir, const QString& checkHost = {}) {
    auto p = std::make_unique<PrxServers>();
    const QString keys = output({core(), "generate", "reality-keypair"});
    const QString priv = QRegularExpression("PrivateKey: (\\S+)").match(keys).captured(1);
    const QString pub = QRegularExpression("PublicKey: (\\S+)").match(keys).captured(1);
    const QString uuid = output({core(), "generate", "uuid"});
    const QString shortId = output({core(), "generate", "rand", "8", "--hex"});
    const QString password = output({core(), "generate", "rand", "16", "--hex"});
    for (const QString& name : {QStringLiteral("target"), QStringLiteral("hy2")})
        runCommand("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
                               "-subj", "/CN=" + QString(kSni), "-addext", "subjectAltName=DNS:" + QString(kSni), "-keyout",
                               dir + "/" + name + ".key", "-out", dir + "/" + name + ".crt"});
    const QString host = checkHost.isEmpty() ? QStringLiteral("check.bench-prx.test") : checkHost;
    // ca.crt, and server.crt for the echo's address and the check's host.
    const bool certified = makeCertificates(dir, QString(kEcho) + ",DNS:" + host);
    p->caFile = dir + "/ca.crt";
    if (priv.isEmpty() || uuid.isEmpty() || shortId.size() != 16 || !QFile::exists(dir + "/hy2.crt") || !certified) {
        p->error = "no keys or certificates: " + keys;
        return p;
    }
    const Json doc = {
        {"log", {{"level", "warn"}}},
        {"inbounds",
         Json::array({{{"type", "vless"}, {"tag", "vless-in"}, {"listen", toStd(ns.serverAddress)}, {"listen_port", 443},
                       {"users", Json::array({{{"uuid", toStd(uuid)}, {"flow", "xtls-rprx-vision"}}})},
                       {"tls", {{"enabled", true}, {"server_name", kSni},
                                {"reality", {{"enabled", true}, {"handshake", {{"server", "127.0.0.1"}, {"server_port", 9443}}},
                                             {"private_key", toStd(priv)}, {"short_id", Json::array({toStd(shortId)})}}}}}},
                      {{"type", "hysteria2"}, {"tag", "hy2-in"}, {"listen", toStd(ns.serverAddress)}, {"listen_port", 8443},
                       {"users", Json::array({{{"password", toStd(password)}}})},
                       {"tls", {{"enabled", true}, {"server_name", kSni}, {"alpn", Json::array({"h3"})},
                                {"certificate_path", toStd(dir + "/hy2.crt")}, {"key_path", toStd(dir + "/hy2.key")}}}}})},
        {"dns", {{"servers", Json::array({{{"type", "hosts"}, {"tag", "bench"}, {"predefined", {{toStd(host), kEcho}}}}})}}},
        {"outbounds", Json::array({{{"type", "direct"}, {"tag", "direct"}}})},
        {"route", {{"default_domain_resolver", "bench"}, {"final", "direct"}}}};
    writeFile(dir + "/prx-server.json", fromStd(doc.dump(2)));
    runCommand("ip", {"-n", ns.server, "addr", "add", QString(kEcho) + "/32", "dev", "lo"});
    // The echo answers only the server's own core: straight from the client it is refused, at once, so a
    // probe made before the tunnel's routes costs one round trip and not a timeout.
    writeFile(dir + "/far.nft", QStringLiteral("table inet bench_far {\n chain in {\n  type filter hook input priority 0;\n"
                                               "  iifname \"%1\" ip daddr %2 meta l4proto tcp reject with tcp reset\n"
                                               "  iifname \"%1\" ip daddr %2 reject\n }\n}\n")
                                    .arg(ns.serverInterface, kEcho));
    runCommand("ip", {"netns", "exec", ns.server, "nft", "-f", dir + "/far.nft"});
    const QString servers = QStringLiteral(TOVAR_PRX_TEST_SERVERS);
    for (const QStringList& cmd : {QStringList{"python3", servers, "tls", "127.0.0.1", "9443", dir + "/target.crt", dir + "/target.key"},
                                   QStringList{"python3", servers, "echo", kEcho, QString::number(kEchoPort)},
                                   QStringList{"python3", servers, "tls", kEcho, "443", dir + "/server.crt", dir + "/server.key"},
                                   QStringList{core(), "run", "-c", dir + "/prx-server.json"}})
        p->running.push_back(std::make_unique<Spawned>(ns.inServer(cmd)));
    for (QDeadlineTimer t(10000); !t.hasExpired(); prxWait(50))
        if (!output(ns.inServer({"ss", "-Htln", "sport = :443"})).isEmpty() && !output(ns.inServer({"ss", "-Hun", "sport = :8443"})).isEmpty() &&
            !output(ns.inServer({"ss", "-Htln", "sport = :" + QString::number(kEchoPort)})).isEmpty())
            break;
    const Json base = {{"name", "bench"}, {"region", "KR"}, {"server_address", toStd(ns.serverAddress)}};
    p->vless = base;
    p->vless.update(Json{{"id", "bench-vless"}, {"protocol", "vless"}, {"server_port", 443}, {"client_uuid", toStd(uuid)},
                         {"reality_public_key", toStd(pub)}, {"reality_short_id", toStd(shortId)}, {"reality_sni", kSni}});
    p->hysteria2 = base;
    p->hysteria2.update(Json{{"id", "bench-hy2"}, {"protocol", "hysteria2"}, {"server_port", 8443}, {"client_uuid", toStd(password)},
                             {"reality_sni", kSni}, {"cert_pem", toStd(readText(dir + "/hy2.crt"))}});
    const QString a = ns.serverAddress;
    for (const QString& g : QStringList{"vless.server_address=" + a, "vless.server_port=443", "vless.client_uuid=" + uuid,
                                        "vless.reality_public_key=" + pub, "vless.reality_short_id=" + shortId,
                                        QString("vless.reality_sni=") + kSni, "hysteria2.host=" + a, "hysteria2.server_address=" + a,
                                        "hysteria2.port=8443", "hysteria2.server_port=8443", "hysteria2.password=" + password,
                                        QString("hysteria2.sni=") + kSni, "hysteria2.cert_pem=@" + dir + "/hy2.crt"})
        p->grants << "--grant" << g;
    return p;
}

// One line to the echo and its answer: the first byte back through the tunnel. The core takes a moment to
// sniff the line before it dials, so the answer is waited for longer than the connect.
inline bool echoAnswers() {
    // A whole HTTP request: the core's sniffer knows it at once (a bare line keeps it waiting for its 2 s).
    static const char kLine[] = "GET / HTTP/1.1\r\nHost: bench\r\n\r\n";
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kEchoPort);
    ::inet_pton(AF_INET, kEcho, &a.sin_addr);
    bool ok = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 || errno == EINPROGRESS) {
        pollfd w{fd, POLLOUT, 0};
        int err = 0;
        socklen_t len = sizeof err;
        if (::poll(&w, 1, 300) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0 &&
            ::send(fd, kLine, sizeof kLine - 1, MSG_NOSIGNAL) == ssize_t(sizeof kLine - 1)) {
            pollfd r{fd, POLLIN, 0};
            char c = 0;
            ok = ::poll(&r, 1, 5000) == 1 && ::recv(fd, &c, 1, 0) == 1;
        }
    }
    ::close(fd);
    return ok;
}

// Milliseconds from t's start to the echo's first answer, or -1.
inline double untilFirstByte(const QElapsedTimer& t) {
    while (t.elapsed() < 20000) {
        if (echoAnswers()) return double(t.nsecsElapsed()) / 1e6;
        prxWait(kPrxPollMs);
    }
    return -1;
}

inline QByteArray netnsOf(const QByteArray& link) {
    char buf[64] = {};
    const ssize_t n = ::readlink(link.constData(), buf, sizeof buf - 1);
    return n > 0 ? QByteArray(buf, int(n)) : QByteArray();
}

// The one core this process's namespace runs (the daemon's child or ours).
inline qint64 corePid() {
    for (const QString& d : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile comm("/proc/" + d + "/comm");
        if (d.toLongLong() > 0 && comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "sing-box") {
            // Only ours: the server's core lives in the other namespace.
            if (netnsOf("/proc/" + d.toLatin1() + "/ns/net") == netnsOf("/proc/self/ns/net")) return d.toLongLong();
        }
    }
    return -1;
}

// Resident memory (MiB) and CPU (% of one core) of pid over `ms` of idleness.
inline std::pair<double, double> idleCost(qint64 pid, int ms) {
    const auto ticks = [pid] {
        QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!f.open(QIODevice::ReadOnly)) return -1.0;
        const QList<QByteArray> fields = f.readAll().split(')').value(1).trimmed().split(' ');
        return fields.value(11).toDouble() + fields.value(12).toDouble();  // utime, stime
    };
    const double before = ticks();
    QElapsedTimer t;
    t.start();
    prxWait(ms);
    const double cpu = (ticks() - before) / double(::sysconf(_SC_CLK_TCK)) / (double(t.nsecsElapsed()) / 1e9) * 100;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    double rss = -1;
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:")) rss = line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    return {rss, cpu};
}

inline bool linkGone(const QString& dev) {
    for (QDeadlineTimer t(10000); !t.hasExpired(); prxWait(20))
        if (!QFile::exists("/sys/class/net/" + dev)) return true;
    return false;
}

}  // namespace tovar::test::prx_bench
