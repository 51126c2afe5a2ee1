#include "gated_app_catalog.h"
#include "state_rig.h"
#include "support/test_registry.h"

using namespace tovar;
using namespace tovar::test;
using namespace std::chrono_literals;

class AppStateSplitScreenTest : public TestCase {
    Q_OBJECT
private slots:
    void domainPillFollowsTheBypassList_data() {
        QTest::addColumn<QStringList>("domains");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("tone");
        QTest::newRow("none") << QStringList{} << "도메인 제외 없음" << "globe" << "textMuted";
        QTest::newRow("one") << QStringList{"naver.com"} << "도메인 제외 1개" << "globeOff" << "accent";
        QStringList twelve;
        for (int i = 0; i < 12; ++i) twelve << QStringLiteral("d%1.example").arg(i);
        QTest::newRow("twelve") << twelve << "도메인 제외 12개" << "globeOff" << "accent";
    }
    void domainPillFollowsTheBypassList() {
        QFETCH(QStringList, domains);
        QFETCH(QString, label);
        QFETCH(QString, icon);
        QFETCH(QString, tone);
        QCOMPARE(AppState::kestoPassDomainLabelFor(domains), label);
        QCOMPARE(AppState::kestoPassDomainIconFor(domains), icon);
        QCOMPARE(AppState::kestoPassDomainToneFor(domains), tone);
    }

    // The seeding leaves mode `exclude`, but nothing here can hold an app back.
    void modeShownIsAllWhateverIsStored() {
        StateRig rig;
        rig.build();
        QVERIFY(rig.boot());
        QCOMPARE(rig.state->splitTunnel().mode, SplitTunnelMode::exclude);
        QCOMPARE(rig.state->property("kestoPassModeLabel").toString(), QStringLiteral("전체 사용"));
        QCOMPARE(rig.state->property("kestoPassDomainLabel").toString(), QStringLiteral("도메인 제외 없음"));
    }

    void bypassMergeReachesThePill() {
        StateRig rig;
        QVERIFY2(rig.startService(), qPrintable(rig.error()));
        rig.prefs->data[QStringLiteral("tovar.kesto.bypass_domains")] = Json::array({"local.example", "kakao.com"});
        rig.build();
        QVERIFY(rig.boot());
        QCOMPARE(rig.state->kestoPassDomainLabel(), QStringLiteral("도메인 제외 2개"));
        QVERIFY(!rig.signIn());
        // The service adds naver.com, daum.net, coupang.com and baemin.com.
        QTRY_COMPARE(rig.state->kestoPassDomainLabel(), QStringLiteral("도메인 제외 6개"));
    }

    void appsLoadOnlyWhileEmptyAndNeverTwiceAtOnce_data() {
        QTest::addColumn<bool>("found");
        QTest::addColumn<int>("asksAfterAnotherOpen");
        QTest::newRow("list found: not asked again") << true << 1;
        QTest::newRow("list empty: asked again") << false << 2;
    }
    void appsLoadOnlyWhileEmptyAndNeverTwiceAtOnce() {
        QFETCH(bool, found);
        QFETCH(int, asksAfterAnotherOpen);
        StateRig rig;
        auto catalog = std::make_shared<GatedAppCatalog>(rig.clock);
        if (found) catalog->apps = {SplitTunnelApp{QStringLiteral("com.a"), QStringLiteral("A")}};
        rig.appCatalog = catalog;
        rig.build();
        QVERIFY(rig.boot());

        rig.state->loadAppsIfEmptyAsync();
        QVERIFY(rig.state->loadingApps());
        rig.state->loadAppsIfEmptyAsync();
        QCOMPARE(catalog->asks, 1);

        rig.clock->advance(1s);
        QTRY_VERIFY(!rig.state->loadingApps());
        QCOMPARE(rig.state->installedAppCount(), found ? 1 : 0);

        rig.state->loadAppsIfEmptyAsync();
        QCOMPARE(catalog->asks, asksAfterAnotherOpen);
        rig.clock->advance(1s);
        QTRY_VERIFY(!rig.state->loadingApps());
    }

    void failingCatalogueLeavesNoAppsAndSaysSo() {
        StateRig rig;
        auto catalog = std::make_shared<GatedAppCatalog>(rig.clock);
        catalog->apps = {SplitTunnelApp{QStringLiteral("com.a"), QStringLiteral("A")}};
        catalog->fails = true;
        rig.appCatalog = catalog;
        rig.build();
        QVERIFY(rig.boot());
        rig.state->loadAppsIfEmptyAsync();
        rig.clock->advance(1s);
        QTRY_VERIFY(!rig.state->loadingApps());
        QCOMPARE(rig.state->installedAppCount(), 0);
        QCOMPARE(rig.state->noticeText(), QStringLiteral("앱 목록을 불러오지 못했습니다."));
    }
};

TOVAR_TEST(AppStateSplitScreenTest)
#include "app_state_split_screen_test.moc"
