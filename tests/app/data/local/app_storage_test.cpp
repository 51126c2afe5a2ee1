/*
 * Qt Test cases that pin how AppStorage maps settings, session values, server lists and the device
 * id to keys and JSON values in a preference store. Nearly all of them build a fresh Fixture and
 * either call setters and look at the in-memory store's data, write log and removal log, or plant
 * a raw JSON value and read it back through a getter. Setters go through runSync, which runs them
 * to their end, while getters are called directly. A slot ending in _data fills the rows that the
 * slot of the same name then fetches. The last test uses the file store to show that values
 * outlive a reopen.
 */
#include "brand/brands.h"
#include "core/async.h"
#include "data/local/app_storage.h"
#include "platform/json_file_preference_store.h"
#include "support/fake_plugins.h"
#include "support/test_registry.h"

#include <QRegularExpression>
#include <QTemporaryDir>

using namespace tovar;

namespace {
// The prefix is spelled out here instead of being asked of AppStorage, so a changed prefix makes
// the tests fail rather than moving both sides together. For example k("server_tab") gives
// "tovar.kesto.server_tab". The device id key does not carry this prefix.
const QString K = QStringLiteral("tovar.kesto.");
QString k(const char* name) { return K + QLatin1String(name); }

// Declaration order matters: storage is built from store and clock, and members are initialised in
// the order they are declared, so both must stay above it. The pointers are shared, so a test can
// inspect the very store that AppStorage writes to and move the clock it reads.
struct Fixture {
    std::shared_ptr<test::MemoryPreferenceStore> store = std::make_shared<test::MemoryPreferenceStore>();
    // This fixed time is what the cache test expects back as "2025-03-01T14:05:09.123". The
    // non-zero milliseconds show that they are kept.
    std::shared_ptr<ManualClock> clock =
        std::make_shared<ManualClock>(QDateTime(QDate(2025, 3, 1), QTime(14, 5, 9, 123)));
    AppStorage storage{store, kestoBrand(), clock};
};

// Sets many fields to distinct, non-default values so that a round trip shows which ones survive.
// activeCount is 3 and hostActiveCount is 7, so swapping the two would be noticed. Address,
// clientUuid and latencyMs are filled in precisely where the cache test expects them to come back
// empty.
VpnServer server(const char* id, const char* name) {
    VpnServer s;
    s.id = QString::fromUtf8(id);
    s.name = QString::fromUtf8(name);
    s.protocol = ServerProtocol::vless;
    s.region = QStringLiteral("kr");
    s.status = QStringLiteral("busy");
    s.activeCount = 3;
    s.hostActiveCount = 7;
    s.maxUsers = 50;
    s.sort = 2;
    s.address = QStringLiteral("198.51.100.4");
    s.port = 443;
    s.clientUuid = QStringLiteral("c0ffee");
    s.latencyMs = 42;
    return s;
}

// Keeps order, duplicates and empty ids, so a comparison also checks row order, and a row without
// an id shows up as "".
QStringList ids(const QList<VpnServer>& rows) {
    QStringList out;
    for (const auto& r : rows) out << r.id;
    return out;
}
}  // namespace

// Qt Test runs each private slot as a test of its own, so no test may rely on what another one
// stored.
class AppStorageTest : public test::TestCase {
    Q_OBJECT
private slots:
    // Three kinds of default are told apart here: a fixed word for choices, an empty string for
    // the two update prompt values, and nullopt for session values.
    void emptyStoreGivesDefaults() {
        Fixture f;
        auto& s = f.storage;
        QCOMPARE(s.serverTab(), QStringLiteral("all"));
        QCOMPARE(s.regionFilter(), QStringLiteral("all"));
        QCOMPARE(s.serverSort(), QStringLiteral("basic"));
        QCOMPARE(s.assignMode(), QStringLiteral("fixed"));
        QCOMPARE(s.prxMode(), QStringLiteral("auto"));
        QCOMPARE(s.themeMode(), QStringLiteral("dark"));
        QVERIFY(!s.autoSwitchServer());
        QVERIFY(!s.autoConnect());
        QVERIFY(!s.splitSeeded());
        QVERIFY(s.favoriteServerIds().isEmpty());
        QVERIFY(s.bypassDomains().isEmpty());
        QVERIFY(s.cachedServers().isEmpty());
        QVERIFY(s.customServers().isEmpty());
        QCOMPARE(s.updatePromptedAt(), QString());
        QCOMPARE(s.updatePromptedVersion(), QString());
        QCOMPARE(s.splitTunnel(), SplitTunnelConfig{});
        QVERIFY(!s.accessToken());
        QVERIFY(!s.tokenExpiresAt());
        QVERIFY(!s.username());
        QVERIFY(!s.expiresAt());
        QVERIFY(!s.selectedServerId());
    }

