/*
 * Checks how the reply that opens a connection is flattened into one grant and then laid over a
 * known server row. The reader merges nested sections by a fixed precedence, resolves alternative
 * key names and leaves unsent fields empty. That emptiness matters later: mergeInto replaces only
 * fields the grant carries and keeps the rest of the row. Separate tests cover when a grant can be
 * dialled and how the heartbeat interval is bounded.
 */
#include "data/api/models/connection_grant.h"
#include "support/test_registry.h"

using namespace tovar;
using namespace std::chrono_literals;

namespace {
Json j(const char* text) { return parseJson(std::string(text)); }
std::optional<QString> t(const char* s) { return QString::fromUtf8(s); }

// Builds a row with values that the merge tests can recognise, such as the "old-" texts, so that a
// field lost or reset by the merge shows up. realityShortId stays unset, which lets a test see it
// being filled from the grant.
VpnServer vlessRow() {
    VpnServer s;
    s.id = QStringLiteral("r1");
    s.name = QStringLiteral("도쿄");
    s.protocol = ServerProtocol::vless;
    s.region = QStringLiteral("JP");
    s.status = QStringLiteral("busy");
    s.activeCount = 4;
    s.hostActiveCount = 9;
    s.maxUsers = 20;
    s.sort = 2;
    s.address = QStringLiteral("old.example");
    s.port = 443;
    s.clientUuid = QStringLiteral("old-uuid");
    s.realityPublicKey = QStringLiteral("old-pbk");
    s.isCustom = true;
    s.latencyMs = 42;
    return s;
}
}  // namespace

class ConnectionGrantTest : public test::TestCase {
    Q_OBJECT
private slots:
    void nestedSectionsAreMerged() {
        // The two sections sit side by side inside the envelope, and fields from both must end up
        // in one flat grant. The port arrives as text.
        const auto g = ConnectionGrant::fromJson(
            j(R"({"data": {"session": {"session_id": "s1"}, "connection": {"host": "h", "port": "8443"}}})"));
        QCOMPARE(g.sessionId, t("s1"));
        QCOMPARE(g.address, t("h"));
        QCOMPARE(g.port, std::optional<qint64>(8443));
        QVERIFY(g.isDialable());
        // A protocol that was not sent is empty, not unknown, and the interval stays empty too.
        // The default of 25 seconds appears only when heartbeatInterval() is called.
        QVERIFY(!g.protocol);
        QVERIFY(!g.heartbeatIntervalSec);
    }

