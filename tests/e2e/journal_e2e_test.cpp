/*
 * Drives one daemon through a full OpenVPN session and a refused sign-in, then reads its output as
 * a journal would get it. The session test counts lines, so a step logged twice fails just like a
 * missing one. Output is gathered in log_, and each test clears it at the end so that its lines do
 * not count in the next.
 */
#include "e2e_fixture.h"
#include "support/test_registry.h"

#include <QDir>

#include <algorithm>

using namespace tovar;
using namespace tovar::test;

// What the daemon tells the journal over one WIDE session: its start, the DNS it applied, the block, the
// disconnect and a refused sign-in; no password or pushed token ever reaches it.
class JournalE2eTest : public TestCase, DaemonRig {
    Q_OBJECT
    std::unique_ptr<OpenVpnTestServer> server_;
    // Gives the client namespace a resolver file with a known nameserver, which the daemon
    // replaces during the session and puts back afterwards.
    std::unique_ptr<NetnsResolverFile> resolver_;
    QByteArray log_;

    QByteArray log() {
        log_ += daemon_->output();
        return log_;
    }
    // The server name contains a line break followed by text that looks like a DNS entry of the
    // journal. Written out as it is, it would start a line of its own.
    Json startArgs(const char* password) const {
        const Json server = {{"server_name", "서울\nDNS: 6.6.6.6 through resolved"}, {"server_address", toStd(ns_->serverAddress)},
                             {"protocol", "openvpn"}, {"ovpn_username", "carol"}, {"ovpn_password", password},
                             {"ovpn_profile", nullptr}};
        return Json{{"protocol", "openvpn"}, {"config", toStd(server_->clientProfile)}, {"server", server}};
    }

private slots:
    void initTestCase() {
        const QString why = e2eUnavailable({"ip", "openvpn", "openssl", "nft", daemonBinary()});
        if (!why.isEmpty()) QSKIP(qPrintable(why));
        const QString rig = setUpRig("journal", "mvj", 247);
        QVERIFY2(rig.isEmpty(), qPrintable(rig));
        // The pushed DNS server and domain should show up in the log; the pushed token is a secret
        // that must not.
        server_ = std::make_unique<OpenVpnTestServer>(*ns_, dir_->path(), "carol", "carols-pw-3141", 248,
                                                      "push \"dhcp-option DNS 10.248.0.1\"\n"
                                                      "push \"dhcp-option DOMAIN corp.test\"\n"
                                                      "push \"auth-token tok-2718-secret\"\n");
        QVERIFY(server_->running());
        resolver_ = std::make_unique<NetnsResolverFile>(ns_->client, QByteArrayLiteral("nameserver 192.0.2.53\n"));
        QVERIFY(runDaemon());
    }

    void cleanupTestCase() {
        daemon_.reset();
        resolver_.reset();
        server_.reset();
        ns_.reset();
    }

    void aSessionIsOneLineEachStep() {
        HostChain chain(socket());
        QCOMPARE(chain.call("setTrafficBlock", Json{{"enabled", true}}), Json(true));
        chain.call("start", startArgs("carols-pw-3141"));
        QVERIFY2(chain.lastError.isEmpty(), qPrintable(chain.lastError));
        QCOMPARE(chain.waitForPhase({"connected", "error"}, 20000)["phase"], "connected");
        QCOMPARE(chain.call("stop")["phase"], "idle");
        QCOMPARE(chain.call("setTrafficBlock", Json{{"enabled", false}}), Json(true));
        // Switching the block off is the last step, so its line is awaited before the others are
        // counted.
        QTRY_VERIFY2(log().contains("traffic block off by uid 0"), log_.constData());
        const QStringList lines = QString::fromUtf8(log_).split('\n');
        // Returns the number of lines with this text, not just whether there is one.
        auto has = [&](const QString& needle) {
            return std::count_if(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(needle); });
        };
        // The server's name came from a client: it stays inside its own line.
        QCOMPARE(has(R"(: starting WIDE to "서울 DNS: 6.6.6.6 through resolved" for uid 0)"), 1);
        QVERIFY(std::none_of(lines.begin(), lines.end(), [](const QString& l) { return l.startsWith("DNS: 6.6.6.6"); }));
        QCOMPARE(has(": connected on tun"), 1);
        QCOMPARE(has("DNS: 10.248.0.1 through file on tun"), 1);
        QCOMPARE(has("search corp.test"), 1);
        QCOMPARE(has("DNS: the system's resolvers are back (file)"), 1);
        QCOMPARE(has(": disconnected"), 1);
        QCOMPARE(has("traffic block on by uid 0"), 1);
        // Parts of the secrets are enough here, and they also catch a shortened copy.
        QVERIFY2(!log_.contains("carols-pw") && !log_.contains("tok-2718"), log_.constData());
        log_.clear();
    }

    void aRefusedSignInKeepsOpenVpnsOwnWords() {
        HostChain chain(socket());
        chain.call("start", startArgs("not-carols-9265"));
        QVERIFY2(chain.lastError.isEmpty(), qPrintable(chain.lastError));
        QCOMPARE(chain.waitForPhase({"connected", "error"}, 20000)["phase"], "error");
        chain.call("stop");
        QTRY_VERIFY2(log().contains("failed (8): 서버가 인증을 거부했습니다."), log_.constData());
        // The log keeps both the daemon's own reason and the AUTH_FAILED that OpenVPN reported.
        QVERIFY2(log_.contains(": engine: ") && log_.contains("AUTH_FAILED"), log_.constData());
        QVERIFY2(!log_.contains("not-carols") && !log_.contains("tok-2718"), log_.constData());
        log_.clear();
    }
};

TOVAR_TEST(JournalE2eTest)
#include "journal_e2e_test.moc"
