#pragma once

#include "host/macos_vpn_manager.h"
#include "host/platform/tunneld_platform.h"
#include "platform/method_channel.h"
#include "support/e2e_netns.h"
#include "domain/split_tunnel/split_tunnel_config.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <memory>

namespace tovar::test {

// The host chain over a real daemon: library channel → MacosVpnManager →
// platform layer → miranto-tunneld (inside the client namespace) → engine.
struct HostChain {
    explicit HostChain(const QString& socketPath);
    Json call(const QString& method, Json args = nullptr, int timeoutMs = 20000);
    // Polls "status" until its phase is one of phases; the last status map.
    Json waitForPhase(const QStringList& phases, int timeoutMs);
    QString lastError;

    SystemClock clock;
    ne::TunneldClient client;
    ne::TunneldNetworkExtension networkExtension{&client};
    sysext::TunneldSystemExtensions systemExtensions{&client};
    sec::TunneldKeychain keychain{&client};
    std::unique_ptr<fnd::LocalFoundation> foundation;
    std::unique_ptr<MacosVpnManager> manager;
    BinaryMessenger messenger;
};

// Connects through the library's own engine over the chain's channel; the settled status.
struct EngineResult {
    bool done = false;
    QString phase;
    QString message;
    bool coreAttached = false;
};
EngineResult connectThroughEngine(HostChain& chain, const Json& serverRow, int timeoutMs, SplitTunnelConfig split = {});
void disconnectThroughEngine(HostChain& chain);

// Starts the daemon (the build's, or binary) in the client namespace with a private state directory.
std::unique_ptr<Spawned> startDaemon(const NetnsPair& ns, const QString& dir, QStringList extraArgs = {},
                                     QStringList env = {}, const QString& binary = {});

// The second base of a real-tunnel test class: what it keeps from its initTestCase on, a scratch folder, the
// namespace pair, and the daemon on the client side with its socket and state in that folder.
class DaemonRig {
protected:
    // The folder (miranto-<tag>-XXXXXX under the temp folder) and the pair; empty when both are there, else why not.
    QString setUpRig(const QString& tag, const QString& nsPrefix, int subnet);
    QString path(const QString& name) const { return dir_->path() + QLatin1Char('/') + name; }
    QString socket() const { return path(QStringLiteral("tunneld.sock")); }
    // Starts the daemon, or a new one in place of the last: the old socket goes first, so the wait is for the
    // new one's. Whether it runs.
    bool runDaemon(QStringList extraArgs = {}, QStringList env = {}, const QString& binary = {});
    // Ends the daemon; what it said goes to stderr with E2E_DEBUG set.
    void stopDaemon();

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<NetnsPair> ns_;
    std::unique_ptr<Spawned> daemon_;
};

QString daemonBinary();
// The build's stand-in DNS server and client (tests/support/e2e_dns_standin.cc).
QString dnsStandin();
// demo-service in the client namespace on the app's own ports (the build's API bases), with these arguments;
// none when it did not say READY in time (`seen` holds what it printed).
std::unique_ptr<Spawned> startAppDemoService(const NetnsPair& ns, const QStringList& args, QByteArray* seen);

// What an app driver runs with: offscreen, a first run (config and runtime folders made under home), no
// session bus, and the daemon's socket.
QProcessEnvironment driverEnvironment(const QString& home, const QString& daemonSocket);

// An app driver (program, then its arguments) started inside the client namespace with env; whether it started.
bool startDriver(QProcess& driver, const NetnsPair& ns, const QProcessEnvironment& env, const QStringList& command);
// The same, run to its end: the exit code (-1 when it did not start or end within timeoutMs) and what it
// printed, stdout, then "--- stderr" and the end of stderr; all of it goes to stderr too with E2E_DEBUG set.
struct DriverRun {
    int code = -1;
    QString output;
    QString stdoutText() const { return output.section(QStringLiteral("\n--- stderr\n"), 0, 0); }
};
DriverRun runDriver(const NetnsPair& ns, const QProcessEnvironment& env, const QStringList& command, int timeoutMs);

// Test CA and server certificate (openssl), written under dir.
bool makeCertificates(const QString& dir, const QString& serverName);

void writeFile(const QString& path, const QString& text, QFile::Permissions perms = QFile::ReadOwner | QFile::WriteOwner);
QString readText(const QString& path);

// An OpenVPN server in the server namespace that lets in one user by password,
// with a client profile for it (the CA inline). Its tunnel net is 10.<net>.0.0/24,
// the server 10.<net>.0.1.
struct OpenVpnTestServer {
    OpenVpnTestServer(const NetnsPair& ns, const QString& dir, const QString& user, const QString& password, int net,
                      const QString& extraConfig = {});
    bool running() const { return process && process->running(); }
    std::unique_ptr<Spawned> process;
    QString clientProfile;
    QString tunnelServerAddress;
};

// A strongSwan responder in the server namespace: a pre-shared key alone on the
// server address, the same key plus EAP (one user) on a second address; both
// lead to 10.<net>.0.1 (on the server's loopback), clients get 10.<net+1>.0.x.
struct Ikev2TestResponder {
    Ikev2TestResponder(const NetnsPair& ns, const QString& dir, const QString& psk, const QString& eapUser,
                       const QString& eapPassword, int net, const QString& poolDns = {});
    bool ok = false;
    QString error;
    std::unique_ptr<Spawned> process;
    QString pskOnlyAddress, pskEapAddress, tunnelTarget;
    static constexpr const char* kCharon = "/usr/lib/ipsec/charon";
};

}  // namespace tovar::test