    void precedenceStrongestFirst_data() {
        // Going down the table, the strongest section is removed step by step, so the next one in
        // line has to win. The order is top level, session, openvpn, ikev2, server, config,
        // connection.
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("address");
        // Each section offers "address"; the strongest present one wins.
        QTest::newRow("top level") << R"({"address":"top","session":{"address":"s"},"openvpn":{"address":"o"},
            "ikev2":{"address":"i"},"server":{"address":"sv"},"config":{"address":"c"},"connection":{"address":"cn"}})"
                                   << "top";
        QTest::newRow("session") << R"({"session":{"address":"s"},"openvpn":{"address":"o"},
            "ikev2":{"address":"i"},"server":{"address":"sv"},"config":{"address":"c"},"connection":{"address":"cn"}})"
                                 << "s";
        QTest::newRow("openvpn") << R"({"openvpn":{"address":"o"},"ikev2":{"address":"i"},"server":{"address":"sv"},
            "config":{"address":"c"},"connection":{"address":"cn"}})"
                                 << "o";
        // The alias section ranks where its main name would: ovpn still beats ike_v2.
        QTest::newRow("ovpn alias") << R"({"ovpn":{"address":"o"},"ike_v2":{"address":"i"}})" << "o";
        QTest::newRow("ikev2") << R"({"ikev2":{"address":"i"},"server":{"address":"sv"},"config":{"address":"c"}})"
                               << "i";
        QTest::newRow("ike_v2 alias") << R"({"ike_v2":{"address":"i"},"server":{"address":"sv"}})" << "i";
        QTest::newRow("ikev2 wins over ike_v2") << R"({"ikev2":{"address":"i"},"ike_v2":{"address":"x"}})" << "i";
        QTest::newRow("server") << R"({"server":{"address":"sv"},"config":{"address":"c"},"connection":{"address":"cn"}})"
                                << "sv";
        QTest::newRow("config") << R"({"config":{"address":"c"},"connection":{"address":"cn"}})" << "c";
        QTest::newRow("connection") << R"({"connection":{"address":"cn"}})" << "cn";
        QTest::newRow("data envelope wins") << R"({"address":"outer","data":{"address":"inner"}})" << "inner";
        // The search runs by key name first and by section second. server_address is preferred to
        // address, so the weakest section's "cn" beats the top-level "top".
        QTest::newRow("key order before section order")
            << R"({"address":"top","connection":{"server_address":"cn"}})" << "cn";
        // The exception to that key order is server_address inside the ikev2 section, which is
        // used here because nothing else offers an address.
        QTest::newRow("ike server_address is the last resort") << R"({"ikev2":{"server_address":"i"}})" << "i";
        // A null sent by a stronger section does not hide a weaker section's value.
        QTest::newRow("null does not shadow") << R"({"address":null,"connection":{"address":"cn"}})" << "cn";
        // Sections of the wrong type are passed over without harm, and the top-level host still
        // supplies the address.
        QTest::newRow("non-object sections") << R"({"connection":"x","session":[1],"config":5,"host":"h"})" << "h";
    }
    void precedenceStrongestFirst() {
        QFETCH(QString, input);
        QFETCH(QString, address);
        QCOMPARE(ConnectionGrant::fromJson(parseJson(input)).address, std::optional<QString>(address));
    }

    void fieldAliases() {
        // Uses the alternative spelling of many keys at once, spread over the top level and two
        // sections. The numeric id becomes "99", the host is trimmed and the port 4443.4 rounds to
        // 4443.
        const auto g = ConnectionGrant::fromJson(j(R"({
            "id": 99, "server": {"host": " h.example ", "port": 4443.4, "transport": "udp", "protocol": "hy2"},
            "uuid": "u1", "public_key": "pk", "sid": "ab", "server_name": "sni.example",
            "cert_pem": "PEM", "cert_sha256": "SHA",
            "ikev2": {"xauth_username": "ix", "xauth_password": "ip", "auth_method": "eap", "preshared_key": "ik"},
            "heartbeat_interval_sec": "60"})"));
        QCOMPARE(g.sessionId, t("99"));
        QCOMPARE(g.address, t("h.example"));
        QCOMPARE(g.port, std::optional<qint64>(4443));
        QCOMPARE(g.transport, t("udp"));
        QCOMPARE(g.protocol, std::optional<ServerProtocol>(ServerProtocol::hysteria2));
        QCOMPARE(g.clientUuid, t("u1"));
        QCOMPARE(g.realityPublicKey, t("pk"));
        QCOMPARE(g.realityShortId, t("ab"));
        QCOMPARE(g.realitySni, t("sni.example"));
        QCOMPARE(g.certPem, t("PEM"));
        QCOMPARE(g.certSha256, t("SHA"));
        QCOMPARE(g.xauthUsername, t("ix"));
        QCOMPARE(g.xauthPassword, t("ip"));
        QCOMPARE(g.authMethod, t("eap"));
        QCOMPARE(g.presharedKey, t("ik"));
        QCOMPARE(g.heartbeatIntervalSec, std::optional<qint64>(60));
        // 60 lies between the bounds of 5 and 3600, so it passes through unchanged.
        QCOMPARE(g.heartbeatInterval(), 60s);
    }

    void openVpnSection() {
        const auto g = ConnectionGrant::fromJson(
            j(R"({"openvpn": {"profile": "  client\ndev tun\n", "username": "ou", "password": "op"}})"));
        // The profile is kept as sent, blanks included.
        QCOMPARE(g.ovpnProfile, t("  client\ndev tun\n"));
        QCOMPARE(g.ovpnUsername, t("ou"));
        QCOMPARE(g.ovpnPassword, t("op"));
        // The section's credentials also answer the weaker fallbacks.
        QCOMPARE(g.xauthUsername, t("ou"));
        // No uuid key was sent, so the section's password "op" is taken as the client uuid.
        QCOMPARE(g.clientUuid, t("op"));
        // The profile alone makes the grant dialable. The next check confirms that no address was
        // found.
        QVERIFY(g.isDialable());
        QVERIFY(!g.address);

        // Top-level username/password are not OpenVPN credentials.
        const auto top = ConnectionGrant::fromJson(j(R"({"username": "u", "password": "p", "ovpn_profile": "x"})"));
        // With the same keys at the top level, the OpenVPN credentials stay empty, so these must
        // be read from their own section and not from the merged keys.
        QVERIFY(!top.ovpnUsername);
        QVERIFY(!top.ovpnPassword);
        QCOMPARE(top.ovpnProfile, t("x"));
    }

    void profileMustBeNonBlankText_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("present");
        QTest::newRow("blank") << R"({"profile":"  \n "})" << false;
        // Unlike ids and tokens, a profile is not coerced from a number: 5 means no profile at
        // all.
        QTest::newRow("number") << R"({"profile":5})" << false;
        QTest::newRow("object") << R"({"profile":{"a":1}})" << false;
        QTest::newRow("null falls through") << R"({"profile":null,"ovpn_profile":"client"})" << true;
        QTest::newRow("second key") << R"({"ovpn_profile":"client"})" << true;
    }
    void profileMustBeNonBlankText() {
        QFETCH(QString, input);
        QFETCH(bool, present);
        const auto g = ConnectionGrant::fromJson(parseJson(input));
        QCOMPARE(g.ovpnProfile.has_value(), present);
        // None of the rows has an address, so whether the grant can be dialled depends on the
        // profile alone.
        QCOMPARE(g.isDialable(), present);
    }

    void notDialableWithoutAddressOrProfile() {
        // A blank address counts as none, and a session id with a port is not enough. QVERIFY2
        // prints the input, which tells the cases of the loop apart on failure.
        for (const char* text : {"{}", "null", "[]", R"({"address":"  "})", R"({"session_id":"s","port":443})"})
            QVERIFY2(!ConnectionGrant::fromJson(j(text)).isDialable(), text);
    }

    // The interval is kept within 5 to 3600 seconds, and a missing or unusable value gives 25. A
    // number that is merely out of range is usable, so -30 becomes 5 and not 25.
    void heartbeatIsClamped_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<qint64>("seconds");
        QTest::newRow("missing") << "{}" << qint64(25);
        QTest::newRow("unusable") << R"({"heartbeat_interval_sec":"soon"})" << qint64(25);
        QTest::newRow("2") << R"({"heartbeat_interval_sec":2})" << qint64(5);
        QTest::newRow("negative") << R"({"heartbeat_interval_sec":-30})" << qint64(5);
        QTest::newRow("5") << R"({"heartbeat_interval_sec":5})" << qint64(5);
        QTest::newRow("3600") << R"({"heartbeat_interval_sec":3600})" << qint64(3600);
        QTest::newRow("7200") << R"({"heartbeat_interval_sec":7200})" << qint64(3600);
        // The largest qint64, sent as text, must also end at the upper bound without overflowing
        // on the way.
        QTest::newRow("huge") << R"({"heartbeat_interval_sec":"9223372036854775807"})" << qint64(3600);
    }
    void heartbeatIsClamped() {
        QFETCH(QString, input);
        QFETCH(qint64, seconds);
        QCOMPARE(ConnectionGrant::fromJson(parseJson(input)).heartbeatInterval(), std::chrono::seconds(seconds));
    }

    void mergeOverridesOnlyWhatTheGrantCarries() {
        // The grant carries an address, a short id and an unknown protocol. The first two must
        // change, and everything else is compared with the row.
        const VpnServer row = vlessRow();
        const auto g = ConnectionGrant::fromJson(
            j(R"({"session_id":"s","address":"new.example","reality_short_id":"sid","protocol":"tls"})"));
        const VpnServer merged = g.mergeInto(row);
        QCOMPARE(merged.address, QStringLiteral("new.example"));
        QCOMPARE(merged.realityShortId, t("sid"));
        QCOMPARE(merged.protocol, ServerProtocol::vless);  // "tls" is unknown: the row keeps its protocol
        // The grant has no port, so the row's 443 stays. Writing 0 here would break a server whose
        // details were already complete.
        QCOMPARE(merged.port, 443);
        QCOMPARE(merged.clientUuid, t("old-uuid"));
        QCOMPARE(merged.realityPublicKey, t("old-pbk"));
        QCOMPARE(merged.id, row.id);
        QCOMPARE(merged.name, row.name);
        QCOMPARE(merged.region, row.region);
        QCOMPARE(merged.status, row.status);
        QCOMPARE(merged.activeCount, row.activeCount);
        QCOMPARE(merged.hostActiveCount, row.hostActiveCount);
        QCOMPARE(merged.maxUsers, row.maxUsers);
        QCOMPARE(merged.sort, row.sort);
        QCOMPARE(merged.isCustom, true);
        QCOMPARE(merged.latencyMs, std::optional<qint64>(42));

        // An empty grant must leave the row equal to what it was.
        QCOMPARE(ConnectionGrant{}.mergeInto(row), row);
    }

    void mergeChangesProtocol() {
        // The row starts as vless and keeps its old address and keys, but the merged protocol
        // decides which details count. For openvpn the profile is enough.
        const auto ovpn = ConnectionGrant::fromJson(j(R"({"protocol":"ovpn","profile":"client"})"));
        const VpnServer merged = ovpn.mergeInto(vlessRow());
        QCOMPARE(merged.protocol, ServerProtocol::openvpn);
        QCOMPARE(merged.ovpnProfile, t("client"));
        QVERIFY(merged.hasConnectionDetails());
    }

    void mergeCarriesEveryDetail() {
        // The values differ from one another, so a swap of two fields would show. The ovpn
        // credentials do not replace the xauth ones here, because xauth_username and
        // xauth_password were sent themselves.
        const auto g = ConnectionGrant::fromJson(j(R"({
            "server_address":"a","server_port":1,"transport":"t","protocol":"ikev2","client_uuid":"cu",
            "reality_public_key":"rp","reality_short_id":"rs","reality_sni":"rn","cert_pem":"cp","cert_sha256":"cs",
            "xauth_username":"xu","xauth_password":"xp","auth_method":"am","preshared_key":"pk",
            "ovpn_profile":"op","ovpn":{"username":"ou","password":"ow"}})"));
        // Merging into a default server shows what the grant does not supply: id and region stay
        // empty and the name stays at its default. Comparing the whole object also catches extra
        // or missing keys.
        const VpnServer m = g.mergeInto(VpnServer{});
        QCOMPARE(m.toEngineJson(), j(R"({"server_id":"","server_name":"서버","server_address":"a","server_port":1,
            "transport":"t","protocol":"ikev2","region":"","client_uuid":"cu","reality_public_key":"rp",
            "reality_short_id":"rs","reality_sni":"rn","cert_pem":"cp","cert_sha256":"cs","xauth_username":"xu",
            "xauth_password":"xp","auth_method":"am","preshared_key":"pk","ovpn_profile":"op","ovpn_username":"ou",
            "ovpn_password":"ow"})"));
    }
};

TOVAR_TEST(ConnectionGrantTest)
#include "connection_grant_test.moc"
