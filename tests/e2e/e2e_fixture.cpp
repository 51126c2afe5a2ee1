/*
 * Builds and drives the moving parts of tunnel tests that run in a pair of network namespaces: a
 * daemon and app drivers on the client side, OpenVPN and IKEv2 servers on the server side, and an
 * in-process host chain that talks to the daemon over its socket. Requests enter through a method
 * channel on the chain's messenger and reach the manager, either directly by call() or through a
 * tunnel engine kept per chain. Work on the channel is asynchronous, so the helpers start a
 * coroutine and spin the Qt event loop until it reports or a time limit passes. The namespaces and
 * scratch folder have to exist before a daemon or server is started in them.
 */
#include "e2e_fixture.h"

#include "build_settings.h"
#include "support/demo_service_fixture.h"

#include "core/async.h"
#include "data/api/models/vpn_server.h"
#include "domain/engine/host_tunnel_engine.h"
#include "domain/split_tunnel/sing_box_config.h"
#include "domain/split_tunnel/split_tunnel_config.h"
#include "tunneld/engines/strongswan_engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QDeadlineTimer>
#include <QUrl>
#include <QtTest/QtTest>

namespace tovar::test {

// The manager is given pointers to this object's client and clock, and the handler below captures
// `this`, so a chain must stay at one address for its whole life.
HostChain::HostChain(const QString& socketPath) : client(socketPath) {
    HostIdentity identity = HostIdentity::fromBuild();
    // Beside the daemon's socket: chains on one daemon share it, as windows share the host's, and it goes with
    // that private folder.
    identity.snapshotDirectory = QFileInfo(socketPath).absolutePath() + QStringLiteral("/host");
    manager = std::make_unique<HostTunnelManager>(&client, &clock, identity);
    // This channel object is a temporary. call() and the engine make their own with the same name
    // over the same messenger, and that shared pairing is what brings their calls to this handler.
    MethodChannel(QStringLiteral("tovar/vpn"), &messenger).setMethodCallHandler([this](MethodCall c, MethodResult r) {
        manager->handleMethodCall(std::move(c), std::move(r));
    });
    // Comes last, once the manager exists and the handler is in place to take calls.
    manager->startObserving();
}

// Makes an asynchronous channel call look synchronous. A failed call and a time-out both give a
// null value, as a method that answers null does, so lastError is what tells them apart: it is
// empty after an answer without error.
Json HostChain::call(const QString& method, Json args, int timeoutMs) {
    struct Out {
        bool done = false;
        Json value;
        QString error;
    };
    // Shared with the coroutine rather than kept on the stack: after a time-out this function
    // returns while the call may still be pending, and a late answer needs somewhere to land.
    auto out = std::make_shared<Out>();
    // The lambda captures nothing on purpose. Its closure is a temporary that is gone after this
    // statement, while the parameters are kept in the coroutine's own frame across the co_await.
    [](MethodChannel ch, QString m, Json a, std::shared_ptr<Out> o) -> QCoro::Task<> {
        try {
            o->value = co_await ch.invokeMethod(m, a);
        } catch (const PlatformException& e) {
            o->error = e.code + QStringLiteral(": ") + e.message;
        } catch (const std::exception& e) {
            o->error = QString::fromUtf8(e.what());
        }
        // Set after either outcome, so the loop below ends on an error too and does not sit out
        // the time limit.
        o->done = true;
    }(MethodChannel(QStringLiteral("tovar/vpn"), &messenger), method, std::move(args), out);
    QElapsedTimer t;
    t.start();
    while (!out->done && t.elapsed() < timeoutMs) QTest::qWait(20);
    // Overwritten by each call, so a test has to read it before the next one, including the status
    // polls of waitForPhase.
    lastError = out->done ? out->error : QStringLiteral("timeout: no answer to %1 in %2 ms").arg(method).arg(timeoutMs);
    if (out->value.is_null() && qEnvironmentVariableIsSet("E2E_DEBUG"))
        fprintf(stderr, "null reply to %s after %lld ms done=%d err=%s\n", qPrintable(method), t.elapsed(), out->done, qPrintable(out->error));
    return out->value;
}

// The returned status may be in another phase when time runs out, so callers still have to check
// it; with a timeoutMs of 0 no poll is made and the result is null.
Json HostChain::waitForPhase(const QStringList& phases, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    Json s;
    while (t.elapsed() < timeoutMs) {
        // The limit is tested only between polls, and one poll may take 5 s itself. With timeoutMs
        // 10000, a poll begun at 9900 ms can hold the return until about 14900 ms.
        s = call(QStringLiteral("status"), nullptr, 5000);
        // A poll that failed or timed out gives null, not an object; it counts as "not yet" and
        // the loop goes on.
        if (s.is_object() && phases.contains(fromStd(s.value("phase", std::string())))) return s;
        QTest::qWait(250);
    }
    return s;
}

namespace {
// The engine is constructed from the builder. Members are destroyed in reverse order, so the
// builder has to stay declared first to outlive the engine.
struct EngineRig {
    SingBoxConfigBuilder builder;
    std::unique_ptr<HostTunnelEngine> engine;
};
// Engines by the address of their chain, kept between connectThroughEngine and
// disconnectThroughEngine. Since the key is only an address and the engine works on the chain's
// clock and messenger, an entry should be dropped before its chain ends.
std::map<HostChain*, std::shared_ptr<EngineRig>>& rigs() {
    static std::map<HostChain*, std::shared_ptr<EngineRig>> r;
    return r;
}
// Makes the engine on first use and returns the same one afterwards, so a disconnect acts on the
// engine that connected. `r` refers to the map's own slot, and assigning to it is what stores the
// rig.
std::shared_ptr<EngineRig> rigFor(HostChain& chain) {
    auto& r = rigs()[&chain];
    if (!r) {
        r = std::make_shared<EngineRig>();
        r->engine = std::make_unique<HostTunnelEngine>(chain.clock, MethodChannel(QStringLiteral("tovar/vpn"), &chain.messenger),
                                                        r->builder);
    }
    return r;
}
}  // namespace

// Runs initialize() and then connect() on the chain's engine. On a time-out the result has done ==
// false and an empty phase, and the coroutine carries on with its own shares of the rig and the
// result. An exception is reported as the phase "exception" with its text in message, and done is
// true.
EngineResult connectThroughEngine(HostChain& chain, const Json& serverRow, int timeoutMs, SplitTunnelConfig split) {
    auto rig = rigFor(chain);
    auto out = std::make_shared<EngineResult>();
    [](std::shared_ptr<EngineRig> r, VpnServer server, SplitTunnelConfig split, std::shared_ptr<EngineResult> o) -> QCoro::Task<> {
        try {
            co_await r->engine->initialize();
            const TunnelStatus st = co_await r->engine->connect(QStringLiteral("udp"), QStringLiteral("e2e-device"), server,
                                                                QStringLiteral("e2e-session"), split);
            o->phase = name(st.phase);
            o->message = st.message.value_or(QString());
            o->coreAttached = st.coreAttached;
        } catch (const std::exception& e) {
            o->phase = QStringLiteral("exception");
            o->message = QString::fromUtf8(e.what());
        }
        o->done = true;
    }(rig, VpnServer::fromJson(serverRow), std::move(split), out);
    QElapsedTimer t;
    t.start();
    while (!out->done && t.elapsed() < timeoutMs) QTest::qWait(20);
    return *out;
}

// Ends the engine's tunnel and forgets the engine, so the next connect on this chain starts with a
// new one. Errors from the engine are swallowed because this is teardown: the wait still ends and
// the entry is still erased. On a chain that never connected, rigFor makes an engine just for this
// call.
void disconnectThroughEngine(HostChain& chain) {
    auto rig = rigFor(chain);
    bool done = false;
    [](std::shared_ptr<EngineRig> r, bool* d) -> QCoro::Task<> {
        try {
            co_await r->engine->disconnect();
        } catch (...) {
        }
        *d = true;
    }(rig, &done);
    QElapsedTimer t;
    t.start();
    while (!done && t.elapsed() < 15000) QTest::qWait(20);
    if (!done) qWarning("the engine's disconnect did not finish in 15 s");
    rigs().erase(&chain);
}

// Empty when the build does not define the path; startDaemon falls back to this when it is given
// no binary.
QString daemonBinary() {
#ifdef TOVAR_TUNNELD_BIN
    return QStringLiteral(TOVAR_TUNNELD_BIN);
#else
    return {};
#endif
}

QString dnsStandin() {
#ifdef TOVAR_DNS_STANDIN
    return QStringLiteral(TOVAR_DNS_STANDIN);
#else
    return {};
#endif
}

std::unique_ptr<Spawned> startAppDemoService(const NetnsPair& ns, const QStringList& args, QByteArray* seen) {
    // The port must be written out in the base URL: one ending in ":8080" gives "8080", but
    // QUrl::port() returns -1 for a URL that names none, even where the scheme has a default.
    const auto portOf = [](const char* base) { return QString::number(QUrl(QString::fromLatin1(base)).port()); };
    auto service = std::make_unique<Spawned>(ns.inClient(
        QStringList{DemoServiceFixture::program(), QStringLiteral("--quiet"), QStringLiteral("--port"),
                    portOf(settings::kApiBasePrimary), QStringLiteral("--port"), portOf(settings::kApiBaseSecondary)} +
        args));
    if (!service->waitForOutput("READY", seen)) return nullptr;
    return service;
}

// Takes the appearance of the socket file as the sign that the daemon is up, so a file left by an
// earlier daemon would end the wait at once; runDaemon removes it first. When no socket appears in
// 5 s this only warns and still returns the process, so callers have to check it.
std::unique_ptr<Spawned> startDaemon(const NetnsPair& ns, const QString& dir, QStringList extraArgs, QStringList env,
                                     const QString& binary) {
    const QString sock = dir + QStringLiteral("/tunneld.sock");
    auto d = std::make_unique<Spawned>(ns.inClient(QStringList{binary.isEmpty() ? daemonBinary() : binary, QStringLiteral("--socket"), sock,
                                                               QStringLiteral("--state-dir"), dir + QStringLiteral("/state")} +
                                                   extraArgs),
                                       QString(), env);
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(sock) && t.elapsed() < 5000) QTest::qWait(20);
    if (!QFile::exists(sock)) qWarning("the daemon made no socket at %s in 5 s: %s", qPrintable(sock), d->output().constData());
    return d;
}

