/*
 * Pins down the rules that turn a server catalogue into what a user sees and what is chosen
 * automatically. Small hand-made rows go through name parsing, country detection, search, tab and
 * region filters, then through the notion of one physical machine that twin search, dedupe and
 * automatic choice build on. Most checks compare ids in order, so position matters as much as
 * membership. The automatic choice takes its draw as a callable, which lets the tests see the pool
 * size and fix the outcome.
 */
#include "domain/servers/server_options.h"
#include "support/test_registry.h"

using namespace tovar;

namespace {
// Sets just the fields these tests vary and leaves the rest of VpnServer at its defaults. A
// missing latency means not measured, which is kept apart from a latency of 0 so that both can be
// tested.
VpnServer row(QString id, ServerProtocol p, QString region = {}, QString name = {}, qint64 users = 0,
              std::optional<qint64> latency = std::nullopt, bool custom = false) {
    VpnServer s;
    s.id = std::move(id);
    s.protocol = p;
    s.region = std::move(region);
    s.name = std::move(name);
    s.activeCount = users;
    s.latencyMs = latency;
    s.isCustom = custom;
    return s;
}
constexpr auto V = ServerProtocol::vless;
constexpr auto H = ServerProtocol::hysteria2;
constexpr auto I = ServerProtocol::ikev2;
constexpr auto O = ServerProtocol::openvpn;
constexpr auto U = ServerProtocol::unknown;

QStringList ids(const QList<VpnServer>& rows) {
    QStringList out;
    for (const auto& r : rows) out << r.id;
    return out;
}
}  // namespace

// Needed for VpnServer to be used as a test data column, as physicalKeys_data() does. The macro
// has to stand outside any namespace.
Q_DECLARE_METATYPE(tovar::VpnServer)

class ServerOptionsTest : public test::TestCase {
    Q_OBJECT
private slots:
    // Matching is case-sensitive, and unknown or empty text gives a fallback instead of an error.
    // The fallback differs by type: "WIDE" gives the tab all, "usersdesc" the basic sort, "Tcp"
    // the mode auto, and "Auto" the assign mode fixed.
    void enumerationsParseByExactName() {
        QCOMPARE(parseServerTab(QStringLiteral("wide")), ServerTab::wide);
        QCOMPARE(parseServerTab(QStringLiteral("WIDE")), ServerTab::all);
        QCOMPARE(parseRegionFilter(QStringLiteral("hongkong")), RegionFilter::hongkong);
        QCOMPARE(parseRegionFilter(QString()), RegionFilter::all);
        QCOMPARE(parseServerSort(QStringLiteral("usersDesc")), ServerSort::usersDesc);
        QCOMPARE(parseServerSort(QStringLiteral("usersdesc")), ServerSort::basic);
        QCOMPARE(parsePrxMode(QStringLiteral("tcp")), PrxMode::tcp);
        QCOMPARE(parsePrxMode(QStringLiteral("Tcp")), PrxMode::auto_);
        QCOMPARE(parseServerAssignMode(QStringLiteral("auto")), ServerAssignMode::auto_);
        QCOMPARE(parseServerAssignMode(QStringLiteral("Auto")), ServerAssignMode::fixed);
        QCOMPARE(parseServerAssignMode(QString()), ServerAssignMode::fixed);
        // auto is a C++ keyword, so the enumerator carries an underscore that must not reach the
        // text form.
        QCOMPARE(name(PrxMode::auto_), QStringLiteral("auto"));
        QCOMPARE(name(ServerAssignMode::auto_), QStringLiteral("auto"));
        QCOMPARE(chipLabel(RegionFilter::hongkong), QStringLiteral("지역:홍콩"));
        QCOMPARE(chipLabel(ServerSort::usersAsc), QStringLiteral("정렬:접속자 적은 순"));
        QCOMPARE(description(PrxMode::tcp), QStringLiteral("TCP (VLESS) 우선 · 느리지만 대부분의 망에서 연결됩니다"));
    }

