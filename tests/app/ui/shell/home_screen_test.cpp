/*
 * Drives the home screen and the connect orb as real QML in a window, and checks what is drawn
 * against the live AppState behind it. The home tests first build a Catalogue, which boots and
 * signs in a rig and publishes its state as the global instance, and then load the screen through
 * a QmlFixture. Clicks go in through the window and their effects are read back from both the
 * state and the items, mostly with retrying checks because changes arrive through the event loop.
 * The orb test needs no state: it sets the component's properties by hand. Declaration order
 * matters throughout, since the fixture must be destroyed before the state or theme it draws from.
 */
#include "core/async.h"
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

const QUrl kHome(QStringLiteral("qrc:/Tovar/ui/home/HomeScreen.qml"));

// Setup stops at the first step that fails and leaves ready false, so a test must check ready
// before touching rig.state. The two calls in the last condition read in opposite senses: boot()
// has to return true, while a truthy result from signIn() ends the setup.
struct Catalogue {
    StateRig rig;
    bool ready = false;
    Catalogue() {
        if (!rig.startService()) return;
        rig.build();
        if (!rig.boot() || rig.signIn()) return;
        AppState::setInstance(rig.state.get());
        ready = true;
    }
    // The body runs before the rig member is destroyed, so pending work settles while the global
    // instance is still set, and the raw pointer is cleared before its owner goes away.
    ~Catalogue() {
        rig.settle();
        AppState::setInstance(nullptr);
    }
};

// Walks the item tree depth first and collects what follows the "serverRow_" prefix, which is 10
// characters long: "serverRow_ab1" gives "ab1". A hidden item cuts off its whole subtree. The
// order is that of childItems(), not of positions on screen.
QStringList shownRowIds(QQuickItem* from) {
    QStringList ids;
    // A std::function rather than auto, because the lambda has to call itself by name.
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* i) {
        if (!i || !i->isVisible()) return;
        if (i->objectName().startsWith(QStringLiteral("serverRow_")))
            ids << i->objectName().mid(10);
        for (auto* c : i->childItems()) walk(c);
    };
    walk(from);
    return ids;
}

}  // namespace

class HomeScreenTest : public TestCase {
    Q_OBJECT
private slots:
    // Qt Test calls this after each data row, even when a check failed and returned early, so no
    // global instance or theme carries over to the next one.
    void cleanup() {
        AppState::setInstance(nullptr);
        Theme::install(nullptr);
    }