// Must succeed before path(), socket() or runDaemon() is used, as these dereference dir_ and ns_.
// The members are declared folder, namespaces, daemon, and so are destroyed the other way round:
// the daemon goes before what it runs in.
QString DaemonRig::setUpRig(const QString& tag, const QString& nsPrefix, int subnet) {
    dir_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/miranto-") + tag + QStringLiteral("-XXXXXX"));
    if (!dir_->isValid()) return QStringLiteral("no scratch folder: ") + dir_->errorString();
    ns_ = std::make_unique<NetnsPair>(nsPrefix, subnet);
    if (!ns_->ok()) return QStringLiteral("the namespaces %1 and %2 could not be made").arg(ns_->server, ns_->client);
    return {};
}

bool DaemonRig::runDaemon(QStringList extraArgs, QStringList env, const QString& binary) {
    // The last daemon has to be gone before its socket is removed and a new one is started on the
    // same path and state folder.
    daemon_.reset();
    QFile::remove(socket());
    daemon_ = startDaemon(*ns_, dir_->path(), std::move(extraArgs), std::move(env), binary);
    // Tells whether the process is alive, not whether it made its socket: a daemon that runs
    // without one gives true here, with the warning from startDaemon.
    return daemon_->running();
}

void DaemonRig::stopDaemon() {
    // The output is held by the process object, so it is printed before the reset. With no daemon
    // there is nothing to do, and a second call does no harm.
    if (daemon_ && qEnvironmentVariableIsSet("E2E_DEBUG")) fprintf(stderr, "%s\n", daemon_->output().constData());
    daemon_.reset();
}

