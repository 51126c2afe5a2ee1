/*
 * Connects the daemon to a real OpenVPN server across two namespaces and checks the good path,
 * then a wrong password, a silent port and a profile that is not allowed. Server, client profile
 * and daemon are set up once; each test opens its own HostChain and leaves the daemon idle or
 * stopped. A refused profile shows up as an error of the start call itself, while the other
 * failures come later as the phase "error" with a message for the user.
 */
#include "e2e_fixture.h"
#include "support/test_registry.h"

#include <QDir>
#include <QFile>

using namespace tovar;
using namespace tovar::test;


// WIDE for real: an OpenVPN server in one namespace, the daemon in the other.
class OpenVpnE2eTest : public TestCase, DaemonRig {
    Q_OBJECT
    std::unique_ptr<OpenVpnTestServer> server_;
    // The server's client profile, kept unchanged; tests that need a variant edit a copy.
    QString profile_;

private slots:
    void initTestCase() {
        const QString why = e2eUnavailable({"ip", "openvpn", "openssl", "ping", daemonBinary()});
        if (!why.isEmpty()) QSKIP(qPrintable(why));
        const QString rig = setUpRig("openvpn", "mvo", 231);
        QVERIFY2(rig.isEmpty(), qPrintable(rig));
        const QString d = dir_->path();
        // The space and the quote in the password make sure it survives quoting on its way to
        // OpenVPN.
        server_ = std::make_unique<OpenVpnTestServer>(*ns_, d, "alice", "pa ss\"w", 232);
        QVERIFY(server_->running());
        profile_ = server_->clientProfile;
        QVERIFY(runDaemon());
    }

    void cleanupTestCase() {
        // The daemon goes first, while the server and the namespaces still exist.
        stopDaemon();
        server_.reset();
        ns_.reset();
    }

    void connectsWithUserAndPassword() {
        HostChain chain(socket());
        QVERIFY(chain.call("prepare") == Json(true));
        // The profile is null here because it travels beside the server entry, as "config".
        const Json server = {{"server_name", "서울 WIDE"}, {"server_address", toStd(ns_->serverAddress)},
                             {"protocol", "openvpn"}, {"ovpn_username", "alice"}, {"ovpn_password", "pa ss\"w"},
                             {"ovpn_profile", nullptr}};
        const Json started = chain.call("start", Json{{"protocol", "openvpn"}, {"config", toStd(profile_)}, {"server", server}});
        QVERIFY2(chain.lastError.isEmpty(), qPrintable(chain.lastError));
        QCOMPARE(started["engine"], "wide");
        Json s = chain.waitForPhase({"connected", "error"}, 20000);
        QCOMPARE(s["phase"], "connected");
        QCOMPARE(s["server_name"], "서울 WIDE");
        QVERIFY(s["since"].get<qint64>() > 0);
        QCOMPARE(runCommand("ip", {"netns", "exec", ns_->client, "ping", "-c", "3", "-i", "0.2", "-W", "2", server_->tunnelServerAddress}), 0);
        // Asked again after the ping, so that both byte counters have traffic to show.
        s = chain.call("status");
        QVERIFY2(s["rx"].get<qint64>() > 0 && s["tx"].get<qint64>() > 0, dumpJson(s).c_str());
        // the password is nowhere on disk
        QByteArray grep;
        // Runs before stop, while the session's files would still be there. The text up to the
        // quote is enough to find the password even if the quote was escaped.
        runCommand("grep", {"-rl", "pa ss", dir_->path() + "/state"}, &grep);
        QVERIFY2(grep.trimmed().isEmpty(), grep.constData());
        const Json stopped = chain.call("stop");
        QVERIFY2(chain.lastError.isEmpty(), qPrintable(chain.lastError));
        QVERIFY2(stopped["phase"] == "idle", dumpJson(stopped).c_str());
    }

    void connectsThroughTheEngine() {
        HostChain chain(socket());
        // Here the row carries the profile itself, and the engine helpers make the calls to the
        // daemon.
        const Json row = {{"server_name", "서울 WIDE"}, {"protocol", "openvpn"}, {"server_address", toStd(ns_->serverAddress)},
                          {"ovpn_profile", toStd(profile_)}, {"ovpn_username", "alice"}, {"ovpn_password", "pa ss\"w"}};
        const EngineResult r = connectThroughEngine(chain, row, 40000);
        QVERIFY2(r.done && r.phase == "connected", qPrintable(r.phase + " " + r.message));
        QCOMPARE(runCommand("ip", {"netns", "exec", ns_->client, "ping", "-c", "1", "-W", "2", server_->tunnelServerAddress}), 0);
        disconnectThroughEngine(chain);
        QCOMPARE(chain.call("status")["phase"], "idle");
    }

    void wrongPasswordIsRefused() {
        HostChain chain(socket());
        const Json server = {{"server_address", toStd(ns_->serverAddress)}, {"ovpn_username", "alice"}, {"ovpn_password", "nope"}};
        chain.call("start", Json{{"protocol", "openvpn"}, {"config", toStd(profile_)}, {"server", server}});
        QVERIFY2(chain.lastError.isEmpty(), qPrintable(chain.lastError));
        const Json s = chain.waitForPhase({"error", "connected"}, 20000);
        QCOMPARE(s["phase"], "error");
        // The message says the server refused the sign-in and suggests another server or signing
        // in again.
        QVERIFY2(s["message"] == "VPN 서버가 인증을 거부했습니다. 다른 서버를 선택하거나 다시 로그인해 주세요.", dumpJson(s).c_str());
        chain.call("stop");
    }

    void noServerIsNotResponding() {
        HostChain chain(socket());
        QString p = profile_;
        // Points the copy at port 1195, where the test server does not listen. The text has to
        // match " 1194" at a line end, or the profile would still lead to the real server.
        p.replace(" 1194\n", " 1195\n");
        const Json server = {{"ovpn_profile", toStd(p)}, {"ovpn_username", "alice"}, {"ovpn_password", "x"}};
        chain.call("start", Json{{"protocol", "openvpn"}, {"server", server}});
        QVERIFY2(chain.lastError.isEmpty(), qPrintable(chain.lastError));
        // Nothing answers, so the daemon has to give up by itself; this wait is longer than the
        // one for a refused password.
        const Json s = chain.waitForPhase({"error", "connected"}, 30000);
        QCOMPARE(s["phase"], "error");
        QVERIFY2(s["message"] == "VPN 서버가 응답하지 않습니다. 잠시 후 다시 연결하거나 다른 서버를 선택해 주세요.", dumpJson(s).c_str());
        chain.call("stop");
    }

    void unsafeProfileIsRefusedAtStart() {
        HostChain chain(socket());
        // An "up" line makes OpenVPN run a command when the tunnel opens; one added line is enough
        // to have the whole profile refused.
        const Json server = {{"ovpn_profile", toStd(profile_ + "up /bin/true\n")}, {"ovpn_username", "a"}, {"ovpn_password", "b"}};
        chain.call("start", Json{{"protocol", "openvpn"}, {"server", server}});
        // Only the two ends of the message are compared; what stands between the brackets is left
        // open.
        QVERIFY2(chain.lastError.startsWith(QStringLiteral("start_failed: OpenVPN 프로파일의 'up' 설정(")) &&
                     chain.lastError.endsWith(QStringLiteral("은 허용되지 않습니다.")),
                 qPrintable(chain.lastError));
        // Refused when the profile is saved: nothing was started.
        QCOMPARE(chain.call("status")["phase"], "idle");
    }
};

TOVAR_TEST(OpenVpnE2eTest)
#include "openvpn_e2e_test.moc"