    // The two rows sit on either side of the breakpoint: 860 is already wide, 859 is still narrow.
    void arrangementSwitchesAt860_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("arrangement");
        QTest::newRow("860") << 860 << "wideHome";
        QTest::newRow("859") << 859 << "narrowHome";
    }
    void arrangementSwitchesAt860() {
        QFETCH(int, width);
        QFETCH(QString, arrangement);
        Catalogue c;
        QVERIFY(c.ready);
        QmlFixture fx;
        QVERIFY2(fx.load(kHome, QSize(width, 760)), qPrintable(fx.errorText()));
        QVERIFY(findShown(fx.root(), arrangement));
        QVERIFY(fx.errors().isEmpty());
    }

    void idleHomeShowsTheCatalogue_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("name");
        QTest::newRow("wide") << QSize(1280, 800) << "home-wide-idle";
        QTest::newRow("narrow") << QSize(600, 900) << "home-narrow-idle";
    }
    void idleHomeShowsTheCatalogue() {
        QFETCH(QSize, size);
        QFETCH(QString, name);
        Catalogue c;
        QVERIFY(c.ready);
        QmlFixture fx;
        QVERIFY2(fx.load(kHome, size), qPrintable(fx.errorText()));
        auto* home = fx.root();
        QCOMPARE(textOf(findShown(home, QStringLiteral("headerSubtitle"))), c.rig.state->headerSubtitle());
        QCOMPARE(textOf(findShown(home, QStringLiteral("statusText"))),
                 QStringLiteral("서버를 더블클릭하면 바로 연결됩니다"));
        // The expected text is built from the state, so 12 visible servers must read "12개".
        QCOMPARE(textOf(findShown(home, QStringLiteral("visibleCount"))),
                 QString::number(c.rig.state->visible().size()) + QStringLiteral("개"));
        QCOMPARE(textOf(findShown(home, QStringLiteral("dialTarget"))), c.rig.state->selectedServer()->name);
        QCOMPARE(textOf(findShown(home, QStringLiteral("orbCaption"))), QStringLiteral("연결"));
        // The count check would also pass with "0개" and an empty list, so this makes sure rows
        // were really drawn.
        QVERIFY(!shownRowIds(home).isEmpty());
        fx.grab(name);
        QVERIFY(fx.errors().isEmpty());
    }

    void tabsFiltersAndPills() {
        Catalogue c;
        QVERIFY(c.ready);
        QmlFixture fx;
        QVERIFY2(fx.load(kHome, QSize(1280, 800)), qPrintable(fx.errorText()));
        auto* home = fx.root();
        auto* w = fx.window();

        // The round ends on "all", so the region and sort steps below start from the full tab.
        for (const QString& tab : {QStringLiteral("prx"), QStringLiteral("ikev2"), QStringLiteral("wide"),
                                  QStringLiteral("all")}) {
            clickItem(w, findShown(home, QStringLiteral("tab_") + tab));
            QTRY_COMPARE(c.rig.state->serverTabName(), tab);
            QTRY_COMPARE(textOf(findShown(home, QStringLiteral("visibleCount"))),
                         QString::number(c.rig.state->visible().size()) + QStringLiteral("개"));
            fx.grab(QStringLiteral("home-tab-") + tab);
        }

        // Region menu: every member, the current one checked; choosing filters.
        auto* region = findShown(home, QStringLiteral("regionChip"));
        clickItem(w, region);
        auto* menu = region->property("menu").value<QObject*>();
        QTRY_VERIFY(menu->property("opened").toBool());
        fx.grab(QStringLiteral("home-region-menu"));
        // Options are looked up from the window's content item, not from home as the chips are.
        auto* hk = findShown(w->contentItem(), QStringLiteral("option_hongkong"));
        QVERIFY(hk);
        QVERIFY(!findShown(hk, QStringLiteral("checkMark")));
        clickItem(w, hk);
        QTRY_COMPARE(c.rig.state->regionFilterName(), QStringLiteral("hongkong"));
        QCOMPARE(textOf(findShown(region, QStringLiteral("chipLabel"))), chipLabel(RegionFilter::hongkong));
        // Not retried: by the time the filter has changed, the menu must already be closed.
        QVERIFY(!menu->property("visible").toBool());
        fx.grab(QStringLiteral("home-filter-hongkong"));

        auto* sort = findShown(home, QStringLiteral("sortChip"));
        clickItem(w, sort);
        QTRY_VERIFY(sort->property("menu").value<QObject*>()->property("opened").toBool());
        clickItem(w, findShown(w->contentItem(), QStringLiteral("option_usersDesc")));
        QTRY_COMPARE(c.rig.state->serverSortName(), QStringLiteral("usersDesc"));
        // The Hong Kong filter still applies here, and first() needs a non-empty list, so the
        // rig's data must hold at least one server in that region.
        const auto visible = c.rig.state->visible();
        QTRY_COMPARE(shownRowIds(home).first(), visible.first().id);

        // Favourites only, none chosen: the hint.
        clickItem(w, findShown(home, QStringLiteral("favoritesToggle")));
        QTRY_VERIFY(c.rig.state->favoritesOnly());
        QTRY_VERIFY(findShown(home, QStringLiteral("emptyList")));
        QCOMPARE(textOf(findShown(home, QStringLiteral("emptyText"))),
                 QStringLiteral("조건에 맞는 서버가 없습니다.\n필터를 바꾸거나 새로고침해 주세요."));
        QCOMPARE(textOf(findShown(home, QStringLiteral("visibleCount"))), QStringLiteral("0개"));
        fx.grab(QStringLiteral("home-favourites-empty"));

        // Assignment pills.
        auto* fixedPill = findShown(home, QStringLiteral("fixedPill"));
        auto* autoPill = findShown(home, QStringLiteral("autoPill"));
        QVERIFY(!fixedPill->isEnabled());
        clickItem(w, autoPill);
        QTRY_COMPARE(c.rig.state->assignModeName(), QStringLiteral("auto"));
        QVERIFY(fixedPill->isEnabled());
        QVERIFY(autoPill->isEnabled());
        // Only the suffix is checked, which leaves the server name in front of it open.
        QVERIFY(textOf(findShown(home, QStringLiteral("dialTarget"))).endsWith(QStringLiteral(" · 자동 선택")));
        clickItem(w, fixedPill);
        QTRY_COMPARE(c.rig.state->assignModeName(), QStringLiteral("fixed"));
        QVERIFY(fx.errors().isEmpty());
    }

    void rowsSelectStarAndConnect() {
        Catalogue c;
        QVERIFY(c.ready);
        QmlFixture fx;
        QVERIFY2(fx.load(kHome, QSize(600, 900)), qPrintable(fx.errorText()));
        auto* home = fx.root();
        auto* w = fx.window();
        runSync(c.rig.state->setServerTab(ServerTab::ikev2));
        // The count depends on the rig's servers and must follow if they change.
        QTRY_COMPARE(shownRowIds(home).size(), 2);
        const QString target = shownRowIds(home).last();
        auto* row = findShown(home, QStringLiteral("serverRow_") + target);
        QVERIFY(row);
        clickItem(w, row);
        QTRY_COMPARE(c.rig.state->selectedServer()->id, target);
        QTRY_VERIFY(row->property("selected").toBool());

        clickItem(w, findShown(row, QStringLiteral("starButton")));
        QTRY_VERIFY(c.rig.state->isFavorite(target));
        QTRY_VERIFY(row->property("favorite").toBool());

        // A double click dials that server; without a host bridge it fails
        // and the status line says why, in the danger colour.
        runSync(c.rig.state->setAssignMode(ServerAssignMode::auto_));
        clickItem(w, row, 2);
        // The rig's clock moves only in these steps, at most 600 × 100 ms = 60 s of its time.
        // Events are processed after each step so that work that has come due can run, and the
        // loop ends as soon as the error shows.
        for (int i = 0; i < 600 && !c.rig.state->statusLineIsError(); ++i) {
            c.rig.clock->advance(100ms);
            QCoreApplication::processEvents();
        }
        QVERIFY(c.rig.state->statusLineIsError());
        // The mode was set to auto just before the double click, so "fixed" here proves that
        // dialling a row switches it.
        QCOMPARE(c.rig.state->assignModeName(), QStringLiteral("fixed"));
        auto* status = findShown(home, QStringLiteral("statusText"));
        QTRY_COMPARE(textOf(status), c.rig.state->lastErrorText());
        QCOMPARE(status->property("color").value<QColor>(), Theme::create(nullptr, nullptr)->danger());
        fx.grab(QStringLiteral("home-connect-failed"));
        QVERIFY(fx.errors().isEmpty());
    }

    void orbCaptions_data() {
        QTest::addColumn<QString>("phase");
        QTest::addColumn<bool>("verified");
        QTest::newRow("idle") << "idle" << true;
        QTest::newRow("preparing") << "preparing" << true;
        QTest::newRow("connected") << "connected" << true;
        // Same phase as the row above, differing only in verified, so it needs its own tag.
        QTest::newRow("connected-unverified") << "connected" << false;
        QTest::newRow("tunnelReady") << "tunnelReady" << true;
        QTest::newRow("disconnecting") << "disconnecting" << true;
        QTest::newRow("error") << "error" << true;
        QTest::newRow("unsupported") << "unsupported" << true;
    }
    // Each phase has to load and draw without QML errors; the caption itself is not compared, only
    // captured in the grab.
    void orbCaptions() {
        QFETCH(QString, phase);
        QFETCH(bool, verified);
        // The app's theme, so the close-ups show the colours the app draws.
        Theme theme(std::make_shared<ManualClock>());
        // Installed before the load so that the component finds it from its first binding on.
        Theme::install(&theme);
        QmlFixture fx;
        QVERIFY2(fx.load(QUrl(QStringLiteral("qrc:/Tovar/ui/home/ConnectOrb.qml")), QSize(240, 240)),
                 qPrintable(fx.errorText()));
        fx.window()->setColor(theme.background());
        auto* orb = fx.root();
        orb->setProperty("size", 200);
        orb->setProperty("phase", phase);
        orb->setProperty("verified", verified);
        orb->setProperty("elapsedText", QStringLiteral("00:12:34"));
        // Named after the row tag, not the phase, or the two connected rows would share one name.
        fx.grab(QStringLiteral("orb-") + QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(fx.errors().isEmpty());
    }
};

TOVAR_TEST(HomeScreenTest)
#include "home_screen_test.moc"