QProcessEnvironment driverEnvironment(const QString& home, const QString& daemonSocket) {
    QDir().mkpath(home + QStringLiteral("/config"));
    QDir().mkpath(home + QStringLiteral("/run"));
    // A runtime directory is expected to be open to its owner alone, and Qt complains about one
    // with wider permissions.
    QFile::setPermissions(home + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Starts from the test's own environment, so PATH and the like carry over; the inserts below
    // replace variables that are already set.
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
    // No session bus in the namespace: the secure store falls back at once.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
    env.insert(QStringLiteral("MIRANTO_TUNNELD_SOCKET"), daemonSocket);
    return env;
}

bool startDriver(QProcess& driver, const NetnsPair& ns, const QProcessEnvironment& env, const QStringList& command) {
    // Kept apart so that runDriver can put stdout first and a shortened stderr after it.
    driver.setProcessChannelMode(QProcess::SeparateChannels);
    driver.setProcessEnvironment(env);
    const QStringList cmd = ns.inClient(command);
    driver.start(cmd.first(), cmd.mid(1));
    return driver.waitForStarted(5000);
}

DriverRun runDriver(const NetnsPair& ns, const QProcessEnvironment& env, const QStringList& command, int timeoutMs) {
    QProcess driver;
    if (!startDriver(driver, ns, env, command)) return {-1, QStringLiteral("the driver did not start: ") + driver.errorString()};
    // This blocks without running the test's event loop, so objects living in the test process
    // make no progress meanwhile. A test that has to act while the driver runs uses startDriver
    // instead.
    const bool finished = driver.waitForFinished(timeoutMs);
    // Only the last 3000 characters of stderr are kept, while stdout is kept whole. The marker
    // between them is the one DriverRun::stdoutText() splits on, so the two have to change
    // together.
    DriverRun run{finished ? driver.exitCode() : -1,
                  QString::fromUtf8(driver.readAllStandardOutput()) + QStringLiteral("\n--- stderr\n") +
                      QString::fromUtf8(driver.readAllStandardError()).right(3000)};
    // Goes in front of the marker, so stdoutText() of an unfinished run begins with this line. The
    // driver itself is killed when the QProcess goes out of scope.
    if (!finished) run.output.prepend(QStringLiteral("the driver did not finish in %1 ms\n").arg(timeoutMs));
    if (qEnvironmentVariableIsSet("E2E_DEBUG")) fprintf(stderr, "%s\n", qPrintable(run.output));
    return run;
}

// Makes a CA, then a server key with its signing request, then the certificate signed by that CA;
// each step reads files of the one before, and the first failure stops the chain. serverName must
// be an IP address, because it is written as an IP subjectAltName as well as the common name.
bool makeCertificates(const QString& dir, const QString& serverName) {
    const QString ossl = QStringLiteral("openssl");
    const QString ext = dir + QStringLiteral("/ext.cnf");
    QFile f(ext);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(QStringLiteral("extendedKeyUsage=serverAuth,1.3.6.1.5.5.8.2.2\nkeyUsage=digitalSignature,keyAgreement\nsubjectAltName=IP:%1\n")
                .arg(serverName)
                .toUtf8());
    // Flushes the buffered text to disk before openssl reads the file.
    f.close();
    auto run = [&](QStringList a) { return runCommand(ossl, a) == 0; };
    return run({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes"),
                QStringLiteral("-keyout"), dir + QStringLiteral("/ca.key"), QStringLiteral("-out"), dir + QStringLiteral("/ca.crt"),
                QStringLiteral("-subj"), QStringLiteral("/CN=Miranto Test CA"), QStringLiteral("-days"), QStringLiteral("2")}) &&
           run({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                dir + QStringLiteral("/server.key"), QStringLiteral("-out"), dir + QStringLiteral("/server.csr"),
                QStringLiteral("-subj"), QStringLiteral("/CN=") + serverName}) &&
           run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), dir + QStringLiteral("/server.csr"),
                QStringLiteral("-CA"), dir + QStringLiteral("/ca.crt"), QStringLiteral("-CAkey"), dir + QStringLiteral("/ca.key"),
                QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), dir + QStringLiteral("/server.crt"),
                QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), ext});
}