    // The order of evidence is a known code in the region after trimming and upper-casing, then a
    // place name in the server name, then an unknown two-letter region as it stands, and last XX.
    // So ZZ with "Server" stays ZZ, but ZZ with "도쿄 1" becomes JP.
    void countryCodes_data() {
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("code");
        QTest::newRow("known code") << "sg" << "anything" << "SG";
        QTest::newRow("spaced code") << " hk " << "x" << "HK";
        QTest::newRow("region in words, name decides") << "Singapore" << "싱가포르 2" << "SG";
        QTest::newRow("empty region, Seoul") << "" << "서울 3" << "KR";
        QTest::newRow("unknown two letters") << "ZZ" << "Server" << "ZZ";
        QTest::newRow("unknown two letters lose to a place name") << "ZZ" << "도쿄 1" << "JP";
        QTest::newRow("nothing known") << "" << "Edge 1" << "XX";
        // 인도네시아 begins with 인도, so a plain search for the shorter word would answer IN here.
        QTest::newRow("Indonesia is not India") << "" << "인도네시아 자카르타" << "ID";
        QTest::newRow("India") << "" << "인도 뭄바이" << "IN";
        QTest::newRow("UK stays UK") << "uk" << "" << "UK";
        // The region is read as a code and not searched for place names, so 서울시 gives nothing
        // although 서울 in a name gives KR.
        QTest::newRow("place name only in the region does not count") << "서울시" << "Edge" << "XX";
    }
    void countryCodes() {
        QFETCH(QString, region);
        QFETCH(QString, name);
        QFETCH(QString, code);
        QCOMPARE(countryCodeOf(row("1", V, region, name)), code);
    }

    // An unlisted code such as ZZ and the fallback XX both land in other, so a server of unknown
    // country can still be reached through a region filter.
    void regionFilterOtherTakesUnknownCodes() {
        const VpnServer zz = row("1", V, "ZZ", "Server");
        const VpnServer xx = row("2", V, "", "Edge");
        const VpnServer sg = row("3", V, "SG", "x");
        QVERIFY(matches(RegionFilter::other, zz));
        QVERIFY(matches(RegionFilter::other, xx));
        QVERIFY(!matches(RegionFilter::other, sg));
        QVERIFY(matches(RegionFilter::singapore, sg));
        QVERIFY(!matches(RegionFilter::korea, sg));
        QVERIFY(matches(RegionFilter::all, zz));
    }