    // Writes every setting once, then checks the keys, the raw JSON kinds and the getters.
    void choicesRoundTripUnderTheirKeys() {
        Fixture f;
        auto& s = f.storage;
        runSync(s.setServerTab(QStringLiteral("favorites")));
        runSync(s.setRegionFilter(QStringLiteral("asia")));
        runSync(s.setServerSort(QStringLiteral("latency")));
        runSync(s.setAssignMode(QStringLiteral("auto")));
        runSync(s.setPrxMode(QStringLiteral("udp")));
        runSync(s.setThemeMode(QStringLiteral("light")));
        runSync(s.setAutoSwitchServer(true));
        runSync(s.markSplitSeeded());
        runSync(s.setBypassDomains({QStringLiteral("naver.com"), QStringLiteral("kakao.com")}));
        runSync(s.setBypassPackages({QStringLiteral("com.example.bank")}));
        runSync(s.setUpdatePromptedAt(QStringLiteral("2025-03-01T14:05:09.123")));
        runSync(s.setUpdatePromptedVersion(QStringLiteral("1.5.0")));
        // The whole write log is compared, so each setter must make exactly one write, and the
        // list must follow the order of the calls above. A setter added above needs its key added
        // at the same place here.
        QCOMPARE(f.store->writes,
                 (QStringList{k("server_tab"), k("region_filter"), k("server_sort"), k("assign_mode"), k("prx_mode"),
                              k("theme_mode"), k("auto_switch_server"), k("split_seeded"), k("bypass_domains"),
                              k("bypass_packages"), k("update_prompted_at"), k("update_prompted_version")}));
        QCOMPARE(s.serverTab(), QStringLiteral("favorites"));
        QCOMPARE(s.regionFilter(), QStringLiteral("asia"));
        QCOMPARE(s.serverSort(), QStringLiteral("latency"));
        QCOMPARE(s.assignMode(), QStringLiteral("auto"));
        QCOMPARE(s.prxMode(), QStringLiteral("udp"));
        QCOMPARE(s.themeMode(), QStringLiteral("light"));
        QVERIFY(s.autoSwitchServer());
        QVERIFY(s.splitSeeded());
        // Checks that the raw value is a JSON boolean. The text "true" would read back as false,
        // as wrongKindsEverywhereGiveDefaults shows.
        QCOMPARE(f.store->data[k("split_seeded")], Json(true));
        QCOMPARE(s.bypassDomains(), (QStringList{"naver.com", "kakao.com"}));
        QCOMPARE(f.store->data[k("bypass_packages")], (Json{"com.example.bank"}));
        QCOMPARE(s.updatePromptedAt(), QStringLiteral("2025-03-01T14:05:09.123"));
        QCOMPARE(s.updatePromptedVersion(), QStringLiteral("1.5.0"));
        // Planted straight into the store after AppStorage was built, so the getter has to look at
        // the store when called and not at a copy taken at construction.
        f.store->data[k("auto_connect")] = true;
        QVERIFY(s.autoConnect());
    }

    // A nullopt in a column means the key is absent. The rule the rows spell out is that a text
    // prx_mode wins; failing that, connection_mode counts only when it is exactly "tcp", and
    // everything else gives "auto".
    void prxModeFallsBackToConnectionMode_data() {
        QTest::addColumn<std::optional<Json>>("connectionMode");
        QTest::addColumn<std::optional<Json>>("prxMode");
        QTest::addColumn<QString>("expected");
        using J = std::optional<Json>;
        QTest::newRow("nothing") << J() << J() << QStringLiteral("auto");
        QTest::newRow("legacy tcp") << J("tcp") << J() << QStringLiteral("tcp");
        // The old key's "udp" is not carried over and becomes "auto", although "udp" under
        // prx_mode is accepted further down.
        QTest::newRow("legacy udp") << J("udp") << J() << QStringLiteral("auto");
        QTest::newRow("legacy TCP is not tcp") << J("TCP") << J() << QStringLiteral("auto");
        QTest::newRow("legacy padded") << J(" tcp") << J() << QStringLiteral("auto");
        QTest::newRow("legacy not text") << J(true) << J() << QStringLiteral("auto");
        QTest::newRow("prx wins over legacy") << J("tcp") << J("auto") << QStringLiteral("auto");
        QTest::newRow("prx udp") << J("tcp") << J("udp") << QStringLiteral("udp");
        // A prx_mode that is not text counts as missing, so the lookup moves on to connection_mode
        // and gives "tcp" instead of stopping at the default.
        QTest::newRow("prx not text") << J("tcp") << J(7) << QStringLiteral("tcp");
    }
    void prxModeFallsBackToConnectionMode() {
        QFETCH(std::optional<Json>, connectionMode);
        QFETCH(std::optional<Json>, prxMode);
        QFETCH(QString, expected);
        Fixture f;
        // The key is created only when the row has a value, which keeps "absent" distinct from a
        // stored JSON null.
        if (connectionMode) f.store->data[k("connection_mode")] = *connectionMode;
        if (prxMode) f.store->data[k("prx_mode")] = *prxMode;
        QCOMPARE(f.storage.prxMode(), expected);
    }

