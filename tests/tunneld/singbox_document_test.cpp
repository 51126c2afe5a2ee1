/*
 * Exercises singBoxDocumentProblem(), which gives nothing for an acceptable document and an error
 * text for any it refuses. Documents made by the app's own builder must pass; the same kind of
 * document with one place changed must fail with a text that names the cause. The last test sends
 * a refused document through the daemon's socket and expects nothing saved. Since appDocument()
 * feeds all of them, builder and check have to move together: a key the builder starts to write
 * must also be allowed by the check.
 */
#include "daemon_fixture.h"
#include "support/sing_box_checker_fixtures.h"
#include "support/test_registry.h"
#include "domain/split_tunnel/sing_box_config.h"
#include "tunneld/engines/singbox_document.h"

#include <unistd.h>

using namespace tovar;
using namespace tovar::tunneld;
using ipc::Json;

namespace {
const QString kSecret = QStringLiteral("0123456789abcdef0123456789abcdef");

// Builds with a fixed secret, because a document without one is refused (the "no secret" row).
Json appDocument(const VpnServer& server, SplitTunnelConfig split = test::splitOf(SplitTunnelMode::all)) {
    const SingBoxConfigBuilder builder;
    const Json doc = builder.buildWithSecret(19090, false, server, split, kSecret);
    // Through text and back, so the tests hold what a reader of the serialised document gets, in a
    // value they can change.
    return Json::parse(doc.dump());
}
}  // namespace

