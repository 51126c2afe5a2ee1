/*
 * Runs a charon of its own for one IKEv2 connection and steers it over the vici socket. start()
 * writes the configuration and launches charon in a private mount namespace, tryConnect() waits
 * for its socket, and the connected handler then loads the connection and secrets and initiates.
 * pending_ pairs replies with commands purely by order. afterInitiate() turns the outcome into
 * Connected or into an error judged from the collected log, and fail() records an error and stops.
 * While charon runs, its exit is what leads to Disconnected.
 */
#include "tunneld/engines/strongswan_engine.h"

#include "tunneld/route_query.h"

#include "tunneld/engines/vici_message.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>

namespace tovar::tunneld {

namespace {
// One name serves the IKE connection and its child; load-conn defines both, so initiate and
// terminate must use the same word.
const char* kConn = "miranto";
// Used for IKE and ESP alike. In the ESP proposal the modp2048 group asks for a fresh key exchange
// when the child is rekeyed.
const char* kProposal = "aes256-sha256-modp2048";
// Our charon's own routing table, so that neither charon removes the other's rule when it ends.
const char* kRoutingTable = "28220";
constexpr int kKeptOutputLines = 100;
}  // namespace

StrongSwanEngine::StrongSwanEngine(StrongSwanSettings settings, QObject* parent) : Engine(parent), s_(std::move(settings)) {
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &StrongSwanEngine::tryConnect);
    tieToDaemon(charon_);
    charon_.setStandardOutputFile(QProcess::nullDevice());
    connect(&charon_, &QProcess::readyReadStandardError, this, &StrongSwanEngine::readCharonOutput);
    // stop() sets stopping_ before it ends charon, so an exit with the flag still clear was not
    // asked for and is recorded as an error.
    connect(&charon_, &QProcess::finished, this, [this](int, QProcess::ExitStatus) {
        retry_.stop();
        if (!stopping_) setError(connectionError(reason::kPluginFailed, QStringLiteral("IKEv2 엔진이 종료되었습니다.")));
        stopping_ = true;
        setStatus(ConnStatus::Disconnected);
    });
    connect(&vici_, &QLocalSocket::connected, this, [this] {
        // The events are registered before anything is initiated, since afterInitiate() judges a
        // failure by the log lines they bring.
        for (const char* ev : {"ike-updown", "child-updown", "control-log"}) {
            vici_.write(vici::encodePacket(vici::EventRegister, QString::fromLatin1(ev), Json::object()));
            // A registration is answered too. Without this empty entry its reply would be taken
            // for the next command's: here the fourth reply belongs to load-conn.
            pending_.push_back([](Json) {});
        }
        Json conn{{kConn, connection(s_, libipsec_)}};
        command(QStringLiteral("load-conn"), conn, [this](Json r) {
            if (r.value("success", "no") != "yes") {
                fail(connectionError(reason::kConfigurationFailed, QStringLiteral("IKEv2 설정을 불러오지 못했습니다.")));
                return;
            }
            // The secrets are queued ahead of initiate, and their replies are not looked at: a
            // secret that is missing or wrong shows up as a failed authentication.
            if (!s_.psk.isEmpty())
                command(QStringLiteral("load-shared"), Json{{"type", "IKE"}, {"data", s_.psk.toStdString()}}, [](Json) {});
            // The owner ties the password to the user name that connection() sends as eap_id.
            if (!s_.password.isEmpty())
                command(QStringLiteral("load-shared"),
                        Json{{"type", "EAP"}, {"data", s_.password.toStdString()},
                             {"owners", Json::array({s_.username.toStdString()})}},
                        [](Json) {});
            // The reply comes only when the connection stands or has failed, so the timeout bounds
            // the whole attempt. vici carries numbers as text.
            command(QStringLiteral("initiate"),
                    Json{{"child", kConn}, {"ike", kConn}, {"timeout", std::to_string(s_.initiateTimeoutMs)},
                         {"init-limits", "no"}},
                    [this](Json r) { afterInitiate(r); });
        });
    });
    connect(&vici_, &QLocalSocket::readyRead, this, [this] {
        // A read may end in the middle of a packet or hold several, so the bytes are gathered and
        // whole packets taken out until none is left.
        buffer_ += vici_.readAll();
        bool bad = false;
        while (auto p = vici::takePacket(buffer_, &bad)) onPacket(p->name, p->type, p->message);
        if (bad) fail(connectionError(reason::kPluginFailed, QStringLiteral("IKEv2 엔진과 통신하지 못했습니다.")));
    });
    connect(&vici_, &QLocalSocket::errorOccurred, this, [this](QLocalSocket::LocalSocketError) {
        // The socket file can be there before charon accepts on it. The counter is shared with
        // tryConnect(), so both kinds of waiting together end after about 100 tries 50 ms apart,
        // some five seconds.
        if (status_ == ConnStatus::Connecting && !vici_.isOpen() && ++attempts_ < 100) retry_.start(50);
    });
}

