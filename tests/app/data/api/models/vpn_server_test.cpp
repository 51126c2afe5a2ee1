/*
 * Checks the server record that the other models build on: reading it from loosely typed JSON,
 * copying it with changes, writing it in two forms and judging it for display and use. The list
 * form keeps what describes a server and drops its connection details, while the engine form
 * carries those details under a fixed set of keys. Parsing never fails as a whole, because wrong
 * or missing values turn into defaults or empty fields. Readiness to connect depends on the
 * protocol, and health depends on latency first and load second.
 */
#include "data/api/models/vpn_server.h"
#include "support/test_registry.h"

using namespace tovar;


namespace {
Json j(const char* text) { return parseJson(std::string(text)); }

// A row with its optional details filled in. Tests use it to see which fields survive a copy,
// which are left out of the list form and which stay out of the debug text.
VpnServer fullRow() {
    return VpnServer::fromJson(j(R"({
        "id": "v1", "name": "서울 1", "protocol": "vless", "region": "KR", "status": "busy",
        "active_count": 12, "host_active_count": 30, "max_users": 50,
        "server_address": "192.0.2.1", "server_port": 443, "transport": "tcp", "server_sort": 3,
        "client_uuid": "uuid-1", "reality_public_key": "pbk", "reality_short_id": "sid",
        "reality_sni": "sni.example", "cert_pem": "PEM", "cert_sha256": "SHA",
        "xauth_username": "xu", "xauth_password": "xp", "auth_method": "psk", "preshared_key": "k",
        "ovpn_profile": "client\ndev tun", "ovpn_username": "ou", "ovpn_password": "op",
        "latency_ms": 80})"));
}
}  // namespace

class VpnServerTest : public test::TestCase {
    Q_OBJECT
private slots:
    // Names are matched after trimming and without regard to case, and several aliases lead to one
    // protocol. Anything else gives unknown, never an error.
    void protocolParse_data() {
        QTest::addColumn<Json>("input");
        QTest::addColumn<ServerProtocol>("expected");
        QTest::newRow("vless") << Json("vless") << ServerProtocol::vless;
        QTest::newRow("REALITY") << Json("REALITY") << ServerProtocol::vless;
        QTest::newRow("padded hy2") << Json("  Hy2 ") << ServerProtocol::hysteria2;
        QTest::newRow("hysteria") << Json("hysteria") << ServerProtocol::hysteria2;
        QTest::newRow("hysteria2") << Json("HYSTERIA2") << ServerProtocol::hysteria2;
        QTest::newRow("ikev2") << Json("IKEv2") << ServerProtocol::ikev2;
        // The connection grant accepts ike_v2 as the name of a section, but as a protocol value it
        // is not recognised.
        QTest::newRow("ike_v2 is not a protocol") << Json("ike_v2") << ServerProtocol::unknown;
        QTest::newRow("openvpn") << Json("OpenVPN") << ServerProtocol::openvpn;
        QTest::newRow("ovpn") << Json("ovpn") << ServerProtocol::openvpn;
        QTest::newRow("empty") << Json("") << ServerProtocol::unknown;
        QTest::newRow("other word") << Json("wireguard") << ServerProtocol::unknown;
        // Json() is null, so this also covers a row that was sent without a protocol.
        QTest::newRow("null") << Json() << ServerProtocol::unknown;
        QTest::newRow("number") << Json(2) << ServerProtocol::unknown;
        QTest::newRow("object") << j(R"({"p":"vless"})") << ServerProtocol::unknown;
    }
    void protocolParse() {
        QFETCH(Json, input);
        QFETCH(ServerProtocol, expected);
        QCOMPARE(parseServerProtocol(input), expected);
    }

