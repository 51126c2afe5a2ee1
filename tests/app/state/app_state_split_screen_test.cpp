/*
 * Checks what the split tunnel screen shows: the app list with its checks, search and modes, the
 * loading states, and the label that counts bypassed domains. A GatedAppCatalog goes into the rig
 * before build(), and its answer arrives once the manual clock has moved, so the tests can look at
 * the state before and after loading. The screen works with app ids while the selection stores
 * process names, and several checks rest on that difference. One test signs in to the demo service
 * to see its domains join the local ones.
 */
#include "gated_app_catalog.h"
#include "state_rig.h"
#include "support/test_registry.h"

using namespace tovar;
using namespace tovar::test;
using namespace std::chrono_literals;

namespace {

// The ids differ from the process names, so a test can tell which of the two was stored. The third
// app has two processes, which makes a count of apps differ from a count of processes.
QList<SplitTunnelApp> desktopApps() {
    return {SplitTunnelApp{"a.desktop", "가 앱", {"aa"}, {}}, SplitTunnelApp{"b.desktop", "나 브라우저", {"bb"}, {}},
            SplitTunnelApp{"c.desktop", "다 채팅", {"cc", "cc-helper"}, {}}};
}

// Starts loading, moves the clock so the catalogue can answer, then waits in real time for the
// result. It returns false for an empty catalogue, so tests of an empty list have to step by hand.
bool loaded(StateRig& rig) {
    rig.state->loadAppsIfEmptyAsync();
    rig.clock->advance(1s);
    return QTest::qWaitFor([&] { return !rig.state->loadingApps() && rig.state->installedAppCount() > 0; });
}

// Gives the ids in the order the screen shows them, after search and checked-first sorting, so
// comparing the result also checks that order.
QStringList ids(StateRig& rig, bool checkedOnly = false) {
    QStringList out;
    for (const QVariant& v : rig.state->kestoPassApps()) {
        const QVariantMap m = v.toMap();
        if (!checkedOnly || m.value("checked").toBool()) out << m.value("id").toString();
    }
    return out;
}

QStringList checkedIds(StateRig& rig) { return ids(rig, true); }

}  // namespace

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
        // Yields d0.example to d11.example, twelve names, to show that the label carries the real
        // number.
        for (int i = 0; i < 12; ++i) twelve << QStringLiteral("d%1.example").arg(i);
        QTest::newRow("twelve") << twelve << "도메인 제외 12개" << "globeOff" << "accent";
    }
    // The three functions are called with just the list, so no rig is needed.
    void domainPillFollowsTheBypassList() {
        QFETCH(QStringList, domains);
        QFETCH(QString, label);
        QFETCH(QString, icon);
        QFETCH(QString, tone);
        QCOMPARE(AppState::kestoPassDomainLabelFor(domains), label);
        QCOMPARE(AppState::kestoPassDomainIconFor(domains), icon);
        QCOMPARE(AppState::kestoPassDomainToneFor(domains), tone);
    }

    // A fresh install stores the mobile ids under `exclude`; none of them is a desktop app.
    void mobileSeedChecksNoDesktopApp() {
        StateRig rig;
        auto catalog = std::make_shared<GatedAppCatalog>(rig.clock);
        catalog->apps = desktopApps();
        // The catalogue has to be set before build(), which creates the state that will use it.
        rig.appCatalog = catalog;
        rig.build();
        QVERIFY(rig.boot());
        QVERIFY(loaded(rig));
        QCOMPARE(rig.state->splitTunnel().mode, SplitTunnelMode::exclude);
        // All 40 stored ids are still there although no row is checked: the list shown and the
        // stored packages are separate things.
        QCOMPARE(rig.state->splitTunnel().packages.size(), 40);
        QCOMPARE(rig.state->kestoPassMode(), QStringLiteral("exclude"));
        QCOMPARE(rig.state->kestoPassModeLabel(), QStringLiteral("선택 앱 VPN 제외"));
        QCOMPARE(rig.state->kestoPassCheckedCount(), 0);
        QCOMPARE(checkedIds(rig), QStringList{});
        QCOMPARE(rig.state->kestoPassApplyLine(), QStringLiteral("고른 앱이 없으면 모든 앱이 VPN을 사용합니다."));
        QCOMPARE(rig.state->kestoPassSummary(), QStringLiteral("선택 앱 VPN 제외 · 선택 없음"));
    }

    // Checks, the checked-first order, search and the selection kept per mode.
    void choosesDesktopAppsPerMode() {
        StateRig rig;
        auto catalog = std::make_shared<GatedAppCatalog>(rig.clock);
        catalog->apps = desktopApps();
        rig.appCatalog = catalog;
        rig.build();
        QVERIFY(rig.boot());
        QVERIFY(loaded(rig));
        AppState& s = *rig.state;
        QCOMPARE(ids(rig), (QStringList{"a.desktop", "b.desktop", "c.desktop"}));

        // The call takes the app id, but what ends up in the selection is both process names of
        // that app.
        s.toggleKestoPassApp(QStringLiteral("c.desktop"));
        QTRY_COMPARE(s.splitTunnel().processes, (QStringList{"cc", "cc-helper"}));
        QCOMPARE(ids(rig), (QStringList{"c.desktop", "a.desktop", "b.desktop"}));  // checked first
        QCOMPARE(checkedIds(rig), QStringList{"c.desktop"});
        QCOMPARE(s.splitTunnel().packages.size(), 40);  // the mobile ids are left as they were
        // The selection is also kept under the name of its mode, which is what lets the later
        // switch back to exclude restore it.
        QCOMPARE(s.splitTunnel().storedSelections.value("exclude").processes, (QStringList{"cc", "cc-helper"}));
        // The 2 counts process names, not apps: one app is checked, and it brings cc and
        // cc-helper.
        QCOMPARE(s.kestoPassSummary(), QStringLiteral("VPN 제외 앱 2개 · 직접 연결"));
        QCOMPARE(s.kestoPassApplyLine(), QStringLiteral("체크한 앱은 VPN 없이 직접 연결합니다."));
        QCOMPARE(rig.storage->splitTunnel().processes, (QStringList{"cc", "cc-helper"}));

        // Another mode starts from its own selection; coming back restores this one.
        s.setKestoPassModeByName(QStringLiteral("allowOnly"));
        QTRY_COMPARE(s.kestoPassMode(), QStringLiteral("allowOnly"));
        QVERIFY(s.splitTunnel().processes.isEmpty());
        s.toggleKestoPassApp(QStringLiteral("a.desktop"));
        QTRY_COMPARE(s.splitTunnel().processes, QStringList{"aa"});
        QCOMPARE(s.kestoPassApplyLine(), QStringLiteral("체크한 앱만 VPN을 사용하고, 나머지는 직접 연결합니다."));
        QCOMPARE(s.kestoPassSummary(), QStringLiteral("선택 앱만 VPN · 1개 앱"));
        s.setKestoPassModeByName(QStringLiteral("all"));
        QTRY_COMPARE(s.kestoPassListState(), QStringLiteral("hidden"));
        s.toggleKestoPassApp(QStringLiteral("b.desktop"));  // nothing to check in `all`
        // No change is expected, so there is nothing to poll for. Draining lets queued work run
        // first, so a wrong check would be visible in the next line.
        ManualClock::drain();
        QVERIFY(s.splitTunnel().processes.isEmpty());
        s.setKestoPassModeByName(QStringLiteral("exclude"));
        QTRY_COMPARE(s.splitTunnel().processes, (QStringList{"cc", "cc-helper"}));
        // Goes back to allowOnly first. If the misspelt name below were accepted as exclude, the
        // mode would visibly change.
        s.setKestoPassModeByName(QStringLiteral("allowOnly"));
        QTRY_COMPARE(s.splitTunnel().processes, QStringList{"aa"});
        s.setKestoPassModeByName(QStringLiteral("Exclude"));  // not a mode name
        ManualClock::drain();
        QCOMPARE(s.kestoPassMode(), QStringLiteral("allowOnly"));

        // Unchecking takes every name of the app away.
        s.setKestoPassModeByName(QStringLiteral("exclude"));
        QTRY_COMPARE(s.kestoPassMode(), QStringLiteral("exclude"));
        s.toggleKestoPassApp(QStringLiteral("c.desktop"));
        QTRY_VERIFY(s.splitTunnel().processes.isEmpty());

        // Search by name or process name, any case.
        s.setKestoPassSearch(QStringLiteral("브라"));
        QCOMPARE(ids(rig), QStringList{"b.desktop"});
        // Matches the second process name, cc-helper, in spite of the capitals, so the search
        // looks beyond an app's first process.
        s.setKestoPassSearch(QStringLiteral("CC-HEL"));
        QCOMPARE(ids(rig), QStringList{"c.desktop"});
        // A search without a hit has a state and text of its own, apart from the "empty" shown
        // when the device offers no apps.
        s.setKestoPassSearch(QStringLiteral("없는 앱"));
        QCOMPARE(s.kestoPassListState(), QStringLiteral("noMatch"));
        QCOMPARE(s.kestoPassListText(), QStringLiteral("검색어와 맞는 앱이 없습니다."));
        s.setKestoPassSearch(QString());
        QCOMPARE(s.kestoPassListState(), QStringLiteral("list"));
    }

    // The catalogue is left without apps, so one run passes through both states: "loading" until
    // the clock moves, "empty" afterwards.
    void listStatesWhileLoadingAndWhenEmpty() {
        StateRig rig;
        auto catalog = std::make_shared<GatedAppCatalog>(rig.clock);
        rig.appCatalog = catalog;
        rig.build();
        QVERIFY(rig.boot());
        rig.state->loadAppsIfEmptyAsync();
        QCOMPARE(rig.state->kestoPassListState(), QStringLiteral("loading"));
        QCOMPARE(rig.state->kestoPassListText(), QStringLiteral("설치된 앱을 찾는 중…"));
        rig.clock->advance(1s);
        QTRY_COMPARE(rig.state->kestoPassListState(), QStringLiteral("empty"));
        QCOMPARE(rig.state->kestoPassListText(), QStringLiteral("이 기기에서 고를 수 있는 앱을 찾지 못했습니다."));
    }

    void bypassMergeReachesThePill() {
        StateRig rig;
        QVERIFY2(rig.startService(), qPrintable(rig.error()));
        // Two local domains are stored before the build. With the four the service adds at
        // sign-in, the label goes from 2 to 6, so local entries are kept and not replaced.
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
    // Counts how often the catalogue is asked. A second call during loading must not ask again,
    // and a later one may do so only if the first brought no apps.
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
        // Comes while the first request is still held back by the clock, so the count below must
        // remain 1.
        rig.state->loadAppsIfEmptyAsync();
        QCOMPARE(catalog->asks, 1);

        rig.clock->advance(1s);
        QTRY_VERIFY(!rig.state->loadingApps());
        QCOMPARE(rig.state->installedAppCount(), found ? 1 : 0);

        rig.state->loadAppsIfEmptyAsync();
        // Read without waiting, so the request has to be made inside the call: 1 where an app was
        // found, 2 where the list was empty.
        QCOMPARE(catalog->asks, asksAfterAnotherOpen);
        // Lets the second request of the empty row finish before the test ends. In the other row
        // nothing is loading and the wait is over at once.
        rig.clock->advance(1s);
        QTRY_VERIFY(!rig.state->loadingApps());
    }

    void failingCatalogueLeavesNoAppsAndSaysSo() {
        StateRig rig;
        auto catalog = std::make_shared<GatedAppCatalog>(rig.clock);
        // An app is present on purpose, so the count of 0 below comes from the failure and not
        // from an empty catalogue.
        catalog->apps = {SplitTunnelApp{QStringLiteral("com.a"), QStringLiteral("A")}};
        catalog->fails = true;
        rig.appCatalog = catalog;
        rig.build();
        QVERIFY(rig.boot());
        rig.state->loadAppsIfEmptyAsync();
        rig.clock->advance(1s);
        // Loading has to end after a failure too, otherwise the screen would stay on its waiting
        // text.
        QTRY_VERIFY(!rig.state->loadingApps());
        QCOMPARE(rig.state->installedAppCount(), 0);
        QCOMPARE(rig.state->noticeText(), QStringLiteral("앱 목록을 불러오지 못했습니다."));
    }
};

TOVAR_TEST(AppStateSplitScreenTest)
#include "app_state_split_screen_test.moc"