// Blocks for up to four seconds: SIGTERM lets charon take back its routes and addresses, SIGKILL
// follows after three.
StrongSwanEngine::~StrongSwanEngine() {
    if (charon_.state() != QProcess::NotRunning) {
        charon_.terminate();
        if (!charon_.waitForFinished(3000)) charon_.kill();
        charon_.waitForFinished(1000);
    }
}

const QString StrongSwanEngine::kNoPortText =
    QStringLiteral("IKEv2 에 쓸 UDP 포트를 열지 못했습니다. 다른 IPsec 프로그램이 포트를 모두 쓰고 있는지 확인해 주세요.");

// Matches the wording of charon's own log, since charon goes on running without a socket and its
// exit code would not tell.
bool StrongSwanEngine::hasNoSocket(const QString& line) {
    return line.contains(QLatin1String("could not create any sockets")) ||
           line.contains(QLatin1String("no socket implementation registered"));
}

void StrongSwanEngine::readCharonOutput() {
    // A read can end within a line; the rest waits in outputTail_ until its newline arrives.
    outputTail_ += charon_.readAllStandardError();
    qsizetype nl;
    while ((nl = outputTail_.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(outputTail_.left(nl)).trimmed();
        outputTail_.remove(0, nl + 1);
        if (line.isEmpty()) continue;
        output_.append(line);
        if (output_.size() > kKeptOutputLines) output_.removeFirst();
        // While stopping, such a line no longer matters and must not put a new error in place of
        // the first one.
        if (hasNoSocket(line) && !stopping_) fail(daemonError(kNoPortText));
    }
    // Bounds the memory when no newline comes: an unfinished line longer than 65536 bytes is
    // dropped.
    if (outputTail_.size() > 64 * 1024) outputTail_.clear();
}

QStringList StrongSwanEngine::engineOutput() const { return output_; }

QString StrongSwanEngine::dnsFile() const { return s_.runDir + QStringLiteral("/resolv.conf"); }

// Finds out whether the kernel takes an ESP state with AES-CBC by adding one; start() falls back
// to userspace ESP when this returns false.
bool StrongSwanEngine::kernelHasEsp() {
    // A state between two documentation addresses, removed at once: only the kernel is asked.
    const QStringList add = {
        QStringLiteral("xfrm"), QStringLiteral("state"), QStringLiteral("add"), QStringLiteral("src"), QStringLiteral("192.0.2.1"),
        QStringLiteral("dst"), QStringLiteral("192.0.2.2"), QStringLiteral("proto"), QStringLiteral("esp"), QStringLiteral("spi"),
        QStringLiteral("0x4d52"), QStringLiteral("enc"), QStringLiteral("cbc(aes)"), QStringLiteral("0x00112233445566778899aabbccddeeff")};
    QProcess p;
    p.start(QStringLiteral("ip"), add);
    if (!p.waitForFinished(3000) || p.exitCode() != 0) return false;
    QProcess d;
    // The state must go again, because adding it a second time fails and the next probe would then
    // report no ESP. Source, destination, protocol and SPI have to match the ones added.
    d.start(QStringLiteral("ip"), {QStringLiteral("xfrm"), QStringLiteral("state"), QStringLiteral("delete"), QStringLiteral("src"),
                                   QStringLiteral("192.0.2.1"), QStringLiteral("dst"), QStringLiteral("192.0.2.2"),
                                   QStringLiteral("proto"), QStringLiteral("esp"), QStringLiteral("spi"), QStringLiteral("0x4d52")});
    d.waitForFinished(3000);
    return true;
}

// Builds the load-conn section. With a user name and password the client uses EAP, otherwise the
// pre-shared key; the server's side depends on the key alone. Both given means EAP for the client
// and the key for the server.
Json StrongSwanEngine::connection(const StrongSwanSettings& s, bool userspaceEsp) {
    // Without an identifier of its own the server must identify itself by the address that was
    // dialled.
    const std::string remoteId = (s.remoteIdentifier.isEmpty() ? s.serverAddress : s.remoteIdentifier).toStdString();
    Json local = Json::object(), remote = Json::object();
    const bool eap = !s.username.isEmpty() && !s.password.isEmpty();
    if (eap) {
        local["auth"] = "eap-mschapv2";
        local["eap_id"] = s.username.toStdString();
    } else {
        local["auth"] = "psk";
    }
    // A pre-shared key proves the server; without one the server must show a certificate.
    remote["auth"] = s.psk.isEmpty() ? "pubkey" : "psk";
    remote["id"] = remoteId;
    Json c = Json::object();
    c["version"] = "2";
    c["remote_addrs"] = Json::array({s.serverAddress.toStdString()});
    // The all-zero address asks the server to assign an IPv4 address of its choice.
    c["vips"] = Json::array({"0.0.0.0"});
    c["proposals"] = Json::array({kProposal});
    c["dpd_delay"] = "30s";
    // A single try, so that a silent server is reported as a failure and not dialled for ever.
    c["keyingtries"] = "1";
    // The userspace ESP plugin handles only packets wrapped in UDP, so wrapping is forced even
    // where no NAT is found.
    if (userspaceEsp) c["encap"] = "yes";
    c["local-1"] = local;
    c["remote-1"] = remote;
    // The remote range covers all of IPv4, which asks for a full tunnel. With start_action "none"
    // loading starts nothing; only initiate does.
    c["children"] = Json{{kConn, Json{{"esp_proposals", Json::array({kProposal})},
                                      {"remote_ts", Json::array({"0.0.0.0/0"})},
                                      {"start_action", "none"}}}};
    return c;
}

void StrongSwanEngine::start(Started done) {
    // At least one secret is needed besides the address. This and the test for the binary answer
    // before any file is written.
    if (s_.serverAddress.isEmpty() || (s_.psk.isEmpty() && s_.password.isEmpty())) {
        done(daemonError(QStringLiteral("IKEv2 접속 정보가 부족합니다.")));
        return;
    }
    const QString bin = s_.charonBinary.isEmpty() ? QStringLiteral("/usr/lib/ipsec/charon") : s_.charonBinary;
    if (!QFile::exists(bin)) {
        done(daemonError(QStringLiteral("IKEv2 엔진(strongSwan charon)을 찾지 못했습니다. strongswan-charon 을 설치해 주세요.")));
        return;
    }
    // This is probed on each start, and it decides three things: the plugin list, the UDP wrapping
    // in connection() and where afterInitiate() looks for the tunnel.
    libipsec_ = !kernelHasEsp();
    const QString viciPath = s_.runDir + QStringLiteral("/charon.vici");
    // The first kernel interface loaded takes the SAs: userspace ESP must come before netlink.
    const QString plugins = QStringLiteral(
        "random nonce aes sha1 sha2 hmac md5 pem pkcs1 pkcs8 x509 revocation constraints pubkey gmp kdf openssl %1"
        "kernel-netlink socket-default vici eap-identity eap-mschapv2 resolve")
                                .arg(libipsec_ ? QStringLiteral("kernel-libipsec ") : QString());
    // The distribution's own charon may hold UDP 500/4500: ours takes free ports from the kernel (the
    // server answers the port it was asked from) and a routing table of its own.
    const QString conf = QStringLiteral(
                             "charon {\n  load = %1\n  retransmit_tries = 2\n  retransmit_timeout = 1.0\n"
                             "  retransmit_base = 1.4\n  install_virtual_ip = yes\n  port = 0\n  port_nat_t = 0\n"
                             "  routing_table = %4\n  routing_table_prio = 220\n"
                             "  filelog {\n    stderr {\n      default = 1\n    }\n  }\n  syslog {\n  }\n"
                             "  plugins {\n    vici {\n      socket = unix://%2\n    }\n"
                             "    resolve {\n      file = %3\n    }\n  }\n}\n")
                             .arg(plugins, viciPath, dnsFile(), QLatin1String(kRoutingTable));
    if (!writePrivateFile(s_.runDir + QStringLiteral("/strongswan.conf"), conf.toUtf8())) {
        done(daemonError(QStringLiteral("IKEv2 엔진 설정을 저장하지 못했습니다.")));
        return;
    }
    // A socket left from an earlier run would make tryConnect() dial before charon listens, and an
    // old server list would be read as this connection's, the more so as the script below appends.
    QFile::remove(viciPath);
    QFile::remove(dnsFile());
    // Where resolvconf(8) exists charon hands it the servers instead of writing the file; in charon's
    // own mount namespace a fixed script of ours stands in for it and appends to the same file.
    const QString shim = s_.runDir + QStringLiteral("/resolvconf");
    // With -a the script appends the servers from its standard input to the file; any other call,
    // such as a removal, succeeds and does nothing. It has to be executable because it is mounted
    // in place of a program.
    if (!writePrivateFile(shim, QByteArrayLiteral("#!/bin/sh\n[ \"$1\" = -a ] && exec cat >> \"$MIRANTO_DNS_FILE\"\nexit 0\n")) ||
        !QFile::setPermissions(shim, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        done(daemonError(QStringLiteral("IKEv2 엔진 설정을 저장하지 못했습니다.")));
        return;
    }
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MIRANTO_DNS_FILE"), dnsFile());
    env.insert(QStringLiteral("STRONGSWAN_CONF"), s_.runDir + QStringLiteral("/strongswan.conf"));
    // The environment passes through unshare and sh to charon and on to the script. Each of the
    // first two replaces itself with the next, so signals sent through charon_ reach charon
    // itself.
    charon_.setProcessEnvironment(env);
    // A private /run keeps this charon's pid file apart from any other charon.
    charon_.start(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                                              QStringLiteral("--"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                              QStringLiteral("mount -t tmpfs tmpfs /run && { [ ! -e /sbin/resolvconf ] || "
                                                             "mount --bind \"$1\" /sbin/resolvconf; } && exec \"$0\""),
                                              bin, shim});
    setStatus(ConnStatus::Connecting);
    retry_.start(50);
    // This says only that the launch was asked for; later failures are reported through the error
    // and the status.
    done(std::nullopt);
}

// Runs every 50 ms from retry_ until the socket file appears, then dials once. A refused dial
// comes back here through the errorOccurred handler.
void StrongSwanEngine::tryConnect() {
    if (stopping_) return;
    if (!QFile::exists(s_.runDir + QStringLiteral("/charon.vici"))) {
        if (++attempts_ < 100) {
            retry_.start(50);
        } else {
            fail(connectionError(reason::kPluginFailed, QStringLiteral("IKEv2 엔진이 시작하지 못했습니다.")));
        }
        return;
    }
    // Clears what an earlier failed try left in the socket before it is used again.
    vici_.abort();
    vici_.connectToServer(s_.runDir + QStringLiteral("/charon.vici"));
}

// Writing and queueing belong together: a request sent without its entry in pending_ would shift
// every later reply.
void StrongSwanEngine::command(const QString& name, const Json& msg, std::function<void(Json)> onReply) {
    vici_.write(vici::encodePacket(vici::CmdRequest, name, msg));
    pending_.push_back(std::move(onReply));
}

void StrongSwanEngine::onPacket(const QString& name, int type, const Json& msg) {
    // Events come between replies and answer no command, so they must leave pending_ alone.
    if (type == vici::Event) {
        if (name == QLatin1String("control-log")) {
            log_.append(QString::fromStdString(msg.value("msg", "")));
            if (log_.size() > 200) log_.removeFirst();
        } else if (name == QLatin1String("ike-updown") && up_ && !stopping_ && !msg.contains("up")) {
            // Our own terminate also brings the SA down; only an unasked one is the server's doing.
            fail(connectionError(reason::kServerDisconnected, QStringLiteral("서버가 연결을 끊었습니다.")));
        }
        return;
    }
    if (pending_.empty()) return;
    // The callback is taken out before it runs, because it may send commands itself and so add to
    // the queue.
    auto cb = std::move(pending_.front());
    pending_.pop_front();
    // Any other type yields an empty object, in which "success" reads as "no", so a command that
    // charon rejects counts as failed.
    cb(type == vici::CmdResponse ? msg : Json::object());
}

void StrongSwanEngine::afterInitiate(const Json& r) {
    if (r.value("success", "no") == "yes") {
        // From here on onPacket() takes a lost SA for the server's doing; before this a failure is
        // judged from the log below.
        up_ = true;
        // The resolve plugin has written the configuration payload's servers by now.
        QFile f(dnsFile());
        if (f.open(QIODevice::ReadOnly)) dns_.servers = resolverFileServers(f.read(64 * 1024));
        // ipsec0 is the device made by the userspace plugin. When it is not up the interface stays
        // empty.
        if (libipsec_ && interfaceUp(QStringLiteral("ipsec0"))) dns_.interface = QStringLiteral("ipsec0");
        // Kernel ESP has no interface: a policy for every IPv4 destination makes it a full tunnel.
        dns_.ipsecFull = !libipsec_ && ipsecCoversEveryIpv4();
        setStatus(ConnStatus::Connected);
        return;
    }
    const QString log = log_.join(QLatin1Char('\n'));
    // Fits a line such as "authentication of 'gw' with pre-shared key failed"; the class without
    // newlines keeps the match within one line.
    static const QRegularExpression authFailed(QStringLiteral("authentication of '[^']*' with [^\\n]* failed"));
    // Authentication is tested before retransmission, since a packet may have been resent earlier
    // in an exchange that the server then refused.
    if (log.contains(QLatin1String("AUTHENTICATION_FAILED")) || log.contains(QLatin1String("EAP-MS-CHAPv2 failed")) ||
        authFailed.match(log).hasMatch())
        fail(connectionError(reason::kAuthenticationFailed, QStringLiteral("서버가 인증을 거부했습니다.")));
    else if (log.contains(QLatin1String("retransmit")) || log.contains(QLatin1String("giving up")) ||
             QString::fromStdString(r.value("errmsg", "")).contains(QLatin1String("not established after")))
        fail(connectionError(reason::kServerNotResponding, QStringLiteral("서버가 응답하지 않습니다.")));
    else
        fail(connectionError(reason::kNegotiationFailed, QStringLiteral("보안 협상에 실패했습니다.")));
}

void StrongSwanEngine::fail(EngineError e) {
    // The error comes first because stop() can report Disconnected at once, and whoever hears that
    // should find the reason.
    setError(std::move(e));
    stop();
}

void StrongSwanEngine::stop() {
    if (stopping_) return;
    // Set first, so that neither the SA going down nor charon's exit is taken for a failure, and a
    // second stop() does nothing.
    stopping_ = true;
    retry_.stop();
    if (charon_.state() == QProcess::NotRunning) {
        setStatus(ConnStatus::Disconnected);
        return;
    }
    setStatus(ConnStatus::Disconnecting);
    // This may run twice, on the reply to terminate and from the two-second timer.
    auto finish = [this] {
        charon_.terminate();
        QTimer::singleShot(3000, this, [this] {
            if (charon_.state() != QProcess::NotRunning) charon_.kill();
        });
    };
    // Terminating over vici lets charon tell the server. Its limit of 1500 ms lies under the
    // fallback of 2000 ms, so the reply normally comes first; at worst charon is killed after 2 +
    // 3 = 5 seconds.
    if (vici_.state() == QLocalSocket::ConnectedState) {
        command(QStringLiteral("terminate"), Json{{"ike", kConn}, {"timeout", "1500"}, {"force", "yes"}},
                [finish](Json) { finish(); });
        QTimer::singleShot(2000, this, finish);
    } else {
        finish();
    }
}

Json StrongSwanEngine::liveStatus() const {
    // Any state but Connected reads as "connecting", and "since" is in milliseconds, 0 while no
    // connection time is set.
    const bool up = status_ == ConnStatus::Connected;
    return Json{{"phase", up ? "connected" : "connecting"}, {"engine", "ikev2-system"}, {"core_attached", up},
                {"since", connectedDate_ ? connectedDate_->toMSecsSinceEpoch() : 0}};
}

}  // namespace tovar::tunneld
