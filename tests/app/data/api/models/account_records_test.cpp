/*
 * Checks how the account side of the API is read from JSON: sign-in results, account limits,
 * device sessions, bypass lists, support contacts and saved credentials. Each input is parsed,
 * handed to the record's static reader, and the fields are compared with expected values. The
 * tests share a few rules: a "data" envelope overrides outer keys, the first key that is not null
 * is chosen before its content is judged, and unusable values leave a field empty. Only the
 * sign-in reader can refuse its input as a whole.
 */
#include "data/api/models/account_info.h"
#include "data/api/models/auth_session.h"
#include "data/api/models/config_models.h"
#include "data/api/models/session_info.h"
#include "support/test_registry.h"

using namespace tovar;

namespace {
Json j(const char* text) { return parseJson(std::string(text)); }
// Wraps expected text so it compares directly with an optional field. The result holds a value
// even for an empty string, so it cannot express "missing".
std::optional<QString> t(const char* s) { return QString::fromUtf8(s); }
}  // namespace

class AccountRecordsTest : public test::TestCase {
    Q_OBJECT
private slots:
    void authSessionFromEnvelope() {
        // The token sits inside the envelope and the lifetime is sent as text, so this covers
        // unwrapping and number coercion together.
        const auto s = AuthSession::tryParse(j(R"({"data": {"token": "t", "expires_in": "3600"}})"));
        QVERIFY(s);
        QCOMPARE(s->accessToken, QStringLiteral("t"));
        QCOMPARE(s->expiresIn, std::optional<qint64>(3600));
        // Fields that were not sent stay empty instead of becoming 0 or an empty string.
        QVERIFY(!s->expiresAt && !s->maxDevices && !s->latestVersion && !s->username);
        QVERIFY(s->servers.isEmpty());
    }

