/*
 * Runs the real sing-box core's `check` command on documents from the builder, which catches
 * fields the core does not accept even where the text is what the builder intended. The data slot
 * crosses server kinds, both DNS forms and split settings. For each row the document is built,
 * written to a temporary directory and handed to coreRefusal(), where an empty answer means
 * accepted. A last test breaks a document on purpose to show that the check can fail. Without an
 * executable core the whole class is skipped.
 */
#include "domain/ai_exit/ai_exit.h"
#include "domain/engine/tunnel_side_probe.h"
#include "domain/split_tunnel/sing_box_config.h"
#include "support/sing_box_checker_fixtures.h"
#include "support/test_registry.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

using namespace tovar;
using namespace tovar::test;

// Qt needs these to carry the two types through the columns of a test table. The macro has to
// stand outside any namespace.
Q_DECLARE_METATYPE(tovar::VpnServer)
Q_DECLARE_METATYPE(tovar::SplitTunnelConfig)

namespace {
// The path is set when the tests are compiled and may be empty.
QString core() { return QStringLiteral(TOVAR_SING_BOX_CORE); }

// The pinned core's own verdict on a document: empty when it accepts it, else what it said.
QString coreRefusal(const QString& dir, const Json& doc) {
    // One file name serves each call, so the file is truncated first: the tail of a longer earlier
    // document would spoil a shorter one.
    const QString path = dir + QStringLiteral("/doc.json");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return QStringLiteral("cannot write ") + path;
    f.write(QByteArray::fromStdString(doc.dump(2)));
    // Closing writes out what is still buffered. The core opens the file by its path and would
    // otherwise see part of it or nothing.
    f.close();
    QProcess p;
    // Puts standard error into the same output, so messages are caught on either channel.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(core(), {QStringLiteral("check"), QStringLiteral("-c"), path});
    // Also reached when the core could not be started. On a timeout, destroying the QProcess kills
    // the child.
    if (!p.waitForFinished(30000)) return QStringLiteral("check did not finish");
    const QString out = QString::fromUtf8(p.readAll());
    // A crash counts as a refusal too. Since empty means accepted, a core that fails without a
    // word still has to give some text.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return out.isEmpty() ? QStringLiteral("refused") : out;
    // A warning names what the next release takes away.
    if (out.contains(QLatin1String("WARN")) || out.contains(QLatin1String("deprecated"))) return out;
    return {};
}
}  // namespace

// Every kind of document the builder makes goes through the pinned core's own `check`.
class SingBoxCoreCheckTest : public test::TestCase {
    Q_OBJECT
    QTemporaryDir dir_;

private slots:
    void initTestCase() {
        const QFileInfo f(core());
        // A skip in initTestCase skips the tests of this class as well, so a machine without the
        // core reports them as skipped and not as failed.
        if (core().isEmpty() || !f.isFile() || !f.isExecutable())
            QSKIP(qPrintable(QStringLiteral("no PRX core at '%1' (scripts/setup builds it)").arg(core())));
        QVERIFY(dir_.isValid());
    }
    // Each build publishes its secret to the probe. No test here reads it, so clearing it once at
    // the end is enough.
    void cleanupTestCase() { TunnelSideProbe::setActiveSecret(QString()); }

