/*
 * Checks how a split-tunnel selection is read from JSON, written back, copied and described in a
 * Korean summary line. The reading cases pass through fromJson and toJson and compare the dumped
 * text, so key order and the presence of empty lists count as much as the values. The summary
 * cases build a config by hand and measure it against the seed package list, whose size and order
 * another case pins. That list is only read, so the cases can run in any order.
 */
#include "build_settings.h"
#include "core/async.h"
#include "domain/split_tunnel/app_catalog.h"
#include "domain/split_tunnel/split_tunnel_config.h"
#include "support/test_registry.h"

using namespace tovar;

class SplitTunnelConfigTest : public test::TestCase {
    Q_OBJECT
private slots:
    void defaultIsAllWithNothingSelected() {
        const SplitTunnelConfig c;
        QCOMPARE(c.mode, SplitTunnelMode::all);
        QCOMPARE(dumpJson(c.toJson()),
                 std::string(R"({"mode":"all","packages":[],"processes":[],"bypass_domains":[],"selections":{}})"));
        // An empty object, an array and a null give the same defaults, so a record of the wrong
        // shape is not an error for the reader.
        QCOMPARE(SplitTunnelConfig::fromJson(Json::parse("{}")), c);
        QCOMPARE(SplitTunnelConfig::fromJson(Json::array()), c);
        QCOMPARE(SplitTunnelConfig::fromJson(Json()), c);
    }