// Replaces the whole content, then sets the permissions, which need the file to exist and override
// what the umask gave it.
void writeFile(const QString& path, const QString& text, QFile::Permissions perms) {
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(text.toUtf8());
    f.close();
    f.setPermissions(perms);
}

// A file that cannot be opened reads as empty text, the same as an empty one.
QString readText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

namespace {
// Wraps text as one literal word for sh. A quote inside closes the word, adds an escaped quote and
// opens it again: it's becomes 'it'\''s'. The argument is taken by value because replace() edits
// it in place.
QString shellQuoted(QString s) { return QLatin1Char('\'') + s.replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\''); }
}  // namespace

// If the certificates fail, the constructor stops with no process and an empty client profile, so
// running() is false. It does not wait for the server to listen: running() only says that the
// process is alive.
OpenVpnTestServer::OpenVpnTestServer(const NetnsPair& ns, const QString& dir, const QString& user, const QString& password,
                                     int net, const QString& extraConfig) {
    tunnelServerAddress = QStringLiteral("10.%1.0.1").arg(net);
    if (!makeCertificates(dir, ns.serverAddress)) return;
    writeFile(dir + QStringLiteral("/auth.sh"),
              QStringLiteral("#!/bin/sh\n[ \"$(sed -n 1p \"$1\")\" = %1 ] && [ \"$(sed -n 2p \"$1\")\" = %2 ]\n")
                  .arg(shellQuoted(user), shellQuoted(password)),
              QFile::ReadOwner | QFile::ExeOwner);
    writeFile(dir + QStringLiteral("/server.conf"),
              QStringLiteral("dev tun\nproto udp\nlocal %1\nport 1194\nserver 10.%3.0.0 255.255.255.0\ntopology subnet\n"
                             "dh none\nca %2/ca.crt\ncert %2/server.crt\nkey %2/server.key\nverify-client-cert none\n"
                             "username-as-common-name\nscript-security 2\nauth-user-pass-verify %2/auth.sh via-file\n"
                             "keepalive 2 10\nverb 3\n")
                      .arg(ns.serverAddress, dir)
                      .arg(net) +
                  extraConfig);
    process = std::make_unique<Spawned>(
        ns.inServer({QStringLiteral("openvpn"), QStringLiteral("--config"), dir + QStringLiteral("/server.conf")}));
    // The name check matches the common name makeCertificates was given, the server address. The
    // CA text ends with a newline, which puts the closing tag on a line of its own.
    clientProfile = QStringLiteral("client\ndev tun\nproto udp\nremote %1 1194\nnobind\nremote-cert-tls server\n"
                                   "verify-x509-name %1 name\nauth-user-pass\n<ca>\n%2</ca>\n")
                        .arg(ns.serverAddress, readText(dir + QStringLiteral("/ca.crt")));
}