    // Text is taken as it is and integers become decimal text. Reals, booleans and lists give
    // none, with no attempt to convert them.
    void selectedServerIdTextOrInteger_data() {
        QTest::addColumn<Json>("stored");
        QTest::addColumn<std::optional<QString>>("expected");
        using T = std::optional<QString>;
        QTest::newRow("text") << Json("srv-9") << T(QStringLiteral("srv-9"));
        QTest::newRow("integer") << Json(12) << T(QStringLiteral("12"));
        QTest::newRow("negative") << Json(-3) << T(QStringLiteral("-3"));
        // This is 2^64 - 1, too large for a signed 64-bit integer. Reading it through qint64 would
        // turn it into -1, so unsigned values need their own path.
        QTest::newRow("uint64 max") << Json(std::numeric_limits<quint64>::max())
                                    << T(QStringLiteral("18446744073709551615"));
        QTest::newRow("empty text") << Json("") << T();
        QTest::newRow("real") << Json(1.5) << T();
        QTest::newRow("bool") << Json(true) << T();
        // The braces build a one-element JSON array holding "12", not the string "12". The same
        // form is used for the list rows in the other tests.
        QTest::newRow("list") << Json{"12"} << T();
    }
    void selectedServerIdTextOrInteger() {
        QFETCH(Json, stored);
        QFETCH(std::optional<QString>, expected);
        Fixture f;
        f.store->data[k("selected_server_id")] = stored;
        QCOMPARE(f.storage.selectedServerId(), expected);
    }

