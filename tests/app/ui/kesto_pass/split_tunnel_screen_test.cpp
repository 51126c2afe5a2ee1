#include "gated_app_catalog.h"
#include "state/app_state.h"
#include "state_rig.h"
#include "support/qml_fixture.h"
#include "support/screen_helpers.h"
#include "support/test_registry.h"
#include "ui/theme/theme.h"

using namespace tovar;
using namespace tovar::test;
using namespace std::chrono_literals;

namespace {

const QUrl kScreen(QStringLiteral("qrc:/Tovar/ui/kesto_pass/SplitTunnelScreen.qml"));

const QString kHeading = QStringLiteral("macOS 는 앱별 선택을 지원하지 않습니다");
const QString kExplanation = QStringLiteral(
    "macOS 은 다른 앱이 여는 연결을 앱 단위로 구분해 알려주지 않습니다. 그래서 `선택 앱만 VPN` · `선택 앱 VPN 제외` "
    "대신 모든 앱을 VPN 으로 보내고, 아래에서 고른 도메인만 직접 연결합니다. 화면의 체크는 안드로이드·PC 빌드에서만 "
    "적용됩니다.");

// A booted controller installed for QML; with the service it can sign in and merge the bypass list.
struct Controller {
    StateRig rig;
    std::shared_ptr<GatedAppCatalog> catalog;
    bool ready = false;
    explicit Controller(bool withService, bool signIn = false) {
        catalog = std::make_shared<GatedAppCatalog>(rig.clock);
        rig.appCatalog = catalog;
        if (withService && !rig.startService()) return;
        rig.build();
        if (!rig.boot()) return;
        if (signIn && rig.signIn()) return;
        AppState::setInstance(rig.state.get());
        ready = true;
    }
    ~Controller() {
        // A load the screen started ends before the rig goes.
        if (rig.state && rig.state->loadingApps()) rig.clock->advance(1s);
        rig.settle();
        AppState::setInstance(nullptr);
    }
};

QColor themeColor(const char* role) { return Theme::create(nullptr, nullptr)->property(role).value<QColor>(); }

}  // namespace

class SplitTunnelScreenTest : public TestCase {
    Q_OBJECT
private slots:
    void cleanup() {
        AppState::setInstance(nullptr);
        Theme::install(nullptr);
    }

    void explainsWhyThereIsNoChoice_data() {
        QTest::addColumn<bool>("embedded");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("name");
        QTest::newRow("tab, wide") << true << QSize(1280, 800) << "kestopass-tab-wide";
        QTest::newRow("tab, narrow") << true << QSize(600, 900) << "kestopass-tab-narrow";
        QTest::newRow("pushed, wide") << false << QSize(1280, 800) << "kestopass-pushed-wide";
        QTest::newRow("pushed, narrow") << false << QSize(600, 900) << "kestopass-pushed-narrow";
    }
    void explainsWhyThereIsNoChoice() {
        QFETCH(bool, embedded);
        QFETCH(QSize, size);
        QFETCH(QString, name);
        Controller c(false);
        QVERIFY(c.ready);
        QmlFixture fx;
        QVERIFY2(fx.load(kScreen, size), qPrintable(fx.errorText()));
        auto* page = fx.root();
        page->setProperty("embedded", embedded);

        // A large title in the shell; an app bar with a back arrow when pushed.
        QCOMPARE(textOf(findShown(page, QStringLiteral("pageTitle"))), embedded ? QStringLiteral("케스토패스") : QString());
        QCOMPARE(findShown(page, QStringLiteral("appBar")) != nullptr, !embedded);
        if (!embedded) {
            QCOMPARE(textOf(findShown(page, QStringLiteral("appBarTitle"))), QStringLiteral("케스토패스"));
            QSignalSpy back(page, SIGNAL(back()));
            clickItem(fx.window(), findShown(page, QStringLiteral("backButton")));
            QCOMPARE(back.count(), 1);
        }

        auto* heading = findShown(page, QStringLiteral("perAppHeading"));
        QCOMPARE(textOf(heading), kHeading);
        QVERIFY(rendersWithoutTofu(kHeading, heading->property("font").value<QFont>()));
        QVERIFY(findShown(page, QStringLiteral("infoIcon")));
        QCOMPARE(textOf(findShown(page, QStringLiteral("perAppExplanation"))), kExplanation);
        QCOMPARE(textOf(findShown(page, QStringLiteral("modeLabel"))), QStringLiteral("전체 사용"));
        auto* pill = findShown(page, QStringLiteral("domainPill"));
        QCOMPARE(textOf(findShown(pill, QStringLiteral("pillLabel"))), QStringLiteral("도메인 제외 없음"));

        // At most 520 wide, centred.
        auto* content = findShown(page, QStringLiteral("_PerAppUnavailable"));
        QCOMPARE(content->width(), qMin(520.0, size.width() - 32.0));
        QCOMPARE(content->mapToScene(QPointF(content->width() / 2, 0)).x(), size.width() / 2.0);
        // Nothing to tap but the back arrow.
        QVERIFY(!findShown(page, QStringLiteral("perAppCard"))->property("tappable").toBool());
        fx.grab(name);
        QVERIFY(fx.errors().isEmpty());
    }