// What the daemon lets the root core run.
class SingBoxDocumentTest : public test::TestCase {
    Q_OBJECT
private slots:
    void whatTheAppBuildsPasses_data() {
        QTest::addColumn<QString>("doc");
        QTest::newRow("reality") << QString::fromStdString(appDocument(test::realityServer()).dump());
        QTest::newRow("hysteria2") << QString::fromStdString(appDocument(test::hy2Server()).dump());
        VpnServer pinned = test::hy2Server(QStringLiteral("JP"), QStringLiteral("jp2.example.net"));
        // The certificate is given as text. Naming a file instead is refused, as the
        // certificate_path rows below show.
        pinned.certPem = QStringLiteral("-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
        QTest::newRow("hysteria2 pinned, on a host name") << QString::fromStdString(appDocument(pinned).dump());
        QTest::newRow("reality on an AI exit node")
            << QString::fromStdString(appDocument(test::realityServer(QStringLiteral("SG"), QStringLiteral("198.51.100.21"))).dump());
        // Apps, a process and a domain are all filled in, so the routing part of the document is
        // also held against the check.
        QTest::newRow("allow only, with apps and bypass")
            << QString::fromStdString(appDocument(test::realityServer(QStringLiteral("KR")),
                                                  test::splitOf(SplitTunnelMode::allowOnly, {QStringLiteral("com.a")},
                                                                {QStringLiteral("firefox")}, {QStringLiteral("naver.com")}))
                                          .dump());
    }
    void whatTheAppBuildsPasses() {
        QFETCH(QString, doc);
        // Comparing with an empty string, rather than testing for a value, prints the problem when
        // a row fails.
        QCOMPARE(singBoxDocumentProblem(doc).value_or(QString()), QString());
    }

    void theRestIsRefused_data() {
        QTest::addColumn<QString>("path");   // a JSON pointer to change
        QTest::addColumn<QString>("value");  // JSON; empty: remove
        QTest::addColumn<QString>("named");  // in the error text
        QTest::newRow("log file") << "/log/output" << "\"/etc/passwd\"" << "log.output";
        QTest::newRow("cache file") << "/experimental/cache_file" << "{\"enabled\":true,\"path\":\"/etc/x\"}" << "cache_file";
        QTest::newRow("controller UI") << "/experimental/clash_api/external_ui" << "\"/etc\"" << "external_ui";
        // The error text here names the one address expected, not the key. The next row shows that
        // a host name for it is refused as well: the address must be written in digits.
        QTest::newRow("controller on every address") << "/experimental/clash_api/external_controller" << "\"0.0.0.0:9090\"" << "127.0.0.1";
        QTest::newRow("controller by name") << "/experimental/clash_api/external_controller" << "\"localhost:9090\"" << "127.0.0.1";
        // This row and the next remove something: the controller and its secret are required, not
        // just checked when present.
        QTest::newRow("no secret") << "/experimental/clash_api/secret" << "" << "secret";
        QTest::newRow("no controller") << "/experimental/clash_api" << "" << "clash_api";
        // In a JSON pointer "-" is the place after the last element, so this appends. The tun
        // inbound stays, and the extra one alone must cause the refusal.
        QTest::newRow("proxy inbound") << "/inbounds/-" << "{\"type\":\"mixed\",\"listen\":\"0.0.0.0\",\"listen_port\":1080}" << "tun";
        QTest::newRow("no tun") << "/inbounds/0/type" << "\"mixed\"" << "tun";
        QTest::newRow("certificate file") << "/outbounds/0/tls/certificate_path" << "\"/etc/shadow\"" << "certificate_path";
        QTest::newRow("rule set file") << "/route/rule_set" << "[{\"type\":\"local\",\"tag\":\"x\",\"path\":\"/etc/x\"}]" << "path";
        QTest::newRow("other section") << "/certificate" << "{\"store\":\"none\"}" << "certificate";
        QTest::newRow("tun option outside the shape") << "/inbounds/0/platform" << "{}" << "platform";
        QTest::newRow("device name with a path") << "/inbounds/0/interface_name" << "\"../../x\"" << "터널 장치";
        QTest::newRow("socks outbound") << "/outbounds/-" << "{\"type\":\"socks\",\"tag\":\"s\"}" << "socks";
        // The core reads names without regard to case.
        QTest::newRow("certificate file, capitalised") << "/outbounds/0/tls/Certificate_Path" << "\"/etc/shadow\"" << "Certificate_Path";
        QTest::newRow("log file, capitals") << "/log/OUTPUT" << "\"/etc/passwd\"" << "OUTPUT";
        QTest::newRow("section spelled otherwise") << "/Route" << "{\"rule_set\":[]}" << "Route";
        // The error path puts the outbound's type where its index would be. The proper "server"
        // key is still in the document beside this one.
        QTest::newRow("outbound key spelled otherwise") << "/outbounds/0/Server" << "\"192.0.2.66\"" << "outbounds.vless.Server";
        QTest::newRow("unknown outbound key") << "/outbounds/0/bind_interface" << "\"eth0\"" << "outbounds.vless.bind_interface";
        QTest::newRow("direct with a bind address") << "/outbounds/-" << "{\"type\":\"direct\",\"tag\":\"d2\",\"inet4_bind_address\":\"192.0.2.1\"}" << "outbounds.direct.inet4_bind_address";
        QTest::newRow("unknown TLS key") << "/outbounds/0/tls/ech" << "{\"enabled\":true}" << "tls.ech";
        QTest::newRow("unknown Reality key") << "/outbounds/0/tls/reality/private_key" << "\"x\"" << "reality.private_key";
        QTest::newRow("unknown DNS server key") << "/dns/servers/0/client_subnet" << "\"192.0.2.0/24\"" << "dns.servers.https.client_subnet";
        // The path names the server by its type, so the changed type itself appears in the text.
        QTest::newRow("DNS server of another kind") << "/dns/servers/0/type" << "\"dhcp\"" << "dns.servers.dhcp";
        QTest::newRow("DNS server TLS with a file") << "/dns/servers/0/tls/Key_Path" << "\"/etc/shadow\"" << "Key_Path";
    }
    void theRestIsRefused() {
        QFETCH(QString, path);
        QFETCH(QString, value);
        QFETCH(QString, named);
        // Built anew for each row from a server whose document passes above, so the one change is
        // what gets refused.
        Json doc = appDocument(test::realityServer());
        const Json::json_pointer at(path.toStdString());
        // JSON text cannot be empty, so an empty value is free to mean removal. The erase goes by
        // key, so a removal path must end in an object member, not an array index.
        if (value.isEmpty()) {
            doc.at(at.parent_pointer()).erase(at.back());
        } else {
            // Writing through the pointer replaces a value or creates a missing last member, as
            // "/certificate" needs.
            doc[at] = Json::parse(value.toStdString());
        }
        const auto why = singBoxDocumentProblem(QString::fromStdString(doc.dump()));
        // Must come before the next line, which dereferences the optional.
        QVERIFY(why);
        QVERIFY2(why->contains(named), qPrintable(*why));
    }

    void refusedAtSaveAndTheDaemonServes() {
        if (::geteuid() != 0) QSKIP("the daemon's socket tests run as root");
        test::DaemonRig d;
        QVERIFY(d.listening);
        Json doc = appDocument(test::realityServer());
        // One forbidden key in an otherwise accepted document, so the error below has to come from
        // the document check.
        doc["log"]["output"] = "/etc/cron.d/x";
        // The document travels as a string inside the provider configuration, not as nested JSON.
        const Json cfg = {{"kind", "tunnel"}, {"enabled", true},
                          {"protocol", {{"provider_configuration", {{"protocol", "prx"}, {"config", doc.dump()}}}}}};
        Json r = d.call("configs.save", {{"config", cfg}});
        QCOMPARE(r["error"]["domain"], ipc::kDaemonErrorDomain);
        QVERIFY(QString::fromStdString(r["error"]["message"]).contains("log.output"));
        // A refused save must leave no entry behind.
        QCOMPARE(d.call("configs.list", {{"kind", "tunnel"}})["result"], Json::array());
        // The daemon has to go on answering after the refusal.
        QVERIFY(d.serving());
    }
};

TOVAR_TEST(SingBoxDocumentTest)
#include "singbox_document_test.moc"