    // Four settings share one rule, so one body drives them all. The number in the second column
    // picks the setter and getter in the switches below, and the key must belong to that same
    // setting.
    void emptyOrNoneRemovesInsteadOfWriting_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("which");
        QTest::newRow("access token") << k("access_token") << 0;
        QTest::newRow("user name") << k("username") << 1;
        QTest::newRow("subscription expiry") << k("expires_at") << 2;
        QTest::newRow("selected server") << k("selected_server_id") << 3;
    }
    void emptyOrNoneRemovesInsteadOfWriting() {
        QFETCH(QString, key);
        QFETCH(int, which);
        Fixture f;
        // For the user name and the selected server, nullopt is turned into an empty string before
        // the call. The access token and the subscription expiry receive the nullopt itself.
        auto set = [&](std::optional<QString> v) {
            switch (which) {
            case 0: runSync(f.storage.setAccessToken(v)); break;
            case 1: runSync(f.storage.setUsername(v.value_or(QString()))); break;
            case 2: runSync(f.storage.setExpiresAt(v)); break;
            default: runSync(f.storage.setSelectedServerId(v.value_or(QString()))); break;
            }
        };
        auto get = [&]() -> std::optional<QString> {
            switch (which) {
            case 0: return f.storage.accessToken();
            case 1: return f.storage.username();
            case 2: return f.storage.expiresAt();
            default: return f.storage.selectedServerId();
            }
        };
        set(QStringLiteral("v1"));
        QCOMPARE(f.store->data[key], Json("v1"));
        QCOMPARE(get(), std::optional<QString>(QStringLiteral("v1")));
        set(QString());
        QVERIFY(!f.store->data.count(key));
        QVERIFY(!get());
        set(QStringLiteral("v2"));
        set(std::nullopt);
        // The key held "v2" just before this, so its absence shows that the second clearing call
        // removed it and is not left over from the first.
        QVERIFY(!f.store->data.count(key));
        // Exactly two removals, one for the empty string and one for nullopt. Storing "v1" and
        // "v2" must not remove anything.
        QCOMPARE(f.store->removals, (QStringList{key, key}));
    }

    void userNameIsStoredTrimmed() {
        Fixture f;
        runSync(f.storage.setUsername(QStringLiteral("  kim01 ")));
        QCOMPARE(f.store->data[k("username")], Json("kim01"));
        // Trimming comes before the check for emptiness: three spaces become an empty name, which
        // removes the "kim01" stored above instead of writing blanks.
        runSync(f.storage.setUsername(QStringLiteral("   ")));
        QVERIFY(!f.store->data.count(k("username")));
    }

    // The stored form is local time with three millisecond digits and no zone suffix.
    void tokenExpiryIsLocalIsoText() {
        Fixture f;
        const QDateTime at(QDate(2025, 3, 1), QTime(14, 5, 9, 123));
        runSync(f.storage.setTokenExpiresAt(at));
        QCOMPARE(f.store->data[k("token_expires_at")], Json("2025-03-01T14:05:09.123"));
        QCOMPARE(f.storage.tokenExpiresAt(), std::optional<QDateTime>(at));
        // A time without milliseconds is still written with ".000", so the text has the same width
        // in every case here.
        runSync(f.storage.setTokenExpiresAt(QDateTime(QDate(2025, 12, 31), QTime(23, 59, 59))));
        QCOMPARE(f.store->data[k("token_expires_at")], Json("2025-12-31T23:59:59.000"));
        runSync(f.storage.setTokenExpiresAt(std::nullopt));
        QVERIFY(!f.store->data.count(k("token_expires_at")));
        // A time given in another zone is stored as this machine's local time.
        const QDateTime utc(QDate(2025, 6, 1), QTime(0, 0), Qt::UTC);
        runSync(f.storage.setTokenExpiresAt(utc));
        // The expected text is computed with toLocalTime, so the test passes in any time zone. On
        // a machine at UTC+9, for example, it is "2025-06-01T09:00:00.000".
        QCOMPARE(f.store->data[k("token_expires_at")], Json(utc.toLocalTime().toString("yyyy-MM-ddTHH:mm:ss.zzz").toStdString()));
        // QDateTime equality compares instants, so the local time read back equals the UTC value
        // that went in.
        QCOMPARE(f.storage.tokenExpiresAt(), std::optional<QDateTime>(utc));
    }

    void tokenExpiryParsesOrGivesNone_data() {
        QTest::addColumn<Json>("stored");
        QTest::addColumn<QDateTime>("expected");  // invalid = none
        QTest::newRow("ms") << Json("2025-03-01T14:05:09.123") << QDateTime(QDate(2025, 3, 1), QTime(14, 5, 9, 123));
        // Digits beyond the milliseconds are cut: .123456 reads as .123.
        QTest::newRow("micro") << Json("2025-03-01T14:05:09.123456")
                               << QDateTime(QDate(2025, 3, 1), QTime(14, 5, 9, 123));
        QTest::newRow("seconds") << Json("2025-03-01T14:05:09") << QDateTime(QDate(2025, 3, 1), QTime(14, 5, 9));
        // A trailing Z makes the text UTC, so it names a different instant from the row above
        // unless the machine itself runs on UTC.
        QTest::newRow("utc") << Json("2025-03-01T14:05:09.000Z")
                             << QDateTime(QDate(2025, 3, 1), QTime(14, 5, 9), Qt::UTC);
        QTest::newRow("garbage") << Json("next tuesday") << QDateTime();
        // Well formed, but month 13 does not exist, so the result is none and not a date rolled
        // over into the next year.
        QTest::newRow("bad month") << Json("2025-13-01T00:00:00.000") << QDateTime();
        QTest::newRow("empty") << Json("") << QDateTime();
        QTest::newRow("number") << Json(1740000000) << QDateTime();
    }
    void tokenExpiryParsesOrGivesNone() {
        QFETCH(Json, stored);
        QFETCH(QDateTime, expected);
        Fixture f;
        f.store->data[k("token_expires_at")] = stored;
        const auto got = f.storage.tokenExpiresAt();
        // An invalid expected date stands for nullopt. The test has to end here, because
        // dereferencing an empty optional below would be undefined behaviour.
        if (!expected.isValid()) {
            QVERIFY(!got);
            return;
        }
        QVERIFY(got);
        QCOMPARE(*got, expected);
    }

    // The cache lives under two keys, the list and the time it was saved, which are written
    // together and removed together.
    void serverCacheKeepsListFormAndTime() {
        Fixture f;
        runSync(f.storage.setCachedServers({server("a", "서울 1"), server("b", "도쿄 2")}));
        // The order is pinned: the list goes first, its time second.
        QCOMPARE(f.store->writes, (QStringList{k("servers_cache"), k("servers_cached_at")}));
        QCOMPARE(f.store->data[k("servers_cached_at")], Json("2025-03-01T14:05:09.123"));
        // Stored as the text of one JSON array of list-form rows.
        const Json doc = parseJson(f.store->data[k("servers_cache")].get<std::string>());
        QVERIFY(doc.is_array());
        QCOMPARE(doc[0], server("a", "서울 1").toListJson());

        const auto rows = f.storage.cachedServers();
        QCOMPARE(ids(rows), (QStringList{"a", "b"}));
        QCOMPARE(rows[0].name, QStringLiteral("서울 1"));
        QCOMPARE(rows[0].region, QStringLiteral("kr"));
        QCOMPARE(rows[0].status, QStringLiteral("busy"));
        QCOMPARE(rows[0].hostActiveCount, 7);
        QCOMPARE(rows[0].maxUsers, std::optional<qint64>(50));
        QCOMPARE(rows[0].sort, 2);
        // server() filled in the address, clientUuid and latencyMs, yet a cached row comes back
        // without them, because the list form does not bring them through.
        QCOMPARE(rows[0].address, QString());
        QVERIFY(!rows[0].clientUuid);
        QVERIFY(!rows[0].latencyMs);

        f.clock->advance(std::chrono::minutes(1));
        runSync(f.storage.setCachedServers({}));  // a failed or empty fetch keeps the old cache
        // The count is still the two writes of the first call, so neither the list nor its time
        // was touched by the empty one.
        QCOMPARE(f.store->writes.size(), 2);
        QCOMPARE(ids(f.storage.cachedServers()), (QStringList{"a", "b"}));

        // Since saving an empty list changes nothing, emptying the cache takes this separate call.
        runSync(f.storage.clearCachedServers());
        QCOMPARE(f.store->removals, (QStringList{k("servers_cache"), k("servers_cached_at")}));
        QVERIFY(f.storage.cachedServers().isEmpty());
    }

    // Each value is planted under both server keys, and the two columns differ where the readers
    // do: the cache drops rows without a usable id, while the custom list keeps one row per array
    // element.
    void storedServerListsToleratesBadContent_data() {
        QTest::addColumn<Json>("stored");
        QTest::addColumn<QStringList>("cachedIds");
        QTest::addColumn<QStringList>("customIds");
        QTest::newRow("not json") << Json("[{\"id\":") << QStringList() << QStringList();
        QTest::newRow("object") << Json(R"({"id":"a"})") << QStringList() << QStringList();
        // A real JSON array in the store is refused too, as both lists are expected as text that
        // contains an array.
        QTest::newRow("not text") << Json{"a", "b"} << QStringList() << QStringList();
        QTest::newRow("empty text") << Json("") << QStringList() << QStringList();
        // Six elements go in. The cache keeps "a" and "b" and drops the number, the row without an
        // id, the blank id and the null. The custom list returns six rows, the four odd ones with
        // an empty id.
        QTest::newRow("mixed elements")
            << Json(R"([{"id":"a"}, 5, {"name":"no id"}, {"id":"  "}, null, {"id":"b"}])")
            << QStringList{"a", "b"} << QStringList{"a", "", "", "", "", "b"};
        // 1e999 does not fit a double and fails the whole parse, so the good id "a" is lost along
        // with it.
        QTest::newRow("number beyond double") << Json(R"([{"id":"a","active_count":1e999}])") << QStringList()
                                              << QStringList();
        // Integers too big for 64 bits must not cost the row. Only the id is compared here; the
        // resulting counts are not pinned.
        QTest::newRow("huge integers") << Json(R"([{"id":"a","active_count":123456789012345678901234567890,"max_users":-99999999999999999999}])")
                                       << QStringList{"a"} << QStringList{"a"};
        // A numeric id becomes the text "7", and wrong kinds in the other fields do not drop the
        // row.
        QTest::newRow("wrong kinds") << Json(R"([{"id":7,"name":[],"region":{},"status":true,"server_sort":"x"}])")
                                     << QStringList{"7"} << QStringList{"7"};
        // The byte 0xFF never occurs in valid UTF-8. It has to turn into the replacement character
        // U+FFFD without the list being refused.
        QTest::newRow("invalid utf-8") << Json(std::string("[{\"id\":\"a\xff\"}]")) << QStringList{"a\uFFFD"}
                                       << QStringList{"a\uFFFD"};
    }
    void storedServerListsToleratesBadContent() {
        QFETCH(Json, stored);
        QFETCH(QStringList, cachedIds);
        QFETCH(QStringList, customIds);
        Fixture f;
        f.store->data[k("servers_cache")] = stored;
        f.store->data[k("custom_servers")] = stored;
        QCOMPARE(ids(f.storage.cachedServers()), cachedIds);
        QCOMPARE(ids(f.storage.customServers()), customIds);
    }

    // Connection details such as address, port, transport and clientUuid are taken from the stored
    // row. Listing data is reset whatever was stored: region "jp" becomes empty, "full" becomes
    // "available", the counts 9 and 4 become 0, and the user limit and latency become none.
    void customServersAreRebuiltAsCustomRows() {
        Fixture f;
        f.store->data[k("custom_servers")] = R"([{"id":"my1","name":"내 서버","protocol":"hysteria2",
            "server_address":"203.0.113.9","server_port":8443,"transport":"udp","region":"jp","status":"full",
            "active_count":9,"host_active_count":4,"max_users":10,"server_sort":5,"latency_ms":33,
            "client_uuid":"u-1","reality_sni":"example.org"}])";
        const auto rows = f.storage.customServers();
        QCOMPARE(rows.size(), 1);
        const VpnServer& r = rows[0];
        QCOMPARE(r.id, QStringLiteral("my1"));
        QCOMPARE(r.name, QStringLiteral("내 서버"));
        QCOMPARE(r.protocol, ServerProtocol::hysteria2);
        QCOMPARE(r.address, QStringLiteral("203.0.113.9"));
        QCOMPARE(r.port, 8443);
        QCOMPARE(r.transport, QStringLiteral("udp"));
        QCOMPARE(r.clientUuid, std::optional<QString>(QStringLiteral("u-1")));
        QCOMPARE(r.realitySni, std::optional<QString>(QStringLiteral("example.org")));
        QCOMPARE(r.region, QString());
        QCOMPARE(r.status, QStringLiteral("available"));
        QCOMPARE(r.activeCount, 0);
        QCOMPARE(r.hostActiveCount, 0);
        QCOMPARE(r.sort, 0);
        QVERIFY(!r.maxUsers);
        QVERIFY(!r.latencyMs);
        // The stored row has no such flag, so the reader sets it.
        QVERIFY(r.isCustom);
    }

    void favouritesDropBlanksAndDuplicates_data() {
        QTest::addColumn<Json>("stored");
        QTest::addColumn<QSet<QString>>("expected");
        // The blank entry is dropped and the second "a" merges into the first, but " b" keeps its
        // leading space: entries are tested for blankness, not trimmed.
        QTest::newRow("blanks and duplicates") << Json{"a", " ", "a", " b"} << QSet<QString>{"a", " b"};
        // One element of the wrong kind voids the whole list; "a" is not rescued.
        QTest::newRow("list holding numbers") << Json::parse(R"(["a", 1])") << QSet<QString>{};
        QTest::newRow("text") << Json("a") << QSet<QString>{};
        QTest::newRow("empty list") << Json::array() << QSet<QString>{};
    }
    void favouritesDropBlanksAndDuplicates() {
        QFETCH(Json, stored);
        QFETCH(QSet<QString>, expected);
        Fixture f;
        f.store->data[k("favorite_servers")] = stored;
        QCOMPARE(f.storage.favoriteServerIds(), expected);
    }

    void favouritesAreWrittenAsAList() {
        Fixture f;
        runSync(f.storage.setFavoriteServerIds({QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("c")}));
        // Given as b, a, c and written as a, b, c. The sorting matters because QSet has no fixed
        // order, so without it the stored list could differ from run to run.
        QCOMPARE(f.store->data[k("favorite_servers")], (Json{"a", "b", "c"}));
        QCOMPARE(f.storage.favoriteServerIds(), (QSet<QString>{"a", "b", "c"}));
    }

    void deviceIdIsMadeOnceAndKept() {
        Fixture f;
        const QString id = runSync(f.storage.ensureDeviceId());
        // Matches a version 4 UUID in lower case without braces: the third group starts with 4 and
        // the fourth with 8, 9, a or b.
        static const QRegularExpression uuid4(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
        QVERIFY2(uuid4.match(id).hasMatch(), qPrintable(id));
        QCOMPARE(f.store->data[QStringLiteral("device_id_v1_kesto")], Json(id.toStdString()));
        QCOMPARE(runSync(f.storage.ensureDeviceId()), id);
        // Two calls, one write: the second call only reads.
        QCOMPARE(f.store->writes, (QStringList{"device_id_v1_kesto"}));

        runSync(f.storage.setAccessToken(QStringLiteral("t")));
        runSync(f.storage.clearSession());
        // Ending the session must not give the device a new id.
        QCOMPARE(runSync(f.storage.ensureDeviceId()), id);
        // The next run reads it back instead of making another.
        AppStorage next(f.store, kestoBrand(), f.clock);
        QCOMPARE(runSync(next.ensureDeviceId()), id);
        // The log also holds the access token write by now, so only the entries for this key are
        // counted.
        QCOMPARE(f.store->writes.count(QStringLiteral("device_id_v1_kesto")), 1);
    }

    // Empty or blank text and values of other kinds count as no id at all, so a new one is made
    // and written over them.
    void unusableStoredDeviceIdIsReplaced_data() {
        QTest::addColumn<Json>("stored");
        QTest::newRow("empty") << Json("");
        QTest::newRow("blank") << Json("   ");
        QTest::newRow("number") << Json(5);
        QTest::newRow("list") << Json{"x"};
    }
    void unusableStoredDeviceIdIsReplaced() {
        QFETCH(Json, stored);
        Fixture f;
        f.store->data[QStringLiteral("device_id_v1_kesto")] = stored;
        const QString id = runSync(f.storage.ensureDeviceId());
        // A UUID has 32 hex digits and 4 hyphens. None of the planted values is that long, so the
        // result cannot be the old one.
        QCOMPARE(id.size(), 36);
        QCOMPARE(f.store->data[QStringLiteral("device_id_v1_kesto")], Json(id.toStdString()));
    }

    void clearSessionRemovesInOrderAndKeepsTheRest() {
        Fixture f;
        auto& s = f.storage;
        runSync(s.ensureDeviceId());
        runSync(s.setAccessToken(QStringLiteral("tok")));
        runSync(s.setTokenExpiresAt(f.clock->now()));
        runSync(s.setUsername(QStringLiteral("kim")));
        runSync(s.setExpiresAt(QStringLiteral("2025-12-31")));
        runSync(s.setSelectedServerId(QStringLiteral("a")));
        runSync(s.setCachedServers({server("a", "x")}));
        runSync(s.setFavoriteServerIds({QStringLiteral("a")}));
        runSync(s.setThemeMode(QStringLiteral("light")));
        runSync(s.setBypassDomains({QStringLiteral("d.kr")}));
        runSync(s.setUpdatePromptedVersion(QStringLiteral("2.0")));
        // Emptied so that the comparison below sees only what clearSession removes.
        f.store->removals.clear();

        runSync(s.clearSession());
        // Six removals in a fixed order, starting with the access token. The user name,
        // favourites, theme, bypass domains, update version and device id are not in the list and
        // are checked below to be still there. A new key tied to the session belongs in this list.
        QCOMPARE(f.store->removals, (QStringList{k("access_token"), k("expires_at"), k("token_expires_at"),
                                                 k("selected_server_id"), k("servers_cache"), k("servers_cached_at")}));
        QVERIFY(!s.accessToken());
        QVERIFY(!s.tokenExpiresAt());
        QVERIFY(!s.expiresAt());
        QVERIFY(!s.selectedServerId());
        QVERIFY(s.cachedServers().isEmpty());
        QCOMPARE(s.username(), std::optional<QString>(QStringLiteral("kim")));
        QCOMPARE(s.favoriteServerIds(), QSet<QString>{"a"});
        QCOMPARE(s.themeMode(), QStringLiteral("light"));
        QCOMPARE(s.bypassDomains(), QStringList{"d.kr"});
        QCOMPARE(s.updatePromptedVersion(), QStringLiteral("2.0"));
        QVERIFY(f.store->data.count(QStringLiteral("device_id_v1_kesto")));
    }

    void splitTunnelRoundTripsAndFallsBack() {
        Fixture f;
        SplitTunnelConfig c;
        c.mode = SplitTunnelMode::exclude;
        c.packages = {QStringLiteral("com.example.bank")};
        c.bypassDomains = {QStringLiteral("naver.com")};
        c.storedSelections.insert(QStringLiteral("exclude"), SplitSelection{c.packages, {}});
        runSync(f.storage.setSplitTunnel(c));
        const Json stored = f.store->data[k("split_tunnel")];
        QVERIFY(stored.is_string());
        // Both sides are compared as parsed JSON, so spacing and member order in the stored text
        // do not matter.
        QCOMPARE(parseJson(stored.get<std::string>()), c.toJson());
        QCOMPARE(f.storage.splitTunnel(), c);

        // Covers broken JSON, valid JSON that is not an object, empty text, and store values that
        // are not text. Each one replaces the good configuration saved above, so getting the
        // default back also shows that no earlier result is reused.
        for (const Json& bad : {Json("{not json"), Json("[1,2]"), Json("\"all\""), Json(""), Json(12), Json{"x"}}) {
            f.store->data[k("split_tunnel")] = bad;
            QCOMPARE(f.storage.splitTunnel(), SplitTunnelConfig{});
        }
        // Wrong kinds inside the object are the settings' own business, but must not throw.
        f.store->data[k("split_tunnel")] = R"({"mode": 5, "packages": "x", "stored_selections": []})";
        QCOMPARE(f.storage.splitTunnel().mode, SplitTunnelMode::all);
    }

    void wrongKindsEverywhereGiveDefaults() {
        Fixture f;
        for (const char* name : {"access_token", "token_expires_at", "username", "expires_at", "server_tab",
                                 "region_filter", "server_sort", "assign_mode", "prx_mode", "connection_mode",
                                 "theme_mode", "update_prompted_at", "update_prompted_version"})
            f.store->data[k(name)] = Json{1, 2};
        // The text "true" is not a boolean and must read as false.
        for (const char* name : {"auto_switch_server", "auto_connect", "split_seeded"}) f.store->data[k(name)] = "true";
        f.store->data[k("bypass_domains")] = Json::parse(R"(["a.kr", 3])");
        f.store->data[k("favorite_servers")] = "a";
        auto& s = f.storage;
        QVERIFY(!s.accessToken() && !s.tokenExpiresAt() && !s.username() && !s.expiresAt());
        QCOMPARE(s.serverTab(), QStringLiteral("all"));
        QCOMPARE(s.prxMode(), QStringLiteral("auto"));
        QCOMPARE(s.themeMode(), QStringLiteral("dark"));
        QVERIFY(!s.autoSwitchServer() && !s.autoConnect() && !s.splitSeeded());
        QVERIFY(s.bypassDomains().isEmpty());
        QVERIFY(s.favoriteServerIds().isEmpty());
        QCOMPARE(s.updatePromptedAt(), QString());
    }

    // A failing store must surface as an exception out of runSync, not as a silent success.
    void storeFailuresReachTheCaller() {
        Fixture f;
        runSync(f.storage.setUsername(QStringLiteral("kim")));
        // The user name has to be saved before this point. The flag stops removals as well as
        // writes, which is why clearSession throws below.
        f.store->failWrites = true;
        QVERIFY_THROWS_EXCEPTION(PreferenceStoreException, runSync(f.storage.setAccessToken(QStringLiteral("t"))));
        QVERIFY_THROWS_EXCEPTION(PreferenceStoreException, runSync(f.storage.setCachedServers({server("a", "x")})));
        QVERIFY_THROWS_EXCEPTION(PreferenceStoreException, runSync(f.storage.clearSession()));
        // With no id stored yet, the call must fail rather than hand out an id that could not be
        // saved.
        QVERIFY_THROWS_EXCEPTION(PreferenceStoreException, runSync(f.storage.ensureDeviceId()));
        // Reading still works, and the failed clearSession left the user name alone.
        QCOMPARE(f.storage.username(), std::optional<QString>(QStringLiteral("kim")));
    }

    // The real store under it: what one run wrote, the next run's open reads.
    void survivesARestartOnTheFileStore() {
        // Declared first so that it is destroyed last: the directory is deleted with this object
        // and has to outlive both storages.
        QTemporaryDir tmp;
        auto clock = std::make_shared<ManualClock>();
        QString id;
        {
            // The inner scope ends the first storage before the second one opens. The second run
            // gets a new opener on the same directory, so what it reads must come from disk.
            auto s = runSync(AppStorage::open(std::make_shared<JsonFilePreferenceStoreOpener>(tmp.path()), clock));
            id = runSync(s->ensureDeviceId());
            runSync(s->setAccessToken(QStringLiteral("tok-1")));
            runSync(s->setTokenExpiresAt(QDateTime(QDate(2025, 3, 2), QTime(9, 0))));
            runSync(s->setCachedServers({server("a", "서울"), server("b", "부산")}));
            runSync(s->setFavoriteServerIds({QStringLiteral("b")}));
            runSync(s->setAutoSwitchServer(true));
            SplitTunnelConfig c;
            c.mode = SplitTunnelMode::allowOnly;
            c.processes = {QStringLiteral("firefox")};
            runSync(s->setSplitTunnel(c));
        }
        auto s = runSync(AppStorage::open(std::make_shared<JsonFilePreferenceStoreOpener>(tmp.path()), clock));
        // A fresh id would be random, so equality shows that the saved one was loaded.
        QCOMPARE(runSync(s->ensureDeviceId()), id);
        QCOMPARE(s->accessToken(), std::optional<QString>(QStringLiteral("tok-1")));
        QCOMPARE(s->tokenExpiresAt(), std::optional<QDateTime>(QDateTime(QDate(2025, 3, 2), QTime(9, 0))));
        QCOMPARE(ids(s->cachedServers()), (QStringList{"a", "b"}));
        QCOMPARE(s->cachedServers()[0].name, QStringLiteral("서울"));
        QCOMPARE(s->favoriteServerIds(), QSet<QString>{"b"});
        QVERIFY(s->autoSwitchServer());
        QCOMPARE(s->splitTunnel().mode, SplitTunnelMode::allowOnly);
        QCOMPARE(s->splitTunnel().processes, QStringList{"firefox"});
        // No brand was passed to open, so this also pins the prefix it settles on by itself.
        QCOMPARE(s->key(QStringLiteral("x")), QStringLiteral("tovar.kesto.x"));
    }
};

// The moc include below has to stay after the class, because Q_OBJECT is used in a .cpp file and
// the generated code needs the full class definition.
TOVAR_TEST(AppStorageTest)
#include "app_storage_test.moc"