    void authSessionNeedsToken_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("token");
        // Key choice comes before trimming. The blank access_token is present, so it is chosen,
        // trims to nothing and leaves no token. The usable "token" beside it is not tried, and the
        // whole session is refused.
        QTest::newRow("blank access_token hides token") << R"({"access_token":"  ","token":"t"})" << false << "";
        // Null counts as not sent, so the search goes on to the next spelling of the key.
        QTest::newRow("null access_token falls through") << R"({"access_token":null,"accessToken":"a2"})" << true
                                                         << "a2";
        QTest::newRow("first key wins") << R"({"access_token":" a1 ","token":"t"})" << true << "a1";
        // A number is turned into text, while the object in the last row is not, which leaves the
        // session without a token.
        QTest::newRow("numeric token") << R"({"token":123})" << true << "123";
        QTest::newRow("no token") << R"({"expires_in":3600})" << false << "";
        QTest::newRow("not an object") << R"(["token"])" << false << "";
        QTest::newRow("token is an object") << R"({"token":{"v":"x"}})" << false << "";
    }
    void authSessionNeedsToken() {
        QFETCH(QString, input);
        QFETCH(bool, present);
        QFETCH(QString, token);
        const auto s = AuthSession::tryParse(parseJson(input));
        QCOMPARE(s.has_value(), present);
        if (present) QCOMPARE(s->accessToken, token);
    }

    void authSessionReadsEveryField() {
        // The input mixes types on purpose: 60.4 rounds to 60, "3" is read as a number, the
        // version is trimmed and the unknown key is ignored.
        const auto s = AuthSession::tryParse(j(R"({"access_token":"a","expires_in":60.4,
            "expires_at":"2025-03-01T00:00:00Z","max_devices":"3","latest_version":" 1.2.0 ","username":"kim",
            "servers":[{"id":1,"protocol":"hy2"}, 7, {"name":"B"}], "unknown_key": true})"));
        QVERIFY(s);
        QCOMPARE(s->expiresIn, std::optional<qint64>(60));
        QCOMPARE(s->expiresAt, t("2025-03-01T00:00:00Z"));
        QCOMPARE(s->maxDevices, std::optional<qint64>(3));
        QCOMPARE(s->latestVersion, t("1.2.0"));
        QCOMPARE(s->username, t("kim"));
        // No element is dropped, not even one that is not an object.
        QCOMPARE(s->servers.size(), 3);
        QCOMPARE(s->servers[0].id, QStringLiteral("1"));
        QCOMPARE(s->servers[0].protocol, ServerProtocol::hysteria2);
        // The element 7 becomes the same default server that an empty object would give, so later
        // entries keep the index they had in the input.
        QCOMPARE(s->servers[1], VpnServer::fromJson(Json::object()));
        QCOMPARE(s->servers[2].name, QStringLiteral("B"));
    }

    void accountInfo() {
        // Both levels carry expires_at. The inner "2025-12-31" must replace the outer "x".
        const auto a = AccountInfo::fromJson(
            j(R"({"expires_at":"x","data":{"expires_at":"2025-12-31","max_devices":5,"active_devices":"2"}})"));
        QCOMPARE(a.expiresAt, t("2025-12-31"));
        QCOMPARE(a.maxDevices, std::optional<qint64>(5));
        QCOMPARE(a.activeDevices, std::optional<qint64>(2));
        QCOMPARE(AccountInfo::fromJson(j("null")), AccountInfo{});
        // "many" cannot be read as a number, so the field stays empty and the record equals a
        // default one. Bad input here is not an error.
        QCOMPARE(AccountInfo::fromJson(j(R"({"max_devices":"many"})")), AccountInfo{});
    }

    // The id is sought in the inner session first and then in the outer element, with session_key
    // as the last choice. An empty inner session, or one that is not an object, leaves the outer
    // keys to answer.
    void sessionInfoSources_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("deviceName");  // empty: none
        QTest::addColumn<bool>("current");
        QTest::newRow("inner session wins") << R"({"session":{"id":"s"},"session_id":"outer"})" << "s" << "" << false;
        QTest::newRow("empty inner session") << R"({"session":{},"session_id":"outer"})" << "outer" << "" << false;
        QTest::newRow("inner session not an object") << R"({"session":"x","id":"e"})" << "e" << "" << false;
        QTest::newRow("inner id before outer session_id")
            << R"({"session":{"id":"sid","device_name":"Mac"},"session_id":"outer"})" << "sid" << "Mac" << false;
        // The inner session offers only session_key "k", so the outer id "e" wins over it. The
        // device name and the current flag also come from outside.
        QTest::newRow("outer fills gaps")
            << R"({"session":{"session_key":"k"},"id":"e","device_name":"Outer Mac","is_current":"yes"})" << "e"
            << "Outer Mac" << true;
        QTest::newRow("session_key last") << R"({"session":{"session_key":"k"}})" << "k" << "" << false;
        QTest::newRow("device_label") << R"({"session_id":"a","device_label":"Label","current":1})" << "a"
                                      << "Label" << true;
        // A false is_current is present, so it settles the flag and the true in "current" is not
        // consulted. No id key was sent, which gives an empty id.
        QTest::newRow("is_current before current") << R"({"is_current":false,"current":true})" << "" << "" << false;
        QTest::newRow("envelope") << R"({"data":{"session_id":"d"}})" << "d" << "" << false;
        QTest::newRow("numeric id") << R"({"id":42})" << "42" << "" << false;
    }
    void sessionInfoSources() {
        QFETCH(QString, input);
        QFETCH(QString, id);
        QFETCH(QString, deviceName);
        QFETCH(bool, current);
        const auto s = SessionInfo::fromJson(parseJson(input));
        QCOMPARE(s.id, id);
        // A missing name and an empty one look the same after this fold, matching the column where
        // empty stands for none.
        QCOMPARE(s.deviceName.value_or(QString()), deviceName);
        QCOMPARE(s.isCurrent, current);
    }

    void sessionInfoOtherFields() {
        // The inner device_uuid beats the outer one, and the null device_id beside it is skipped.
        // The start time comes from the inner connected_since, so the outer connected_at is not
        // used.
        const auto s = SessionInfo::fromJson(j(R"({"protocol":"ovpn","device_uuid":"du",
            "session":{"id":"s","device_uuid":"inner-du","connected_since":"2025-01-01","device_id":null},
            "connected_at":"outer-ignored"})"));
        QCOMPARE(s.protocol, ServerProtocol::openvpn);
        QCOMPARE(s.deviceId, t("inner-du"));
        QCOMPARE(s.connectedAt, t("2025-01-01"));

        const auto bare = SessionInfo::fromJson(j(R"({"connected_at":"2025-01-01"})"));
        QCOMPARE(bare.protocol, ServerProtocol::unknown);
        QCOMPARE(bare.connectedAt, t("2025-01-01"));  // S is the element itself here
        QVERIFY(!bare.deviceId);
    }

    void sessionList() {
        // The list inside the envelope is used and the outer "items" is ignored. The element 3
        // still yields a record with an empty id, so the list has three entries.
        const auto list = SessionInfo::listFromJson(
            j(R"({"data":{"active_devices":[{"id":"a","is_current":true}, 3, {"session":{"id":"c"}}]},
                  "items":[{"id":"ignored"}]})"));
        QCOMPARE(list.size(), 3);
        QCOMPARE(list[0].id, QStringLiteral("a"));
        QVERIFY(list[0].isCurrent);
        QCOMPARE(list[1].id, QString());
        QCOMPARE(list[2].id, QStringLiteral("c"));

        // "sessions" is tried before "items". The next check shows that a null "sessions" lets
        // "items" answer. first() needs a list that is not empty, so both inputs hold an entry.
        QCOMPARE(SessionInfo::listFromJson(j(R"({"sessions":[{"id":"s"}],"items":[{"id":"i"}]})")).first().id,
                 QStringLiteral("s"));
        QCOMPARE(SessionInfo::listFromJson(j(R"({"sessions":null,"items":[{"id":"i"}]})")).first().id,
                 QStringLiteral("i"));
        // A "sessions" value that is not a list gives an empty result, just like a missing key.
        QVERIFY(SessionInfo::listFromJson(j(R"({"sessions":"none"})")).isEmpty());
        QVERIFY(SessionInfo::listFromJson(j("{}")).isEmpty());
    }

    void stringList_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QStringList>("expected");
        // In the raw literal, \n is a JSON escape that the parser turns into a real newline.
        // Commas, blanks and newlines all separate, and the doubled comma adds no empty entry.
        QTest::newRow("separated text") << R"("a.com, b.com\nc.com,,d.com")"
                                        << QStringList{"a.com", "b.com", "c.com", "d.com"};
        // List elements are trimmed, and blank, null and nested ones are dropped. The number 5 is
        // kept as "5", although a bare 5 in place of the list gives nothing.
        QTest::newRow("array") << R"([" x.com ", "", 5, null, ["n"], "y.com"])" << QStringList{"x.com", "5", "y.com"};
        // Duplicates are not removed and nothing is sorted, so "b a b" stays three entries.
        QTest::newRow("duplicates and order stay") << R"("b a b")" << QStringList{"b", "a", "b"};
        QTest::newRow("leading separators") << R"(" ,\t a ,")" << QStringList{"a"};
        QTest::newRow("blank text") << R"("  ")" << QStringList{};
        QTest::newRow("number") << "5" << QStringList{};
        QTest::newRow("object") << R"({"a":"b"})" << QStringList{};
        QTest::newRow("null") << "null" << QStringList{};
    }
    void stringList() {
        QFETCH(QString, input);
        QFETCH(QStringList, expected);
        QCOMPARE(BypassLists::stringList(parseJson(input)), expected);
    }

    void bypassListsKeys() {
        const auto b = BypassLists::fromJson(j(R"({"data":{"domains":"a.cn b.cn","bypass_packages":["com.x"],
            "packages":["ignored"]}})"));
        // The extra parentheses are required: the preprocessor would otherwise split the braced
        // list at its comma and pass QCOMPARE too many arguments.
        QCOMPARE(b.domains, (QStringList{"a.cn", "b.cn"}));
        QCOMPARE(b.packages, (QStringList{"com.x"}));
        // The bypass_lists_ keys come before the shorter spellings. Taken with the case above,
        // packages are sought in bypass_lists_packages, then bypass_packages, then packages.
        const auto first = BypassLists::fromJson(
            j(R"({"bypass_lists_domains":["d"],"domains":["x"],"bypass_lists_packages":"p","bypass_packages":"q"})"));
        QCOMPARE(first.domains, (QStringList{"d"}));
        QCOMPARE(first.packages, (QStringList{"p"}));
        QCOMPARE(BypassLists::fromJson(j("[]")), BypassLists{});
    }

    void supportInfo() {
        // The null message is skipped, so the description supplies the text. The email is trimmed.
        const auto s = SupportInfo::fromJson(j(R"({"support_title":"T","description":"D","message":null,
            "email":" help@example.com ","kakao_channel":"k","wechat":"","wechat_id":"w"})"));
        QCOMPARE(s.title, t("T"));
        QCOMPARE(s.message, t("D"));
        QCOMPARE(s.email, t("help@example.com"));
        QCOMPARE(s.kakao, t("k"));
        QVERIFY(!s.wechat);  // "wechat" is present, so "wechat_id" is not consulted
        QCOMPARE(SupportInfo::fromJson(j(R"({"data":{"title":"inner"},"title":"outer"})")).title, t("inner"));
    }

    void savedCredentialsHidePassword() {
        const SavedCredentials c{QStringLiteral("kim"), QStringLiteral("s3cret")};
        // The text form masks the password, while equality below still compares it: two records
        // that differ only in the password are not equal.
        QCOMPARE(c.toString(), QStringLiteral("SavedCredentials(kim, ***)"));
        QVERIFY(!c.toString().contains(QStringLiteral("s3cret")));
        QVERIFY((c == SavedCredentials{QStringLiteral("kim"), QStringLiteral("s3cret")}));
        QVERIFY(!(c == SavedCredentials{QStringLiteral("kim"), QStringLiteral("other")}));
    }
};

TOVAR_TEST(AccountRecordsTest)
#include "account_records_test.moc"