    void readsStoredRecords_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");
        // The record has no selections key, so its lists are copied under the name of its mode:
        // com.a, com.b and Safari end up both at the top level and in selections.exclude.
        QTest::newRow("old exclude record keeps its selection")
            << R"({"mode":"exclude","packages":["com.a","com.b"],"processes":["Safari"]})"
            << R"({"mode":"exclude","packages":["com.a","com.b"],"processes":["Safari"],"bypass_domains":[],)"
               R"("selections":{"exclude":{"packages":["com.a","com.b"],"processes":["Safari"]}}})";
        // Mode all has no selection of its own: com.a stays in packages, but no entry is made from
        // it.
        QTest::newRow("old all record gets no selection")
            << R"({"mode":"all","packages":["com.a"]})"
            << R"({"mode":"all","packages":["com.a"],"processes":[],"bypass_domains":[],"selections":{}})";
        // An unknown name falls back to all while the packages beside it are still read. The mode
        // is then all, so selections stays empty too.
        QTest::newRow("mode name is case-sensitive")
            << R"({"mode":"Exclude","packages":["com.a"]})"
            << R"({"mode":"all","packages":["com.a"],"processes":[],"bypass_domains":[],"selections":{}})";
        // With a selections object present, nothing is derived from the current lists: the mode is
        // allowOnly with x, yet no allowOnly entry appears. Entries that are not objects, here an
        // array and a null, are dropped, and the processes list missing from exclude is filled in
        // as empty.
        QTest::newRow("stored selections win over the current lists")
            << R"({"mode":"allowOnly","packages":["x"],"selections":{"exclude":{"packages":["y"]},"bad":[1],"n":null}})"
            << R"({"mode":"allowOnly","packages":["x"],"processes":[],"bypass_domains":[],)"
               R"("selections":{"exclude":{"packages":["y"],"processes":[]}}})";
        // Eight packages go in and six come out: 3, true and 1.5 turn into text, and the repeated
        // a stays. A bypass_domains that is a string instead of a list reads as empty.
        QTest::newRow("list elements become text, null and empty dropped, no trimming")
            << R"({"mode":"all","packages":["a",null,"",3,true,"a"," b ",1.5],"bypass_domains":"x.com"})"
            << R"({"mode":"all","packages":["a","3","true","a"," b ","1.5"],"processes":[],"bypass_domains":[],"selections":{}})";
        QTest::newRow("mode of another type")
            << R"({"mode":2,"bypass_domains":["qq.com"]})"
            << R"({"mode":"all","packages":[],"processes":[],"bypass_domains":["qq.com"],"selections":{}})";
    }
    void readsStoredRecords() {
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        const Json in = parseJson(stored);
        // Malformed text comes back as a discarded value, so a typo in a row fails here and not as
        // a puzzling difference in the comparison below.
        QVERIFY(!in.is_discarded());
        QCOMPARE(QString::fromStdString(dumpJson(SplitTunnelConfig::fromJson(in).toJson())), expected);
    }

    void roundTripsThroughItsJson() {
        SplitTunnelConfig c;
        c.mode = SplitTunnelMode::allowOnly;
        c.packages = {QStringLiteral("com.x")};
        // The two names differ only in case and both must return, so neither case folding nor
        // removal of near-duplicates is allowed.
        c.processes = {QStringLiteral("Chrome"), QStringLiteral("chrome")};
        c.bypassDomains = {QStringLiteral("naver.com")};
        // This entry has no processes although the current list has two, so the round trip also
        // fails if stored selections are rebuilt from the current lists.
        c.storedSelections.insert(QStringLiteral("allowOnly"), {{QStringLiteral("com.x")}, {}});
        c.storedSelections.insert(QStringLiteral("exclude"), {{QStringLiteral("com.y")}, {QStringLiteral("QQ")}});
        const Json reparsed = parseJson(dumpJson(c.toJson()));
        QCOMPARE(SplitTunnelConfig::fromJson(reparsed), c);
    }

    void copyWithReplacesOnlyWhatIsGiven() {
        SplitTunnelConfig c;
        c.packages = {QStringLiteral("a")};
        c.bypassDomains = {QStringLiteral("d.com")};
        const SplitTunnelConfig d = c.copyWith({.mode = SplitTunnelMode::exclude, .processes = QStringList{}});
        QCOMPARE(d.mode, SplitTunnelMode::exclude);
        QCOMPARE(d.packages, c.packages);
        QCOMPARE(d.bypassDomains, c.bypassDomains);
        // An empty list that is given counts as a replacement, unlike a field left out: packages
        // goes from one entry to none, while mode keeps exclude from the copy before.
        const SplitTunnelConfig e = d.copyWith({.packages = QStringList{}});
        QVERIFY(e.packages.isEmpty());
        QCOMPARE(e.mode, SplitTunnelMode::exclude);
    }

    void seedListEndsWithTheBankSettingInPlace() {
        const QStringList& seeds = kestoPassSeedPackages();
        QCOMPARE(seeds.size(), 40);
        QCOMPARE(seeds.first(), QStringLiteral("com.tencent.mm"));
        QCOMPARE(seeds.at(35), QStringLiteral("com.icbc"));
        // The bank package comes from the build settings and holds index 36, right after com.icbc,
        // with three more seeds behind it at 37 to 39.
        QCOMPARE(seeds.at(36), QString::fromUtf8(settings::kSeedBankPackage));
        QCOMPARE(seeds.last(), QStringLiteral("com.dragon.read"));
        // A set drops repeats, so equal sizes prove that no package is listed twice, the
        // configured one included.
        QCOMPARE(QSet<QString>(seeds.begin(), seeds.end()).size(), seeds.size());
    }

    void summaries_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("packages");
        QTest::addColumn<QStringList>("processes");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<QString>("expected");
        const QStringList seeds = kestoPassSeedPackages();
        const auto all = int(SplitTunnelMode::all), allow = int(SplitTunnelMode::allowOnly),
                   excl = int(SplitTunnelMode::exclude);
        QTest::newRow("all") << all << QStringList{"a"} << QStringList{} << false << "전체 트래픽이 VPN을 통과합니다";
        QTest::newRow("exclude, nothing") << excl << QStringList{} << QStringList{} << false
                                          << "선택 앱 VPN 제외 · 선택 없음";
        QTest::newRow("allow, nothing") << allow << QStringList{} << QStringList{} << false << "선택 앱만 VPN · 선택 없음";
        QTest::newRow("exclude, the seeds") << excl << seeds << QStringList{} << false
                                            << "선택 앱 VPN 제외 · 중국 앱 40개 직접 접속";
        // Extra apps keep the seed wording as long as all seeds are present. It counts packages
        // only: 40 seeds and x make 41, and the process p is left out.
        QTest::newRow("exclude, seeds and more") << excl << (seeds + QStringList{"x"}) << QStringList{"p"} << false
                                                 << "선택 앱 VPN 제외 · 중국 앱 41개 직접 접속";
        // One missing seed switches to the plain wording, which counts processes as well: 39
        // packages and p make 40.
        QTest::newRow("exclude, a seed missing") << excl << seeds.mid(1) << QStringList{"p"} << false
                                                 << "VPN 제외 앱 40개 · 직접 연결";
        QTest::newRow("allow, apps and processes") << allow << QStringList{"a", "b"} << QStringList{"c"} << false
                                                   << "선택 앱만 VPN · 3개 앱";
        // The flag only puts the reconnect notice in front; the rest is the usual text for one
        // app.
        QTest::newRow("changed while connected") << allow << QStringList{"a"} << QStringList{} << true
                                                 << "재연결 필요 · 선택 앱만 VPN · 1개 앱";
    }
    void summaries() {
        QFETCH(int, mode);
        QFETCH(QStringList, packages);
        QFETCH(QStringList, processes);
        QFETCH(bool, changed);
        QFETCH(QString, expected);
        SplitTunnelConfig c;
        c.mode = SplitTunnelMode(mode);
        c.packages = packages;
        c.processes = processes;
        QCOMPARE(kestoPassSummary(c, changed), expected);
    }

    void modeNamesAndLabels() {
        // A name that did not parse back to its own mode would make a saved choice come back as
        // another one.
        for (auto m : {SplitTunnelMode::all, SplitTunnelMode::allowOnly, SplitTunnelMode::exclude})
            QCOMPARE(parseSplitTunnelMode(name(m)), m);
        QCOMPARE(label(SplitTunnelMode::all), QStringLiteral("전체 사용"));
        QCOMPARE(label(SplitTunnelMode::allowOnly), QStringLiteral("선택 앱만 VPN"));
        QCOMPARE(label(SplitTunnelMode::exclude), QStringLiteral("선택 앱 VPN 제외"));
    }

    void appCatalogueListsNothingHere() {
        IosAppCatalog catalogue;
        QVERIFY(runSync(catalogue.list()).isEmpty());
    }
};

TOVAR_TEST(SplitTunnelConfigTest)
#include "split_tunnel_config_test.moc"