    // Japan and the US have filters of their own; "기타" is what no filter names.
    void japanAndTheUsAreNotOther_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("filter");
        QTest::newRow("도쿄") << "도쿄 01" << "japan";
        QTest::newRow("로스앤젤레스") << "로스앤젤레스 02" << "usa";
        QTest::newRow("타이페이") << "타이페이 01" << "other";
    }
    void japanAndTheUsAreNotOther() {
        QFETCH(QString, server);
        QFETCH(QString, filter);
        const VpnServer r = row("1", V, {}, server);
        const RegionFilter f = parseRegionFilter(filter);
        QCOMPARE(name(f), filter);
        QVERIFY(matches(f, r));
        // Tests both directions at once: other must match the Taipei row and must refuse the two
        // rows that have a filter of their own.
        QCOMPARE(matches(RegionFilter::other, r), f == RegionFilter::other);
        QCOMPARE(label(RegionFilter::japan), QStringLiteral("일본"));
        QCOMPARE(label(RegionFilter::usa), QStringLiteral("미국"));
    }

    // The search: every word somewhere in name, region, country or protocol, Korean or Latin, any case.
    void search_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("found");
        // A query of blanks holds no words, so nothing is left to fail and every row matches.
        QTest::newRow("empty") << "  " << QStringList{"tokyo-prx", "seoul-wide", "la-ikev2"};
        QTest::newRow("Korean name") << "도쿄" << QStringList{"tokyo-prx"};
        QTest::newRow("Korean country") << "일본" << QStringList{"tokyo-prx"};
        QTest::newRow("Latin country, any case") << "JaPaN" << QStringList{"tokyo-prx"};
        QTest::newRow("Latin city") << "seoul" << QStringList{"seoul-wide"};
        QTest::newRow("country name") << "america" << QStringList{"la-ikev2"};
        QTest::newRow("product") << "wide" << QStringList{"seoul-wide"};
        QTest::newRow("protocol") << "vless" << QStringList{"tokyo-prx"};
        // Each word has a row that matches it, 한국 the Seoul one and ikev2 the Los Angeles one, but
        // no single row has both.
        QTest::newRow("two words, both needed") << "한국 ikev2" << QStringList{};
        QTest::newRow("two words") << "미국 ikev2" << QStringList{"la-ikev2"};
        // Full-width letters are separate code points, so lower-casing alone would not make them
        // equal to "wide".
        QTest::newRow("full-width Latin") << "ＷＩＤＥ" << QStringList{"seoul-wide"};
        QTest::newRow("no match") << "파리" << QStringList{};
    }
    void search() {
        QFETCH(QString, query);
        QFETCH(QStringList, found);
        // Two rows have an empty region, so a hit on 일본 or 미국 depends on the country derived from
        // the city in the name.
        const QList<VpnServer> rows{row("tokyo-prx", V, {}, "도쿄 01"), row("seoul-wide", O, "KR", "서울 WIDE"),
                                    row("la-ikev2", I, {}, "로스앤젤레스 IKEv2")};
        QStringList got;
        for (const auto& r : rows)
            if (matchesSearch(r, query)) got << r.id;
        QCOMPARE(got, found);
    }

    void tabs() {
        // A row of unknown protocol shows up under all and under no product tab, so it is not lost
        // from the full list.
        const VpnServer u = row("u", U);
        QVERIFY(matches(ServerTab::all, u));
        for (auto t : {ServerTab::prx, ServerTab::ikev2, ServerTab::wide}) QVERIFY(!matches(t, u));
        QVERIFY(matches(ServerTab::prx, row("h", H)) && matches(ServerTab::prx, row("v", V)));
        QVERIFY(matches(ServerTab::ikev2, row("i", I)) && !matches(ServerTab::ikev2, row("o", O)));
        QVERIFY(matches(ServerTab::wide, row("o", O)));
    }

    // An IKEv2 row is identified by its id alone. A PRX row uses its country code and trimmed
    // name, so that its VLESS and Hysteria2 rows can meet on one key. With a blank name the digits
    // ending the id step in, "hy-07" giving #07, and without such digits the id is used unchanged,
    // spaces included.
    void physicalKeys_data() {
        QTest::addColumn<VpnServer>("server");
        QTest::addColumn<QString>("key");
        QTest::newRow("ikev2 row") << row("17", I, "KR", "a") << "ikev2:17";
        QTest::newRow("prx by name") << row("5", V, " sg ", " 싱가포르 1 ") << "prx:SG|싱가포르 1";
        QTest::newRow("prx by digits") << row("hy-07", H, "SG", " ") << "prx:SG|#07";
        QTest::newRow("prx by id") << row(" abc ", V, "sg", "") << "prx:SG| abc ";
    }
    void physicalKeys() {
        QFETCH(VpnServer, server);
        QFETCH(QString, key);
        QCOMPARE(physicalServerKey(server), key);
    }

    // The custom row agrees with the fetched one in country and name, so the flag alone keeps them
    // apart. The fetched Hysteria2 row with the region in lower case does count as the same
    // machine.
    void customAndFetchedAreNeverTwins() {
        const VpnServer fetched = row("1", V, "SG", "싱가포르 1");
        const VpnServer custom = row("2", H, "SG", "싱가포르 1", 0, std::nullopt, true);
        QVERIFY(!samePhysicalServer(fetched, custom));
        QVERIFY(samePhysicalServer(fetched, row("3", H, "sg", "싱가포르 1")));
        QVERIFY(!samePhysicalServer(fetched, std::optional<VpnServer>()));
        QVERIFY(!prxTwin({custom}, fetched, H));
        QVERIFY(protocolsShareProduct(V, H) && protocolsShareProduct(I, I) && !protocolsShareProduct(V, I));
    }

    void twinSearchPrefersNameThenKeyThenDigits() {
        const VpnServer me = row("v-12", V, "SG", "싱가포르 12");
        const QList<VpnServer> catalogue{
            me,
            row("h-99", H, "HK", "x", 0),            // digits differ, no match
            row("h-12", H, "JP", "other"),           // digit match only
            row("h-50", H, "sg", "싱가포르 12 "),    // same key and name after trimming
            row("v-13", V, "SG", "싱가포르 12"),     // wrong protocol
        };
        // h-12 stands earlier in the list and shares the digits 12, yet h-50 wins because its
        // country and trimmed name agree. Stopping at the first match of any kind would return
        // h-12.
        QCOMPARE(prxTwin(catalogue, me, H)->id, QStringLiteral("h-50"));
        // The first three rows leave out h-50, so the match on digits is all that remains. It
        // ignores that the row is in another country.
        QCOMPARE(prxTwin(catalogue.mid(0, 3), me, H)->id, QStringLiteral("h-12"));
        QVERIFY(!prxTwin(catalogue, row("i", I), H));
        QVERIFY(!prxTwin({me}, me, V));  // the row itself is not its twin
        // The number is text, so its leading zeros survive. It must end the trimmed string, which
        // is why "42a" has none.
        QCOMPARE(prxNumber(QStringLiteral(" srv-0042 ")), QStringLiteral("0042"));
        QCOMPARE(prxNumber(QStringLiteral("42a")), QString());
    }

    // The survivor takes the place of the machine's first row: under tcp v1 moves up to where h1
    // stood, ahead of i1. Mode auto prefers Hysteria2, as udp does. Both IKEv2 rows stay despite
    // equal region and name, because their keys come from their ids.
    void dedupeKeepsThePreferredProtocolInPlace_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("tcp") << int(PrxMode::tcp) << QStringList{"v1", "i1", "i2"};
        QTest::newRow("udp") << int(PrxMode::udp) << QStringList{"h1", "i1", "i2"};
        QTest::newRow("auto") << int(PrxMode::auto_) << QStringList{"h1", "i1", "i2"};
    }
    void dedupeKeepsThePreferredProtocolInPlace() {
        QFETCH(int, mode);
        QFETCH(QStringList, expected);
        const QList<VpnServer> rows{row("h1", H, "SG", "싱가포르 1"), row("i1", I, "SG", "싱가포르 1"),
                                    row("v1", V, "SG", "싱가포르 1"), row("i2", I, "SG", "싱가포르 1")};
        QCOMPARE(ids(dedupePrxServers(rows, PrxMode(mode))), expected);
    }

    void visibleServersFiltersThenSorts_data() {
        QTest::addColumn<int>("sort");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("basic keeps catalogue order") << int(ServerSort::basic) << QStringList{"a", "b", "c", "d", "e"};
        // c at 50 ms and a at 300 ms come first, since any measurement beats none. The others
        // follow from the least loaded, with 1, 10 and 40 users; d is among them because its 0
        // counts as unmeasured.
        QTest::newRow("fastest: measured first, then health") << int(ServerSort::fastest)
                                                              << QStringList{"c", "a", "e", "d", "b"};
        // a and e both have 1 user, and e comes first here as well as in the descending order.
        // Reversing the ascending list would therefore give the wrong result for ties.
        QTest::newRow("users ascending") << int(ServerSort::usersAsc) << QStringList{"e", "a", "d", "c", "b"};
        QTest::newRow("users descending") << int(ServerSort::usersDesc) << QStringList{"b", "c", "d", "e", "a"};
        QTest::newRow("name") << int(ServerSort::nameAsc) << QStringList{"e", "d", "c", "a", "b"};
    }
    void visibleServersFiltersThenSorts() {
        QFETCH(int, sort);
        QFETCH(QStringList, expected);
        const QList<VpnServer> catalogue{
            row("a", V, "SG", "싱가포르 2", 1, 300),   // measured but slow
            row("b", V, "SG", "싱가포르 3", 40),       // unmeasured, fair
            row("c", V, "SG", "Beta", 20, 50),         // fastest
            row("d", V, "SG", "Alpha", 10, 0),         // a zero latency is no measurement
            row("e", V, "SG", "Aaron", 1),             // unmeasured, comfortable
        };
        QCOMPARE(ids(visibleServers({}, false, PrxMode::auto_, RegionFilter::all, catalogue, ServerSort(sort),
                                    ServerTab::all)),
                 expected);
    }

    void visibleServersAppliesTabRegionTwinsAndFavourites() {
        const QList<VpnServer> catalogue{row("h1", H, "SG", "싱가포르 1"), row("v1", V, "SG", "싱가포르 1"),
                                         row("i1", I, "SG", "x"), row("k1", V, "KR", "서울 1"),
                                         row("o1", O, "SG", "y")};
        // Only h1 and v1 pass both the tab and the region, and the tcp mode then keeps v1 of the
        // pair.
        QCOMPARE(ids(visibleServers({}, false, PrxMode::tcp, RegionFilter::singapore, catalogue, ServerSort::basic,
                                    ServerTab::prx)),
                 QStringList{"v1"});
        QCOMPARE(ids(visibleServers({"h1", "o1"}, true, PrxMode::tcp, RegionFilter::all, catalogue, ServerSort::basic,
                                    ServerTab::all)),
                 QStringList{"o1"});  // the favourite's twin won the dedupe, and twins are not consulted
        QCOMPARE(ids(visibleServers({}, false, PrxMode::udp, RegionFilter::all, catalogue, ServerSort::basic,
                                    ServerTab::wide)),
                 QStringList{"o1"});
    }

    void autoPickEdgeCases() {
        // An empty catalogue gives no server, so callers have to check the result before using it.
        QVERIFY(!autoPickServer({}));
        // Rows of unknown protocol are still eligible when there is nothing else.
        QCOMPARE(autoPickServer({row("u1", U), row("u2", U)})->id, QStringLiteral("u1"));
        // Only one machine as healthy as the best and within 15 users: always the best.
        const QList<VpnServer> lonely{row("a", I, "", "a", 10), row("b", I, "", "b", 30), row("c", I, "", "c", 50)};
        for (int i = 0; i < 20; ++i) QCOMPARE(autoPickServer(lonely)->id, QStringLiteral("a"));
        // PRX rows win over others even when less healthy.
        QCOMPARE(autoPickServer({row("i", I, "", "i", 0), row("p", V, "", "p", 40)})->id, QStringLiteral("p"));
    }

    void autoPickPoolsUpToFiveMachines() {
        QList<VpnServer> rows;
        // Twelve rows, seven machines (h/v twins share a key), all comfortable.
        for (int i = 0; i < 6; ++i) {
            // Twins carry the same user count, so m0 to m5 have 0 to 5 users and all lie within 15
            // of the best. Six machines qualify, one more than the pool takes.
            rows << row(QStringLiteral("v%1").arg(i), V, "SG", QStringLiteral("m%1").arg(i), i);
            rows << row(QStringLiteral("h%1").arg(i), H, "SG", QStringLiteral("m%1").arg(i), i);
        }
        rows << row("far", V, "SG", "far", 16 + 0);  // over 15 users above the best (0)
        QList<qsizetype> sizes;
        // Stands in for the random draw: it gets the pool size, records it and returns the index
        // to take, here the last one.
        auto spy = [&sizes](qsizetype n) {
            sizes << n;
            return n - 1;
        };
        const auto last = autoPickServer(rows, std::nullopt, spy);
        // One entry proves a single draw, and the value 5 proves that machines were counted and
        // not their twelve or so rows.
        QCOMPARE(sizes, QList<qsizetype>{5});
        // Sorted by users: m0..m4 (one row each), so the last pool row is m4's first row.
        QCOMPARE(last->name, QStringLiteral("m4"));

        // Excluding a machine draws from the others; excluding all of them still picks.
        sizes.clear();
        auto first = [&sizes](qsizetype n) {
            sizes << n;
            return qsizetype(0);
        };
        const QString m0 = physicalServerKey(rows[0]);
        QCOMPARE(autoPickServer(rows, m0, first)->name, QStringLiteral("m1"));
        // The size is 4 and not 5, so the pool is cut to five machines first and the excluded one
        // is removed afterwards. m5 does not move up to fill the gap.
        QCOMPARE(sizes, QList<qsizetype>{4});
        const QList<VpnServer> two{row("x1", V, "SG", "x", 0), row("y1", V, "SG", "y", 0)};
        // A key that matches no machine removes nothing, and the first row is drawn as usual.
        QCOMPARE(autoPickServer(two, QStringLiteral("prx:SG|nope"), first)->id, QStringLiteral("x1"));
        const QList<VpnServer> twins{row("x1", V, "SG", "x", 0), row("x2", H, "SG", "x", 0), row("z", V, "SG", "z", 3)};
        // The excluded key covers x1 and x2 alike, so its twin cannot bring the same machine back,
        // and z is left.
        QVERIFY(autoPickServer(twins, physicalServerKey(twins[0]), first)->id == QStringLiteral("z"));
    }

    void autoPickSpreadsOverThePool() {
        QList<VpnServer> rows;
        for (int i = 0; i < 5; ++i) rows << row(QString::number(i), V, "SG", QStringLiteral("m%1").arg(i), 0);
        QSet<QString> seen;
        // Uses the built-in draw. With five equal machines a uniform draw misses a given one with
        // chance 0.8 per round, so 400 rounds make a false failure practically impossible, and the
        // loop stops once all five were seen.
        for (int i = 0; i < 400 && seen.size() < 5; ++i) seen << autoPickServer(rows)->id;
        QCOMPARE(seen.size(), 5);
    }

    void mergeSortsBySortThenName() {
        VpnServer a = row("a", V, "", "b"), b = row("b", V, "", "a"), c = row("c", V, "", "a", 0, std::nullopt, true);
        a.sort = 1;
        b.sort = 2;
        c.sort = 1;
        // c and a share sort 1, so the names "a" and "b" decide between them. b has the name "a"
        // too but sort 2, which puts it last.
        QCOMPARE(ids(mergeServerRows({c}, {a, b})), (QStringList{"c", "a", "b"}));
        VpnServer dup = a;
        dup.isCustom = true;
        QCOMPARE(mergeServerRows({dup}, {a}).size(), 2);  // same id, not merged
    }
};

TOVAR_TEST(ServerOptionsTest)
#include "server_options_test.moc"