    void pillFollowsTheMergedBypassList() {
        Controller c(true);
        QVERIFY(c.ready);
        QmlFixture fx;
        QVERIFY2(fx.load(kScreen, QSize(600, 900)), qPrintable(fx.errorText()));
        auto* pill = findShown(fx.root(), QStringLiteral("domainPill"));
        auto* icon = findShown(pill, QStringLiteral("pillIcon"));
        QCOMPARE(textOf(findShown(pill, QStringLiteral("pillLabel"))), QStringLiteral("도메인 제외 없음"));
        QCOMPARE(icon->property("name").toString(), QStringLiteral("globe"));
        QCOMPARE(pill->property("tone").value<QColor>(), themeColor("textMuted"));

        // Signing in fetches the service's five domains; the open page follows.
        QVERIFY(!c.rig.signIn());
        QTRY_COMPARE(textOf(findShown(pill, QStringLiteral("pillLabel"))), QStringLiteral("도메인 제외 5개"));
        QCOMPARE(icon->property("name").toString(), QStringLiteral("globeOff"));
        QCOMPARE(pill->property("tone").value<QColor>(), themeColor("accent"));
        fx.grab(QStringLiteral("kestopass-domains-narrow"));
        QVERIFY(fx.errors().isEmpty());
    }

    void domainsWide() {
        Controller c(true, true);
        QVERIFY(c.ready);
        QTRY_VERIFY(!c.rig.state->splitTunnel().bypassDomains.isEmpty());
        QmlFixture fx;
        QVERIFY2(fx.load(kScreen, QSize(1280, 800)), qPrintable(fx.errorText()));
        QCOMPARE(textOf(findShown(fx.root(), QStringLiteral("pillLabel"))), QStringLiteral("도메인 제외 5개"));
        fx.grab(QStringLiteral("kestopass-domains-wide"));
        QVERIFY(fx.errors().isEmpty());
    }

    void openingLoadsAppsOnlyWhileEmptyAndNotTwiceAtOnce() {
        Controller c(false);
        QVERIFY(c.ready);
        auto& catalog = *c.catalog;
        QmlFixture first;
        QVERIFY2(first.load(kScreen, QSize(600, 900)), qPrintable(first.errorText()));
        QTRY_COMPARE(catalog.asks, 1);
        QVERIFY(c.rig.state->loadingApps());

        // A second page while the first load runs does not ask again.
        QmlFixture second;
        QVERIFY2(second.load(kScreen, QSize(600, 900)), qPrintable(second.errorText()));
        ManualClock::drain();
        QCOMPARE(catalog.asks, 1);
        c.rig.clock->advance(1s);
        QTRY_VERIFY(!c.rig.state->loadingApps());

        // Still empty (as always here): the next page asks again.
        catalog.apps = {SplitTunnelApp{QStringLiteral("com.a"), QStringLiteral("A")}};
        QmlFixture third;
        QVERIFY2(third.load(kScreen, QSize(600, 900)), qPrintable(third.errorText()));
        QTRY_COMPARE(catalog.asks, 2);
        c.rig.clock->advance(1s);
        QTRY_COMPARE(c.rig.state->installedAppCount(), 1);

        // Once there is a list, opening leaves it alone.
        QmlFixture fourth;
        QVERIFY2(fourth.load(kScreen, QSize(600, 900)), qPrintable(fourth.errorText()));
        ManualClock::drain();
        QCOMPARE(catalog.asks, 2);
        QVERIFY(!c.rig.state->loadingApps());
        for (auto* fx : {&first, &second, &third, &fourth}) QVERIFY(fx->errors().isEmpty());
    }

    // The shell hides a tab it leaves, and a pushed page is hidden under the next one;
    // the scroll position must survive both.
    void scrollPositionSurvivesBeingHidden_data() {
        QTest::addColumn<bool>("embedded");
        QTest::newRow("tab") << true;
        QTest::newRow("pushed") << false;
    }
    void scrollPositionSurvivesBeingHidden() {
        QFETCH(bool, embedded);
        Controller c(false);
        QVERIFY(c.ready);
        QmlFixture fx;
        QVERIFY2(fx.load(kScreen, QSize(360, 300)), qPrintable(fx.errorText()));
        fx.root()->setProperty("embedded", embedded);
        auto* flick = findShown(fx.root(), QStringLiteral("kestoPassFlick"));
        const qreal room = flick->property("contentHeight").toReal() - flick->height();
        QVERIFY2(room > 20, "the content should scroll in a short window");
        flick->setProperty("contentY", room);
        fx.root()->setVisible(false);
        ManualClock::drain();
        fx.root()->setVisible(true);
        ManualClock::drain();
        QCOMPARE(flick->property("contentY").toReal(), room);
        fx.grab(QStringLiteral("kestopass-scrolled-short-") + (embedded ? "tab" : "pushed"));
        QVERIFY(fx.errors().isEmpty());
    }
};

TOVAR_TEST(SplitTunnelScreenTest)
#include "split_tunnel_screen_test.moc"