    void protocolNames() {
        const QList<ServerProtocol> all{ServerProtocol::vless, ServerProtocol::hysteria2, ServerProtocol::ikev2,
                                        ServerProtocol::openvpn, ServerProtocol::unknown};
        QStringList wires, labels;
        for (auto p : all) {
            wires << wireName(p);
            labels << label(p);
            // Each wire name must parse back to its own protocol, or a written row would change
            // protocol when read again. unknown is left out because it stands for a name that was
            // not recognised.
            if (p != ServerProtocol::unknown) QCOMPARE(parseServerProtocol(Json(wireName(p).toStdString())), p);
        }
        QCOMPARE(wires, (QStringList{"vless", "hysteria2", "ikev2", "openvpn", "unknown"}));
        QCOMPARE(labels, (QStringList{"VLESS", "HY2", "IKEv2", "OpenVPN", "기타"}));
    }

    void fromJsonDefaults() {
        // Only an id and a protocol are given. The numeric id becomes "17", the name and status
        // take fixed defaults, and the port becomes 0. The optional fields stay empty, so "not
        // sent" can still be told from a value.
        const VpnServer s = VpnServer::fromJson(j(R"({"server_id": 17, "protocol": "REALITY"})"));
        QCOMPARE(s.id, QStringLiteral("17"));
        QCOMPARE(s.name, QStringLiteral("서버"));
        QCOMPARE(s.protocol, ServerProtocol::vless);
        QCOMPARE(s.status, QStringLiteral("available"));
        QCOMPARE(s.port, 0);
        QCOMPARE(s.region, QString());
        QCOMPARE(s.address, QString());
        QVERIFY(!s.maxUsers);
        QVERIFY(!s.clientUuid);
        QVERIFY(!s.latencyMs);
        QVERIFY(!s.isCustom);
    }