Ikev2TestResponder::Ikev2TestResponder(const NetnsPair& ns, const QString& d, const QString& psk, const QString& eapUser,
                                       const QString& eapPassword, int net, const QString& poolDns) {
    const QString prefix = ns.serverAddress.section(QLatin1Char('.'), 0, 2);
    pskOnlyAddress = ns.serverAddress;
    pskEapAddress = prefix + QStringLiteral(".11");
    tunnelTarget = QStringLiteral("10.%1.0.1").arg(net);
    const QString ip = QStringLiteral("ip");
    // The ip tool refuses an address that is already present, so a second responder on the same
    // namespace pair ends here with an error.
    if (runCommand(ip, {QStringLiteral("-n"), ns.server, QStringLiteral("addr"), QStringLiteral("add"),
                        pskEapAddress + QStringLiteral("/24"), QStringLiteral("dev"), ns.serverInterface}) != 0 ||
        runCommand(ip, {QStringLiteral("-n"), ns.server, QStringLiteral("addr"), QStringLiteral("add"),
                        tunnelTarget + QStringLiteral("/32"), QStringLiteral("dev"), QStringLiteral("lo")}) != 0) {
        error = QStringLiteral("could not add the responder's addresses");
        return;
    }
    // The kernel is the same in every namespace: without ESP in it, both ends use the userspace path.
    const bool userspace = !tunneld::StrongSwanEngine::kernelHasEsp();
    // Plugins load in the order listed, and kernel-libipsec has to come before kernel-netlink to
    // be the one that handles ESP. Its trailing space keeps the two names apart.
    const QString plugins = QStringLiteral("random nonce aes sha1 sha2 hmac md5 pem pkcs1 x509 pubkey gmp kdf openssl %1"
                                           "kernel-netlink socket-default vici eap-identity eap-mschapv2 attr")
                                .arg(userspace ? QStringLiteral("kernel-libipsec ") : QString());
    writeFile(d + QStringLiteral("/srv.conf"),
              QStringLiteral("charon {\n load = %1\n filelog {\n  srv {\n   path = %2/srv.log\n   default = 1\n"
                             "   flush_line = yes\n  }\n }\n plugins {\n  vici {\n   socket = unix://%2/srv.vici\n  }\n }\n}\n")
                  .arg(plugins, d));
    // The userspace ESP path handles only UDP-encapsulated packets, so encapsulation is forced
    // even where no NAT is found.
    const QString encap = userspace ? QStringLiteral("encap = yes\n") : QString();
    const QString child = QStringLiteral("children { net { local_ts = %1/32\n esp_proposals = aes256-sha256-modp2048 } }\n")
                              .arg(tunnelTarget);
    writeFile(d + QStringLiteral("/swanctl.conf"),
              QStringLiteral("connections {\n"
                             " psk { version = 2\n local_addrs = %1\n pools = pool\n proposals = aes256-sha256-modp2048\n %3"
                             " local { auth = psk\n id = %1 }\n remote { auth = psk }\n %4 }\n"
                             " pskeap { version = 2\n local_addrs = %2\n pools = pool\n proposals = aes256-sha256-modp2048\n %3"
                             " local { auth = psk\n id = %2 }\n remote { auth = eap-mschapv2\n eap_id = %any }\n %4 }\n"
                             "}\npools { pool { addrs = 10.%5.0.0/24\n %9 } }\n"
                             "secrets { ike-1 { secret = \"%6\" }\n eap-1 { id = %7\n secret = \"%8\" } }\n")
                  .arg(pskOnlyAddress, pskEapAddress, encap, child)
                  .arg(net + 1)
                  .arg(psk, eapUser, eapPassword, poolDns.isEmpty() ? QString() : QStringLiteral("dns = ") + poolDns));
    // A private mount namespace with an empty /run keeps this charon's runtime files apart from
    // those of another charon on the machine. The argument after the script becomes $0, the charon
    // path, and exec puts charon in the shell's place instead of under it.
    process = std::make_unique<Spawned>(
        ns.inServer({QStringLiteral("unshare"), QStringLiteral("--mount"), QStringLiteral("--propagation"),
                     QStringLiteral("private"), QStringLiteral("--"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                     QStringLiteral("mount -t tmpfs tmpfs /run && exec \"$0\""), QString::fromLatin1(kCharon)}),
        QString(), QStringList{QStringLiteral("STRONGSWAN_CONF=") + d + QStringLiteral("/srv.conf")});
    // charon starts without connections; swanctl loads them through this socket, so it has to
    // exist first. If it does not appear in 5 s, the load below fails and its output becomes the
    // error.
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(d + QStringLiteral("/srv.vici")) && t.elapsed() < 5000) QTest::qWait(20);
    QByteArray out;
    if (runCommand(QStringLiteral("swanctl"), {QStringLiteral("--load-all"), QStringLiteral("--noprompt"), QStringLiteral("--uri"),
                                               QStringLiteral("unix://") + d + QStringLiteral("/srv.vici"), QStringLiteral("--file"),
                                               d + QStringLiteral("/swanctl.conf")},
                   &out) != 0) {
        error = QString::fromUtf8(out);
        return;
    }
    // Reached only when the addresses, the daemon's socket and the configuration are in place;
    // callers check this and not just that the process exists.
    ok = true;
}

}  // namespace tovar::test