    void theCoreAcceptsEveryDocument_data() {
        QTest::addColumn<VpnServer>("server");
        QTest::addColumn<bool>("korea");
        QTest::addColumn<SplitTunnelConfig>("split");
        const QStringList apps{QStringLiteral("firefox-esr"), QStringLiteral("Telegram")};
        const QStringList bypass{QStringLiteral("naver.com"), QStringLiteral("kakao.com")};
        struct Kind {
            const char* name;
            VpnServer server;
        };
        VpnServer shortReality = realityServer();
        shortReality.realityShortId = QStringLiteral("ab");
        VpnServer noShortId = realityServer();
        noShortId.realityShortId.reset();
        VpnServer noSni = realityServer();
        noSni.realitySni.reset();
        VpnServer plainVless = realityServer();
        // Both Reality fields go, which leaves VLESS over ordinary TLS.
        plainVless.realityPublicKey.reset();
        plainVless.realityShortId.reset();
        VpnServer pinnedHy2 = hy2Server();
        pinnedHy2.realitySni = QStringLiteral("hk8.example.net");
        // A real certificate: the core parses it.
        pinnedHy2.certPem = QStringLiteral(
            "-----BEGIN CERTIFICATE-----\n"
            "MIIBpjCCAUugAwIBAgIUerrDyAfa+FpjsIMU2Du8c7UtL3swCgYIKoZIzj0EAwIw\n"
            "GjEYMBYGA1UEAwwPaGs4LmV4YW1wbGUubmV0MB4XDTI3MDEwMTIwMzM0MloXDTM2\n"
            "MTIyOTIwMzM0MlowGjEYMBYGA1UEAwwPaGs4LmV4YW1wbGUubmV0MFkwEwYHKoZI\n"
            "zj0CAQYIKoZIzj0DAQcDQgAEzOktIKd5o62ORjDdSKXQHPpv7vVJxv+U1xNRKEyd\n"
            "NGzJj1NCfeNB39Z1ZWimpt2eVh7iqHA1dhW78fZkKUgEX6NvMG0wHQYDVR0OBBYE\n"
            "FGxSApO9ZshBARjK7DOjYGrj4fMwMB8GA1UdIwQYMBaAFGxSApO9ZshBARjK7DOj\n"
            "YGrj4fMwMA8GA1UdEwEB/wQFMAMBAf8wGgYDVR0RBBMwEYIPaGs4LmV4YW1wbGUu\n"
            "bmV0MAoGCCqGSM49BAMCA0kAMEYCIQCdExQGECobzv2pd0zUYGD4Bi77mEygD8Xw\n"
            "UWQRQG5JjgIhAN8GGVJxstBInjKvGBjijgbop9OgrdfNnYbDN2jhVha0\n"
            "-----END CERTIFICATE-----\n");
        const Kind kinds[] = {
            {"vless reality", realityServer()},
            {"vless reality short id", shortReality},
            {"vless reality without short id", noShortId},
            {"vless reality without sni", noSni},
            {"vless without reality", plainVless},
            {"vless on a host name", realityServer(QStringLiteral("JP"), QStringLiteral("jp1.example.net"))},
            {"vless on an AI exit node", realityServer(QStringLiteral("SG"), AiExit::alder().address)},
            {"hy2", hy2Server()},
            {"hy2 pinned", pinnedHy2},
            {"hy2 on a host name", hy2Server(QStringLiteral("US"), QStringLiteral("us2.example.net"))},
            {"hy2 on an AI exit node", hy2Server(QStringLiteral("SG"), AiExit::brae01().address)},
        };
        struct Split {
            const char* name;
            SplitTunnelConfig split;
        };
        // The rows without apps or domains matter as well: there the builder has to leave rules
        // out, and a rule with an empty list could be refused.
        const Split splits[] = {
            {"all", SplitTunnelConfig{}},
            {"all, domains", splitOf(SplitTunnelMode::all, {}, {}, bypass)},
            {"exclude", splitOf(SplitTunnelMode::exclude)},
            {"exclude, apps", splitOf(SplitTunnelMode::exclude, apps, apps)},
            {"exclude, domains", splitOf(SplitTunnelMode::exclude, {}, {}, bypass)},
            {"exclude, apps and domains", splitOf(SplitTunnelMode::exclude, apps, apps, bypass)},
            {"allowOnly", splitOf(SplitTunnelMode::allowOnly)},
            {"allowOnly, apps", splitOf(SplitTunnelMode::allowOnly, apps, apps)},
            {"allowOnly, apps and domains", splitOf(SplitTunnelMode::allowOnly, apps, apps, bypass)},
        };
        // Eleven servers, two DNS forms and nine splits make 198 rows. The korea flag is crossed
        // with each server whatever its region, so both DNS forms are checked against each kind of
        // outbound.
        for (const auto& k : kinds)
            for (const bool korea : {false, true})
                for (const auto& s : splits)
                    QTest::addRow("%s, %s, %s", k.name, korea ? "korea" : "abroad", s.name) << k.server << korea << s.split;
    }
    void theCoreAcceptsEveryDocument() {
        QFETCH(VpnServer, server);
        QFETCH(bool, korea);
        QFETCH(SplitTunnelConfig, split);
        const Json doc = SingBoxConfigBuilder().build(19091, korea, server, split);
        const QString refusal = coreRefusal(dir_.path(), doc);
        // On a refusal the whole document is printed below the core's message, because the
        // temporary file is overwritten by the next row.
        QVERIFY2(refusal.isEmpty(), qPrintable(refusal + QStringLiteral("\n") + QString::fromStdString(doc.dump(2))));
    }

    // The check is worth something only if the core refuses what it cannot read.
    void theCoreRefusesABrokenDocument() {
        Json doc = SingBoxConfigBuilder().build(19091, false, realityServer(), SplitTunnelConfig{});
        doc["inbounds"][0]["inet4_address"] = Json::array({"172.19.0.1/30"});  // a field the core no longer has
        // Looks for the reason and not just for some refusal. A core that could not run would also
        // give a non-empty answer.
        QVERIFY(coreRefusal(dir_.path(), doc).contains("legacy tun address"));
    }
};

TOVAR_TEST(SingBoxCoreCheckTest)
#include "sing_box_core_check_test.moc"