    void fromJsonKeyFallback_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("address");
        QTest::addColumn<qint64>("port");
        QTest::newRow("first key wins") << R"({"id":"a","server_id":"b"})" << "a" << "" << qint64(0);
        // A blank id is still present, so it is chosen and trimmed to an empty string. Only null
        // lets the search go on to server_id, as the next row shows.
        QTest::newRow("blank first key is not skipped") << R"({"id":"  ","server_id":"b"})" << "" << "" << qint64(0);
        QTest::newRow("null first key is skipped") << R"({"id":null,"server_id":"b"})" << "b" << "" << qint64(0);
        QTest::newRow("second keys") << R"({"server_id":"b","address":" h ","port":"443"})" << "b" << "h" << qint64(443);
        // The keys with the server_ prefix come first for both address and port, so "y" and 1 are
        // ignored.
        QTest::newRow("first address key") << R"({"server_address":"x","address":"y","server_port":8443,"port":1})"
                                           << "" << "x" << qint64(8443);
        // 442.5 rounds up to 443. In the next row "443a" is not a number, and since the port has
        // no empty state it becomes 0.
        QTest::newRow("real port rounds") << R"({"port":442.5})" << "" << "" << qint64(443);
        QTest::newRow("garbage port") << R"({"port":"443a"})" << "" << "" << qint64(0);
    }
    void fromJsonKeyFallback() {
        QFETCH(QString, input);
        QFETCH(QString, id);
        QFETCH(QString, address);
        QFETCH(qint64, port);
        const VpnServer s = VpnServer::fromJson(parseJson(input));
        QCOMPARE(s.id, id);
        QCOMPARE(s.address, address);
        QCOMPARE(s.port, port);
    }

    void fromJsonToleratesWrongTypes() {
        // The first four inputs are not objects at all, and the last gives many fields a wrong
        // type. All five must produce the same defaults, which is why one set of checks serves the
        // whole loop.
        for (const char* text : {"null", "[]", "\"x\"", "5", R"({"name":[],"status":{},"max_users":true,"port":null,
                                  "client_uuid":"   ","latency_ms":"fast","protocol":7})"}) {
            const VpnServer s = VpnServer::fromJson(j(text));
            QCOMPARE(s.name, QStringLiteral("서버"));
            QCOMPARE(s.status, QStringLiteral("available"));
            QCOMPARE(s.protocol, ServerProtocol::unknown);
            // The last input sends true here. A boolean is not taken as 1, so the limit stays
            // empty.
            QVERIFY(!s.maxUsers);
            QVERIFY(!s.clientUuid);
            QVERIFY(!s.latencyMs);
        }
    }

    void copyWithSetsButNeverClears() {
        const VpnServer base = fullRow();
        // An empty set of changes must give an equal copy. An unset member means "keep", which is
        // why copyWith cannot clear a field.
        QCOMPARE(base.copyWith({}), base);

        // Designated initialisers must follow the order in which the members are declared, so
        // reordering members of that type breaks this call at compile time.
        const VpnServer c = base.copyWith({.address = QStringLiteral("198.51.100.7"),
                                           .port = 8443,
                                           .protocol = ServerProtocol::hysteria2,
                                           .clientUuid = QStringLiteral("uuid-2"),
                                           .latencyMs = 5});
        QCOMPARE(c.address, QStringLiteral("198.51.100.7"));
        QCOMPARE(c.port, 8443);
        QCOMPARE(c.protocol, ServerProtocol::hysteria2);
        QCOMPARE(c.clientUuid, std::optional<QString>(QStringLiteral("uuid-2")));
        QCOMPARE(c.latencyMs, std::optional<qint64>(5));
        // Untouched fields stay.
        QCOMPARE(c.id, base.id);
        QCOMPARE(c.name, base.name);
        QCOMPARE(c.maxUsers, base.maxUsers);
        QCOMPARE(c.sort, base.sort);
        QCOMPARE(c.ovpnPassword, base.ovpnPassword);
        QCOMPARE(c.realityPublicKey, base.realityPublicKey);
    }

    void listJsonRoundTripDropsDetails() {
        VpnServer row = fullRow();
        // Set to true so that the check after reading back can show that the flag is not part of
        // the list form.
        row.isCustom = true;
        const Json list = row.toListJson();
        std::vector<std::string> keys;
        // The keys are collected in iteration order, so the comparison pins their order as well as
        // their names.
        for (const auto& [k, v] : list.items()) keys.push_back(k);
        QCOMPARE(keys, (std::vector<std::string>{"id", "name", "protocol", "region", "status", "active_count",
                                                 "host_active_count", "max_users", "server_sort"}));
        const VpnServer back = VpnServer::fromJson(list);
        QCOMPARE(back.id, row.id);
        QCOMPARE(back.name, row.name);
        QCOMPARE(back.protocol, row.protocol);
        QCOMPARE(back.region, row.region);
        QCOMPARE(back.status, row.status);
        QCOMPARE(back.activeCount, row.activeCount);
        QCOMPARE(back.hostActiveCount, row.hostActiveCount);
        QCOMPARE(back.maxUsers, row.maxUsers);
        QCOMPARE(back.sort, row.sort);
        QVERIFY(!back.latencyMs);
        // Credentials, keys and profiles must not come back from the list form. The row therefore
        // needs a grant merged into it, or another source of details, before it can be used to
        // connect.
        QVERIFY(!back.clientUuid && !back.ovpnProfile && !back.presharedKey && !back.xauthPassword);
        QCOMPARE(back.address, QString());
        QCOMPARE(back.port, 0);
        QVERIFY(!back.isCustom);

        row.maxUsers.reset();
        // An unset limit leaves its key out altogether. The engine form does the opposite and
        // writes null for details that are unset.
        QVERIFY(!row.toListJson().contains("max_users"));
    }

    void engineJsonHasTwentyKeys() {
        // The port is sent as text, so the number 500 checked below shows that the engine form
        // carries the coerced value.
        const VpnServer bare = VpnServer::fromJson(j(R"({"id":"b","protocol":"ikev2","server_port":"500"})"));
        const Json e = bare.toEngineJson();
        std::vector<std::string> keys;
        int nulls = 0;
        for (const auto& [k, v] : e.items()) {
            keys.push_back(k);
            nulls += v.is_null() ? 1 : 0;
        }
        QCOMPARE(keys, (std::vector<std::string>{
                           "server_id", "server_name", "server_address", "server_port", "transport", "protocol",
                           "region", "client_uuid", "reality_public_key", "reality_short_id", "reality_sni",
                           "cert_pem", "cert_sha256", "xauth_username", "xauth_password", "auth_method",
                           "preshared_key", "ovpn_profile", "ovpn_username", "ovpn_password"}));
        // Of the 20 keys, seven are written even when unset: id, name, address, port, transport,
        // protocol and region. The other 13 are optional details and are all null for this row.
        QCOMPARE(nulls, 13);
        QCOMPARE(e["server_port"], Json(500));
        QCOMPARE(e["protocol"], Json("ikev2"));
        QCOMPARE(e["server_name"], Json("서버"));
        // toJson gives the engine form, so it includes credentials and is not a substitute for
        // toListJson.
        QCOMPARE(bare.toJson(), e);

        const Json full = fullRow().toEngineJson();
        QCOMPARE(full["ovpn_profile"], Json("client\ndev tun"));
        QCOMPARE(full["preshared_key"], Json("k"));
        QCOMPARE(full["server_address"], Json("192.0.2.1"));
    }

    void endpointAndDebugText() {
        VpnServer s;
        s.id = QStringLiteral("7");
        s.protocol = ServerProtocol::openvpn;
        // Without an address, the endpoint is a fixed display text and not something to connect
        // to.
        QCOMPARE(s.endpoint(), QStringLiteral("연결 시 주소 배정"));
        s.address = QStringLiteral("192.0.2.1");
        // Port 0 is still printed once an address exists. It does not complete the details,
        // though: openvpn without a profile needs a port other than 0, as the next check shows.
        QCOMPARE(s.endpoint(), QStringLiteral("192.0.2.1:0"));
        QVERIFY(!s.hasConnectionDetails());
        s.port = 443;
        QCOMPARE(s.toString(), QStringLiteral("VpnServer(7, 서버, openvpn, 192.0.2.1:443)"));
        // The debug text never carries a secret.
        const QString full = fullRow().toString();
        // The substring "op" also occurs in "openvpn", so this check works only because fullRow is
        // a vless server. Changing its protocol there would make the test fail with no secret
        // shown.
        for (const char* secret : {"uuid-1", "xp", "op", "client\ndev"}) QVERIFY(!full.contains(QLatin1String(secret)));
    }

    void connectionDetails_data() {
        QTest::addColumn<VpnServer>("row");
        QTest::addColumn<bool>("expected");
        const QString addr = QStringLiteral("192.0.2.1");
        // The port is left at 0. The complete vless, hysteria2 and ikev2 rows therefore show that
        // their readiness does not look at the port.
        auto row = [](ServerProtocol p, QString address) {
            VpnServer s;
            s.protocol = p;
            s.address = std::move(address);
            return s;
        };
        // This server is built up in steps. Streaming it into a row stores a copy, so changes made
        // afterwards do not alter rows already added.
        VpnServer v = row(ServerProtocol::vless, addr);
        v.clientUuid = QStringLiteral("u");
        QTest::newRow("vless without key") << v << false;
        v.realityPublicKey = QStringLiteral("k");
        QTest::newRow("vless complete") << v << true;
        // Each variant starts from the complete server and spoils one field, so a false result can
        // only come from that field. Blank text counts as missing, just like empty text.
        VpnServer blankUuid = v;
        blankUuid.clientUuid = QStringLiteral("  ");
        QTest::newRow("vless blank uuid") << blankUuid << false;
        VpnServer emptyKey = v;
        emptyKey.realityPublicKey = QString();
        QTest::newRow("vless empty key") << emptyKey << false;
        VpnServer noAddr = v;
        noAddr.address.clear();
        QTest::newRow("vless without address") << noAddr << false;

        VpnServer h = row(ServerProtocol::hysteria2, addr);
        QTest::newRow("hy2 without uuid") << h << false;
        // Surrounding blanks are tolerated as long as something is left after trimming.
        h.clientUuid = QStringLiteral(" u ");
        QTest::newRow("hy2 complete") << h << true;

        // ikev2 needs an address plus either a user name with a password or a pre-shared key. A
        // user name alone is not enough, and a key does not make up for a missing address.
        VpnServer ike = row(ServerProtocol::ikev2, addr);
        ike.xauthUsername = QStringLiteral("u");
        QTest::newRow("ikev2 user only") << ike << false;
        ike.xauthPassword = QStringLiteral("p");
        QTest::newRow("ikev2 user and password") << ike << true;
        VpnServer psk = row(ServerProtocol::ikev2, addr);
        psk.presharedKey = QStringLiteral("k");
        QTest::newRow("ikev2 psk") << psk << true;
        psk.address.clear();
        QTest::newRow("ikev2 psk without address") << psk << false;

        // openvpn is the protocol here that can do without an address, provided its profile is not
        // blank. The other way is an address together with a port.
        VpnServer o = row(ServerProtocol::openvpn, QString());
        o.ovpnProfile = QStringLiteral("client");
        QTest::newRow("openvpn profile, no address") << o << true;
        o.ovpnProfile = QStringLiteral(" \n ");
        QTest::newRow("openvpn blank profile") << o << false;
        VpnServer oa = row(ServerProtocol::openvpn, addr);
        oa.port = 1194;
        QTest::newRow("openvpn address and port") << oa << true;

        // Nearly every detail is filled in, which shows that an unknown protocol is refused for
        // itself and not for lack of data.
        VpnServer u = row(ServerProtocol::unknown, addr);
        u.port = 1;
        u.clientUuid = QStringLiteral("u");
        u.realityPublicKey = QStringLiteral("k");
        u.ovpnProfile = QStringLiteral("client");
        QTest::newRow("unknown never") << u << false;
    }
    void connectionDetails() {
        QFETCH(VpnServer, row);
        QFETCH(bool, expected);
        QCOMPARE(row.hasConnectionDetails(), expected);
    }

    void uuidIsTrimmed() {
        VpnServer s;
        // With no uuid set, the accessor gives an empty string, so callers need not test the
        // optional.
        QCOMPARE(s.uuid(), QString());
        s.clientUuid = QStringLiteral("  abc \n");
        QCOMPARE(s.uuid(), QStringLiteral("abc"));
    }

    void health_data() {
        // The latency column is a plain int, with -1 telling the test to leave the optional unset.
        QTest::addColumn<int>("latency");  // -1: none
        QTest::addColumn<int>("active");
        QTest::addColumn<ServerHealth>("expected");
        // A measured latency decides alone: up to 120 ms is comfortable, up to 260 ms smooth, and
        // above that fair. The 100 users in this row would be fair if load counted.
        QTest::newRow("fast") << 120 << 100 << ServerHealth::comfortable;
        QTest::newRow("121 ms") << 121 << 0 << ServerHealth::smooth;
        QTest::newRow("260 ms") << 260 << 0 << ServerHealth::smooth;
        QTest::newRow("261 ms") << 261 << 0 << ServerHealth::fair;
        QTest::newRow("1 ms counts") << 1 << 100 << ServerHealth::comfortable;
        // 0 ms is treated as no measurement, so the 36 users decide. By load, up to 15 users is
        // comfortable, up to 35 smooth, and more is fair.
        QTest::newRow("0 ms falls back to load") << 0 << 36 << ServerHealth::fair;
        QTest::newRow("no latency, 15 users") << -1 << 15 << ServerHealth::comfortable;
        QTest::newRow("no latency, 16 users") << -1 << 16 << ServerHealth::smooth;
        QTest::newRow("no latency, 35 users") << -1 << 35 << ServerHealth::smooth;
        QTest::newRow("no latency, 36 users") << -1 << 36 << ServerHealth::fair;
    }
    void health() {
        QFETCH(int, latency);
        QFETCH(int, active);
        QFETCH(ServerHealth, expected);
        VpnServer s;
        // Zero is stored on purpose, so the row for 0 ms tests a latency that is present but
        // unusable, not a missing one.
        if (latency >= 0) s.latencyMs = latency;
        s.activeCount = active;
        QCOMPARE(s.health(), expected);
    }

    void healthNames() {
        QCOMPARE(name(ServerHealth::comfortable), QStringLiteral("comfortable"));
        QCOMPARE(name(ServerHealth::smooth), QStringLiteral("smooth"));
        QCOMPARE(name(ServerHealth::fair), QStringLiteral("fair"));
    }
};

TOVAR_TEST(VpnServerTest)
#include "vpn_server_test.moc"
