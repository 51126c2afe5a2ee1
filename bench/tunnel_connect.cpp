// "start" → "connected" through the whole host chain (channel, HostTunnelManager,
// daemon client, miranto-tunneld, engine), against the bare engine started
// in-process in the same run. PRX (VLESS+Reality, Hysteria2): "start" → the first
// byte back through the tun, against the core started by hand on the same
// document; then the core's memory and CPU while connected and idle. Needs root;
// brings up its own namespaces, servers and daemon with names, folders and
// sockets private to the run.
#include "core/clock.h"
#include "prx_bench.h"
#include "data/api/models/vpn_server.h"
#include "domain/split_tunnel/sing_box_config.h"
#include "e2e/e2e_fixture.h"
#include "host/host_tunnel_manager.h"
#include "platform/method_channel.h"
#include "tunneld/engines/openvpn_engine.h"
#include "tunneld/engines/strongswan_engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

using namespace tovar;
using namespace tovar::test;
using namespace tovar::test::prx_bench;

namespace {
constexpr int kRuns = 5;
// Both paths are asked for their status at the same pace.
constexpr int kPollMs = 5;

// Runs a nested event loop instead of sleeping, so timers, sockets and coroutine resumptions on
// this thread go on while the bench waits. The waits below depend on that.
void waitMs(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Median of the runs that connected; a failed run (-1) is counted, never averaged in.
double median(std::vector<double> v, int* failures) {
    // remove_if moves the good values to the front, so only the length of the tail counts. With
    // {12, -1, 10, 14, -1} three values stay, failures grows by 2, and the sorted 10, 12, 14 give
    // 12.
    const auto bad = std::remove_if(v.begin(), v.end(), [](double x) { return x < 0; });
    *failures += int(v.end() - bad);
    v.erase(bad, v.end());
    std::sort(v.begin(), v.end());
    // An even count yields the upper of the two middle values: four good runs give v[2]. With no
    // good run the result is -1, which the checks for > 0 in main read as not measured.
    return v.empty() ? -1 : v[v.size() / 2];
}

// One channel call, its answer picked up within a millisecond.
Json call(HostChain& chain, const QString& method, Json args = nullptr) {
    // Shared with the coroutine, which may still be waiting when the 20 s limit below ends this
    // function. A late answer then lands in memory that is still alive.
    auto out = std::make_shared<std::pair<bool, Json>>(false, Json());
    // The lambda captures nothing and takes everything as by-value parameters: those are copied
    // into the coroutine's frame, while captures would die with the temporary lambda at the end of
    // this statement.
    [](MethodChannel ch, QString m, Json a, std::shared_ptr<std::pair<bool, Json>> o) -> QCoro::Task<> {
        try {
            o->second = co_await ch.invokeMethod(m, a);
        } catch (...) {
        }
        // Set after an exception too, so a failed call ends the wait at once rather than at the
        // time limit.
        o->first = true;
    }(MethodChannel(QStringLiteral("tovar/vpn"), &chain.messenger), method, std::move(args), out);
    QElapsedTimer t;
    t.start();
    while (!out->first && t.elapsed() < 20000) waitMs(1);
    // Still a null value when the call threw or timed out; the caller cannot tell the two apart.
    return out->second;
}

// Milliseconds from the call to a "connected" status, or -1.
double timeToConnected(HostChain& chain, const QString& method, const Json& args) {
    // The clock starts before the start call, so the channel's own round trip is part of the host
    // chain's figure.
    QElapsedTimer t;
    t.start();
    // The answer is dropped: only the polled status decides whether the run connected. Time spent
    // here counts against the 20 s of the loop below.
    call(chain, method, args);
    while (t.elapsed() < 20000) {
        if (call(chain, QStringLiteral("status")).value("phase", std::string()) == "connected") return double(t.nsecsElapsed()) / 1e6;
        waitMs(kPollMs);
    }
    return -1;
}

// The counterpart of timeToConnected without the channel and the daemon: E is built from its
// settings in this process and polled at the same pace, so the difference between the two is the
// cost of the chain.
template <typename E, typename S>
double bareTime(S settings) {
    E engine(settings);
    QElapsedTimer t;
    t.start();
    engine.start([](std::optional<tunneld::EngineError>) {});
    // Disconnected ends the wait as well, so an engine that gives up early costs no 20 s; the run
    // then counts as -1.
    while (engine.status() != tunneld::ConnStatus::Connected && engine.status() != tunneld::ConnStatus::Disconnected &&
           t.elapsed() < 20000)
        waitMs(kPollMs);
    // Read before stop(), so the teardown is not in the figure.
    const double ms = engine.status() == tunneld::ConnStatus::Connected ? double(t.nsecsElapsed()) / 1e6 : -1;
    // The engine is a local: waiting for Disconnected lets the teardown finish before it is
    // destroyed and before the next run starts.
    engine.stop();
    while (engine.status() != tunneld::ConnStatus::Disconnected) waitMs(5);
    return ms;
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (::geteuid() != 0) {
        std::printf("tunnel_connect: needs root (network namespaces, tunnels); nothing measured: FAILED\n");
        return 1;
    }
    const QString why = e2eUnavailable({"ip", "openvpn", "openssl", "swanctl", "unshare", Ikev2TestResponder::kCharon,
                                        daemonBinary()});
    if (!why.isEmpty()) {
        std::printf("tunnel_connect: %s: FAILED\n", qPrintable(why));
        return 1;
    }
    // Declared before the servers and the daemon, hence destroyed after them: their files live in
    // this folder.
    QTemporaryDir run;
    removeStaleNamespaces(QStringLiteral("mtc"));
    NetnsPair ns(QStringLiteral("mtc"), 229);
    // Taken before setns below, because afterwards this path would name the client's namespace.
    // The descriptor is the way back at the end.
    const int home = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const QString ovpnUser = QStringLiteral("bench");
    const QString ovpnPass = QStringLiteral("bench-") + QString::number(QCoreApplication::applicationPid());
    OpenVpnTestServer ovpn(ns, run.path(), ovpnUser, ovpnPass, 230);
    Ikev2TestResponder responder(ns, run.path(), QStringLiteral("bench-psk"), ovpnUser, ovpnPass, 231);
    // Without an executable core the PRX rows stay empty. That is reported as not measured and
    // does not change the exit status.
    const bool prx = QFileInfo(core()).isExecutable();
    // A folder of its own: the OpenVPN server's certificates keep their names.
    QDir(run.path()).mkdir(QStringLiteral("prx"));
    auto prxServers = prx && ns.ok() ? startPrxServers(ns, run.path() + QStringLiteral("/prx")) : nullptr;
    // The core picks its way out by the default route (auto_detect_interface), as on a real machine.
    if (prxServers) runCommand("ip", {"-n", ns.client, "route", "add", "default", "via", ns.serverAddress});
    if (prxServers && !prxServers->error.isEmpty()) {
        std::printf("tunnel_connect: the PRX servers did not start: %s: FAILED\n", qPrintable(prxServers->error));
        return 1;
    }
    auto daemon = ns.ok() && ovpn.running() && responder.ok ? startDaemon(ns, run.path()) : nullptr;
    if (!daemon || !daemon->running()) {
        std::printf("tunnel_connect: the namespaces, servers or daemon did not start: FAILED\n");
        return 1;
    }
    // The bare engines run from this process: it joins the daemon's namespace.
    {
        const QByteArray path = QByteArrayLiteral("/run/netns/") + ns.client.toUtf8();
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        // Child processes inherit the namespace, so what is started from here on, such as the core
        // run by hand, has the same network as the daemon.
        if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
            std::printf("tunnel_connect: cannot enter the client namespace: FAILED\n");
            return 1;
        }
        ::close(fd);
    }
    const QString profile = ovpn.clientProfile;
    const QString ikeAddr = responder.pskEapAddress, ikeUser = ovpnUser, ikePass = ovpnPass, psk = QStringLiteral("bench-psk");

    std::vector<double> hostOvpn, bareOvpn, hostIke, bareIke;
    struct PrxRow {
        const char* label;
        Json server;
        std::vector<double> host, bare;
        std::pair<double, double> cost{-1, -1};
    };
    std::vector<PrxRow> prxRows;
    // cost is left at its default of {-1, -1} and is printed so if the first run brings no byte
    // back.
    if (prxServers) prxRows = {{"VLESS", prxServers->vless, {}, {}}, {"Hysteria2", prxServers->hysteria2, {}, {}}};
    {
        // A socket with a path is found through the file system, so the change of network
        // namespace does not cut the chain off from the daemon.
        HostChain chain(run.path() + QStringLiteral("/tunneld.sock"));
        call(chain, QStringLiteral("prepare"));
        // Host and bare runs alternate within each round, so a slow spell of the machine weighs on
        // both. Each tunnel is stopped before the next one starts.
        for (int i = 0; i < kRuns; ++i) {
            const Json server = {{"server_name", "bench"}, {"ovpn_username", toStd(ovpnUser)}, {"ovpn_password", toStd(ovpnPass)}};
            hostOvpn.push_back(timeToConnected(chain, QStringLiteral("start"),
                                               Json{{"protocol", "openvpn"}, {"config", toStd(profile)}, {"server", server}}));
            call(chain, QStringLiteral("stop"));
            tunneld::OpenVpnSettings o;
            o.runDir = tunneld::makeRunDir(run.path(), QStringLiteral("ovpn"));
            o.profile = profile;
            o.username = ovpnUser;
            o.password = ovpnPass;
            bareOvpn.push_back(bareTime<tunneld::OpenVpnEngine>(o));

            const Json ike = {{"server_address", toStd(ikeAddr)}, {"preshared_key", toStd(psk)},
                              {"xauth_username", toStd(ikeUser)}, {"xauth_password", toStd(ikePass)}};
            hostIke.push_back(timeToConnected(chain, QStringLiteral("startIkev2"), Json{{"server", ike}}));
            call(chain, QStringLiteral("stop"));
            tunneld::StrongSwanSettings st;
            st.runDir = tunneld::makeRunDir(run.path(), QStringLiteral("ike"));
            st.serverAddress = ikeAddr;
            st.username = ikeUser;
            st.password = ikePass;
            st.psk = psk;
            bareIke.push_back(bareTime<tunneld::StrongSwanEngine>(st));

            for (PrxRow& r : prxRows) {
                const VpnServer server = VpnServer::fromJson(r.server);
                const int clashPort = 19090;
                // Built once per round and used for both the host chain and the core by hand, and
                // before the timer starts, so building it is not measured.
                const Json doc = SingBoxConfigBuilder{}.buildWithSecret(clashPort, true, server, {}, QStringLiteral("bench-control-secret-of-this-run"));
                QElapsedTimer t;
                t.start();
                const Json started = call(chain, QStringLiteral("start"),
                     Json{{"server", server.toEngineJson()}, {"config", dumpJson(doc)}, {"clash_port", clashPort}});
                if (i == 0 && !started.is_object()) std::printf("tunnel_connect: %s: the host chain refused the start\n", r.label);
                // The timer has been running since before the start call, so that call is included
                // in the result.
                r.host.push_back(untilFirstByte(t));
                // Must come before the stop, while the core still runs. One sample per protocol is
                // taken, in the first round and only if it connected.
                if (i == 0 && r.host.back() > 0) r.cost = idleCost(corePid(), 5000);
                call(chain, QStringLiteral("stop"));
                // Both paths use this interface name, so the old link has to be gone before the
                // other core brings up its own.
                linkGone(QStringLiteral("tovar-tun"));
                // The same document, the core started by hand.
                const QString file = run.path() + QStringLiteral("/bare-prx.json");
                writeFile(file, fromStd(doc.dump(2)));
                QProcess bare;
                bare.setStandardOutputFile(QProcess::nullDevice());
                bare.setStandardErrorFile(QProcess::nullDevice());
                // Restarted after the file is written: only the process start and the connection
                // count.
                t.restart();
                bare.start(core(), {QStringLiteral("run"), QStringLiteral("-c"), file});
                r.bare.push_back(untilFirstByte(t));
                bare.terminate();
                // SIGTERM first, so the core can take down its own tunnel; SIGKILL only if it is
                // still there after 5 s.
                if (!bare.waitForFinished(5000)) bare.kill();
                bare.waitForFinished(2000);
                linkGone(QStringLiteral("tovar-tun"));
            }
        }
    }
    // Back home before the namespaces are taken down with every process inside them.
    if (home < 0 || ::setns(home, CLONE_NEWNET) != 0) {
        std::printf("tunnel_connect: cannot leave the client namespace: FAILED\n");
        std::fflush(stdout);
        // _Exit skips the destructors, which would take the namespaces down with this process
        // still inside. It does not flush stdio either, hence the fflush above.
        std::_Exit(1);
    }
    int failures = 0;
    // All four lists add to the same counter, so one failed run out of the twenty fails the bench
    // even when the medians look good.
    const double ho = median(hostOvpn, &failures), bo = median(bareOvpn, &failures), hi = median(hostIke, &failures),
                 bi = median(bareIke, &failures);
    std::printf("tunnel_connect (%d runs, median ms of the runs that connected; status asked every %d ms on both paths)\n",
                kRuns, kPollMs);
    bool ok = failures == 0;
    auto row = [&](const char* name, double host, double bare) {
        // Also guards the division below: a median of -1 never reaches host / bare.
        const bool measured = host > 0 && bare > 0;
        // The limit itself is a miss: 300 ms against 200 ms is exactly 1.5, while 298 ms gives
        // 1.49 and is met.
        const bool met = measured && host / bare < 1.5;
        ok = ok && met;
        if (measured)
            std::printf("  %-8s host chain %8.1f  bare engine %8.1f  ratio %.2fx  %s\n", name, host, bare, host / bare,
                        met ? "met" : "MISSED");
        else
            std::printf("  %-8s host chain %8.1f  bare engine %8.1f  not measured: FAILED\n", name, host, bare);
    };
    row("OpenVPN", ho, bo);
    row("IKEv2", hi, bi);
    std::printf("  failed runs: %d\n", failures);
    std::printf("  target: ratio under 1.50x, every run connected\n");
    if (prxRows.empty())
        std::printf("  PRX: no core at %s (scripts/setup builds it): not measured\n", qPrintable(core()));
    else
        std::printf("PRX: start -> first byte back through the tun (median ms), the host chain against the core run by hand on the same document\n");
    for (PrxRow& r : prxRows) {
        const double h = median(r.host, &failures), b = median(r.bare, &failures);
        // An absolute margin here, not a ratio: with a bare median of 400 ms, 450 is met and 451
        // is missed. The verdict rests on the medians, so a single failed PRX run shows in the
        // count but does not fail the bench.
        const bool met = h > 0 && b > 0 && h <= b + 50;
        ok = ok && met;
        std::printf("  %-9s host chain %8.1f  bare core %8.1f  ratio %.2fx  difference %+7.1f  %s\n", r.label, h, b, b > 0 ? h / b : 0.0,
                    h - b, met ? "met" : "MISSED");
        std::printf("  %-9s core while connected and idle: RSS %.1f MiB, CPU %.2f %% of one core (5 s)\n", r.label, r.cost.first,
                    r.cost.second);
    }
    // The counter was not reset, so this total includes the OpenVPN and IKEv2 failures printed
    // earlier.
    if (!prxRows.empty()) std::printf("  PRX target: within bare + 50 ms; failed runs now: %d\n", failures);
    std::fflush(stdout);
    return ok ? 0 : 1;
}
