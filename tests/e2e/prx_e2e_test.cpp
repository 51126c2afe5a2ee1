#include "e2e_fixture.h"
#include "support/test_registry.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTcpSocket>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

using namespace tovar;
using namespace tovar::test;

namespace {
const char* const kSecret = "5fb10b38821cdd2dd0b538aae21668c9";

QString standin() {
#ifdef TOVAR_SING_BOX_STANDIN
    return QStringLiteral(TOVAR_SING_BOX_STANDIN);
#else
    return {};
#endif
}

// One HTTP GET on the loopback of a namespace: the socket is made inside it.
QByteArray getInNamespace(const QString& ns, quint16 port, const QByteArray& path) {
    // Kept open as the way back: setns moves the calling thread, and the test must carry on in its
    // own namespace.
    const int self = ::open("/proc/self/ns/net", O_RDONLY);
    const int target = ::open(QFile::encodeName("/var/run/netns/" + ns).constData(), O_RDONLY);
    QTcpSocket s;
    if (self >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0) {
        // A numeric address lets Qt open the socket within this call. A host name would be looked
        // up first, and the socket would then open after the thread had moved back.
        s.connectToHost(QHostAddress::LocalHost, port);
        ::setns(self, CLONE_NEWNET);
    }
    ::close(self);
    ::close(target);
    // Also the exit when a namespace could not be opened or entered, since the socket was then
    // never told to connect.
    if (!s.waitForConnected(3000)) return {};
    s.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // Reads until the peer closes or stays silent for two seconds, so a kept-alive connection
    // costs that wait.
    QByteArray out;
    while (s.waitForReadyRead(2000)) out += s.readAll();
    return out;
}
}  // namespace

// PRX with a stand-in core (what the real one cannot be made to do on cue), and with no core at all.
class PrxE2eTest : public TestCase, DaemonRig {
    Q_OBJECT
    QString tunName_;

    Json document() const {
        return Json{{"log", {{"level", "warn"}}},
                    {"inbounds", Json::array({{{"type", "tun"}, {"tag", "tun-in"}, {"interface_name", toStd(tunName_)},
                                               {"address", Json::array({"172.19.0.1/30"})}}})},
                    {"outbounds", Json::array({{{"type", "direct"}, {"tag", "direct"}}})},
                    {"experimental", {{"clash_api", {{"external_controller", "127.0.0.1:19090"}, {"secret", kSecret}}}}}};
    }

private slots:
    void initTestCase() {
        const QString why = e2eUnavailable({"ip", daemonBinary(), standin()});
        if (!why.isEmpty()) QSKIP(qPrintable(why));
        const QString rig = setUpRig("prx", "mvp", 237);
        QVERIFY2(rig.isEmpty(), qPrintable(rig));
        // Linux allows 15 characters in an interface name. The remainder keeps this to ten at
        // most: pid 1234567 gives mvtun34567.
        tunName_ = "mvtun" + QString::number(getpid() % 100000);
    }
    void cleanupTestCase() { ns_.reset(); }

    void connectsWithACore() {
        const QString bin = path("bin");
        QDir().mkpath(bin);
        QVERIFY(QFile::link(standin(), bin + "/sing-box"));
        const QString d = path("with");
        QDir().mkpath(d);
        auto daemon = startDaemon(*ns_, d, {"--sing-box", bin + "/sing-box"});
        HostChain chain(d + "/tunneld.sock");
        QCOMPARE(chain.call("prepare"), Json(true));
        const Json started = chain.call("start", Json{{"config", dumpJson(document())},
                                                      {"server", {{"server_name", "도쿄 PRX"}, {"protocol", "vless"}}},
                                                      {"clash_port", 19090}, {"keep_awake", true}});
        QVERIFY2(chain.lastError.isEmpty(), qPrintable(chain.lastError));
        // Waiting for error as well ends a failed start at once instead of after 15 seconds.
        Json s = chain.waitForPhase({"connected", "error"}, 15000);
        QVERIFY2(s["phase"] == "connected" && s["core_attached"] == true, dumpJson(s).c_str());
        QCOMPARE(s["engine"], "prx");
        QCOMPARE(s["protocol"], "vless");
        // What a restarted window needs to ask the running core.
        QCOMPARE(s["control_port"], 19090);
        QCOMPARE(s["control_secret"], kSecret);
        QVERIFY(getInNamespace(ns_->client, 19090, "/version").contains("sing-box 1.14"));
        runCommand("ip", {"netns", "exec", ns_->client, "ping", "-c", "2", "-i", "0.2", "-W", "1", "172.19.0.2"});
        s = chain.call("status");
        QVERIFY2(s["tx"].get<qint64>() > 0, dumpJson(s).c_str());
        QCOMPARE(chain.call("stop")["phase"], "idle");
        QByteArray links;
        runCommand("ip", {"-n", ns_->client, "link", "show", tunName_}, &links);
        // A removed device passes too. The flag is checked besides the state because a tun device
        // that is up can report state UNKNOWN.
        QVERIFY2(!links.contains("state UP") && !links.contains(",UP"), links.constData());
    }

    void failsClearlyWithoutACore() {
        const QString d = path("without");
        QDir().mkpath(d);
        auto daemon = startDaemon(*ns_, d, {"--sing-box", d + "/no-core"});
        HostChain chain(d + "/tunneld.sock");
        chain.call("start", Json{{"config", dumpJson(document())}, {"server", {{"server_name", "도쿄 PRX"}}}});
        QVERIFY2(chain.lastError.startsWith("start_failed: PRX 연결에 필요한 sing-box 코어(1.14 이상)를 찾지 못했습니다"),
                 qPrintable(chain.lastError));
        const Json s = chain.call("status");
        QCOMPARE(s["phase"], "error");
        QVERIFY(fromStd(s["message"].get<std::string>()).contains("sing-box"));
        QCOMPARE(s["core_attached"], false);
    }
};

TOVAR_TEST(PrxE2eTest)
#include "prx_e2e_test.moc"
