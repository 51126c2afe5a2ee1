/*
 * Checks how the user moves through the app: the tab index and its limits, the home layout
 * numbers, which screen the root shows for each controller state, and the menu, pushed pages and
 * edit sheet of the shell. The first two are plain calls without QML. The others build a
 * controller on a StateRig, install it as the global AppState and only then load a root document
 * into a QmlFixture. The rig is declared before the fixture, so the QML is destroyed first.
 */
#include "core/async.h"
#include "state/app_state.h"
#include "state_rig.h"
#include "support/qml_fixture.h"
#include "support/screen_helpers.h"
#include "support/test_registry.h"
#include "ui/home/home_layout.h"
#include "ui/shell/shell_navigator.h"
#include "ui/theme/theme.h"

using namespace tovar;
using namespace tovar::test;
using namespace std::chrono_literals;

namespace {

const QUrl kRoot(QStringLiteral("qrc:/Tovar/ui/shell/AppRoot.qml"));
const QUrl kShell(QStringLiteral("qrc:/Tovar/ui/shell/AppShell.qml"));
const QUrl kHome(QStringLiteral("qrc:/Tovar/ui/home/HomeScreen.qml"));

// A signed-in controller over the demo catalogue, installed for QML.
struct SignedIn {
    // Has to outlive the QML that is loaded on top of it, so tests declare SignedIn before their
    // QmlFixture.
    StateRig rig;
    bool ready = false;
    SignedIn() {
        if (!rig.startService()) return;
        rig.build();
        // signIn returns an optional error text, so a value means failure. The controller is
        // installed after boot and sign-in have both worked; on failure ready stays false and
        // nothing is installed.
        if (!rig.boot() || rig.signIn()) return;
        AppState::setInstance(rig.state.get());
        ready = true;
    }
    // Settles outstanding work while the controller is still installed, then clears the global
    // pointer before rig is destroyed.
    ~SignedIn() {
        rig.settle();
        AppState::setInstance(nullptr);
    }
};

}  // namespace

class ShellTest : public TestCase {
    Q_OBJECT
private slots:
    // Two of the tests install the controller directly, without a SignedIn to take it out again.
    // For them the global pointer is cleared here.
    void cleanup() {
        AppState::setInstance(nullptr);
        Theme::install(nullptr);
    }

    // Valid indices run from 0 to 2. A request is first brought into that range and then compared
    // with the current tab: from 0, a request for 7 becomes 2 and notifies once, while from 2 a
    // request for 9 becomes 2 again and notifies nobody.
    void navigatorKeepsToTheTabs_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("notifications");
        QTest::newRow("to settings") << 0 << 2 << 2 << 1;
        QTest::newRow("beyond the last tab") << 0 << 7 << 2 << 1;
        QTest::newRow("below the first tab") << 1 << -3 << 0 << 1;
        QTest::newRow("same tab: nothing") << 1 << 1 << 1 << 0;
        QTest::newRow("clamped onto the current tab") << 2 << 9 << 2 << 0;
    }
    void navigatorKeepsToTheTabs() {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(int, index);
        QFETCH(int, notifications);
        ShellNavigator nav;
        nav.go(from);
        // The spy is attached after the move to the starting tab, so it counts the signals of the
        // second call alone.
        QSignalSpy changed(&nav, &ShellNavigator::indexChanged);
        nav.go(to);
        QCOMPARE(nav.index(), index);
        QCOMPARE(changed.count(), notifications);
    }

    // The rows pin both sides of each limit. Wide windows use 30 % of the height: 600 gives 180,
    // 400 gives 120 and is raised to 148, and 700 would give 210 but is held at 208. In narrow
    // ones 300 by 900 gives 120, which is 40 % of the width, and 859 by 700 gives 168, which is 24
    // % of the height; the result stays between 112 and 172.
    void homeArrangementByWidth_data() {
        QTest::addColumn<qreal>("width");
        QTest::addColumn<qreal>("height");
        QTest::addColumn<bool>("wide");
        QTest::addColumn<qreal>("orb");
        QTest::newRow("860 is wide") << 860.0 << 700.0 << true << 208.0;
        QTest::newRow("859 is narrow") << 859.0 << 700.0 << false << 168.0;
        QTest::newRow("wide, short window: at least 148") << 1280.0 << 400.0 << true << 148.0;
        QTest::newRow("wide, 30 % of the height") << 1280.0 << 600.0 << true << 180.0;
        QTest::newRow("narrow, limited by the width") << 300.0 << 900.0 << false << 120.0;
        QTest::newRow("narrow, never below 112") << 200.0 << 300.0 << false << 112.0;
        QTest::newRow("narrow, never above 172") << 600.0 << 900.0 << false << 172.0;
    }
    void homeArrangementByWidth() {
        QFETCH(qreal, width);
        QFETCH(qreal, height);
        QFETCH(bool, wide);
        QFETCH(qreal, orb);
        QCOMPARE(HomeLayout::isWide(width), wide);
        QCOMPARE(HomeLayout::orbSizeFor(width, height), orb);
    }

    void rootShowsWhatTheControllerIsIn() {
        StateRig rig;
        QVERIFY2(rig.startService(), qPrintable(rig.error()));
        rig.build();
        // The controller is installed before boot, so the root is loaded while nothing is decided
        // yet and has to show the splash.
        AppState::setInstance(rig.state.get());
        QmlFixture fx;
        QVERIFY2(fx.load(kRoot, QSize(900, 700)), qPrintable(fx.errorText()));
        QVERIFY(findShown(fx.root(), QStringLiteral("splashScreen")));
        fx.grab(QStringLiteral("shell-root-splash"));

        QVERIFY(rig.boot());
        QTRY_VERIFY(findShown(fx.root(), QStringLiteral("loginScreen")));

        QCOMPARE(rig.signIn(), std::optional<QString>());
        // From here the same loaded root follows the controller by itself: sign-in brings the
        // shell, logout the login screen, and a reported boot failure the error screen. Nothing is
        // reloaded in between.
        QTRY_VERIFY(findShown(fx.root(), QStringLiteral("appShell")));
        runSync(rig.state->logout());
        QTRY_VERIFY(findShown(fx.root(), QStringLiteral("loginScreen")));

        rig.state->reportBootFailure(QStringLiteral("ApiException"), QStringLiteral("서버에 연결하지 못했습니다"));
        auto* bootError = findShown(fx.root(), QStringLiteral("bootErrorScreen"));
        QVERIFY(bootError);
        // The detail joins the two arguments of reportBootFailure with a colon and a space.
        QCOMPARE(textOf(findShown(bootError, QStringLiteral("detailText"))),
                 QStringLiteral("ApiException: 서버에 연결하지 못했습니다"));
        fx.grab(QStringLiteral("shell-root-boot-error"));
        // Signing in while the boot error is still set: the shell, not the error.
        QCOMPARE(rig.signIn(), std::optional<QString>());
        QTRY_VERIFY(findShown(fx.root(), QStringLiteral("appShell")));
        QVERIFY(!findShown(fx.root(), QStringLiteral("bootErrorScreen")));
        // Settling before the last check means that QML warnings raised by work still in progress
        // are counted too.
        rig.settle();
        QVERIFY(fx.errors().isEmpty());
    }

    void bootErrorWhileSignedInLandsInTheShell() {
        StateRig rig;
        QVERIFY2(rig.startService(), qPrintable(rig.error()));
        // The session has to be stored before the controller is built and booted. That is how this
        // test gets signed in without calling signIn.
        rig.storeSession();
        rig.build();
        QVERIFY(rig.boot());
        // The failure is reported before the QML is loaded, so signedIn and the boot error are
        // both set when the root first picks a screen. Being signed in must win.
        rig.state->reportBootFailure(QStringLiteral("StateError"), QStringLiteral("부트 실패"));
        QVERIFY(rig.state->signedIn());
        AppState::setInstance(rig.state.get());
        QmlFixture fx;
        QVERIFY2(fx.load(kRoot, QSize(900, 700)), qPrintable(fx.errorText()));
        QVERIFY(findShown(fx.root(), QStringLiteral("appShell")));
        rig.settle();
        QVERIFY(fx.errors().isEmpty());
    }

    void navigationBarAndMenuSwitchTabs() {
        SignedIn s;
        QVERIFY(s.ready);
        QmlFixture fx;
        QVERIFY2(fx.load(kShell, QSize(1280, 800)), qPrintable(fx.errorText()));
        auto* shell = fx.root();
        auto* nav = findShown(shell, QStringLiteral("navigationBar"));
        QCOMPARE(nav->height(), 64.0);
        // The pointer is kept to compare page identity later. Leaving the tab hides this item but
        // must not destroy it.
        auto* home = findShown(shell, QStringLiteral("homePage"));
        QVERIFY(home);

        clickItem(fx.window(), findShown(shell, QStringLiteral("navItem1")));
        QCOMPARE(shell->property("index").toInt(), 1);
        QVERIFY(findShown(shell, QStringLiteral("kestoPassPage")));
        QVERIFY(!home->isVisible());
        clickItem(fx.window(), findShown(shell, QStringLiteral("navItem0")));
        // The same page comes back: pages are kept, not rebuilt.
        QCOMPARE(findShown(shell, QStringLiteral("homePage")), home);

        // The menu is read as a plain QObject because a Qt Quick popup is not an item and cannot
        // be found in the item tree.
        auto* menu = shell->property("homeMenu").value<QObject*>();
        QVERIFY(menu);
        clickItem(fx.window(), findShown(shell, QStringLiteral("menuButton")));
        QTRY_VERIFY(menu->property("opened").toBool());
        fx.grab(QStringLiteral("shell-home-menu"));
        // An open popup places its content in the window's overlay and not below the shell, so its
        // entries are looked up from the window's content item.
        auto* overlay = fx.window()->contentItem();
        clickItem(fx.window(), findShown(overlay, QStringLiteral("menuSettings")));
        // visible turns false when the closing transition has ended, which is later than opened.
        // Waiting for it means the next opening starts from a closed menu.
        QTRY_VERIFY(!menu->property("visible").toBool());
        QCOMPARE(shell->property("index").toInt(), 2);
        QVERIFY(findShown(shell, QStringLiteral("settingsPage")));

        // Again while that tab is shown: the sheet closes, the tab stays.
        QMetaObject::invokeMethod(shell, "openHomeMenu");
        QTRY_VERIFY(menu->property("opened").toBool());
        clickItem(fx.window(), findShown(overlay, QStringLiteral("menuSettings")));
        QTRY_VERIFY(!menu->property("visible").toBool());
        QCOMPARE(shell->property("index").toInt(), 2);

        QMetaObject::invokeMethod(shell, "openHomeMenu");
        QTRY_VERIFY(menu->property("opened").toBool());
        clickItem(fx.window(), findShown(overlay, QStringLiteral("menuKestoPass")));
        QTRY_VERIFY(!menu->property("visible").toBool());
        QCOMPARE(shell->property("index").toInt(), 1);

        // The account entry pushes a page over the shell; back returns to the tab.
        QMetaObject::invokeMethod(shell, "openHomeMenu");
        QTRY_VERIFY(menu->property("opened").toBool());
        clickItem(fx.window(), findShown(overlay, QStringLiteral("menuAccount")));
        QTRY_VERIFY(!menu->property("visible").toBool());
        auto* stack = shell->property("pageStack").value<QQuickItem*>();
        QTRY_COMPARE(stack->property("depth").toInt(), 2);
        QTRY_VERIFY(!stack->property("busy").toBool());
        QTRY_VERIFY(findShown(shell, QStringLiteral("appBarTitle")));
        QCOMPARE(textOf(findShown(shell, QStringLiteral("appBarTitle"))), QStringLiteral("계정"));
        fx.grab(QStringLiteral("shell-account-placeholder"));
        clickItem(fx.window(), findShown(shell, QStringLiteral("backButton")));
        QTRY_COMPARE(stack->property("depth").toInt(), 1);
        // The pushed page lies on the stack and leaves the tab index alone. The menu was opened on
        // tab 1, so that is where back must end.
        QCOMPARE(shell->property("index").toInt(), 1);
        QVERIFY(fx.errors().isEmpty());
    }

    void screensPushPagesAndOpenTheEditSheet() {
        SignedIn s;
        QVERIFY(s.ready);
        QmlFixture fx;
        QVERIFY2(fx.load(kShell, QSize(1280, 800)), qPrintable(fx.errorText()));
        auto* shell = fx.root();
        auto* home = findShown(shell, QStringLiteral("homePage"));
        auto* stack = shell->property("pageStack").value<QQuickItem*>();
        QQuickItem* page = ShellScope::push(home, QUrl(QStringLiteral("qrc:/Tovar/ui/shell/PlaceholderPage.qml")),
                                            {{QStringLiteral("title"), QStringLiteral("내 기기")}});
        QVERIFY(page);
        QTRY_VERIFY(!stack->property("busy").toBool());
        QCOMPARE(stack->property("depth").toInt(), 2);
        // A page on the stack must find the same message object that the shell itself holds, so
        // both report in one place.
        QCOMPARE(ShellScope::messageOf(page), shell->property("message").value<QObject*>());
        QMetaObject::invokeMethod(page, "back");
        QTRY_COMPARE(stack->property("depth").toInt(), 1);

        // A fresh sheet per opening, gone once closed.
        QVERIFY(ShellScope::showLoginEditSheet(home));
        QVariant made;
        // This call repeats the opening by name because the test needs the sheet object itself. A
        // QML function without a declared return type hands its result over as a QVariant.
        QVERIFY(QMetaObject::invokeMethod(shell, "openLoginEditSheet", Q_RETURN_ARG(QVariant, made)));
        // QPointer becomes null when the object is deleted. That is how the wait below tells a
        // destroyed sheet from one that is merely closed.
        QPointer<QObject> sheet = made.value<QObject*>();
        QVERIFY(sheet);
        QCOMPARE(sheet->objectName(), QStringLiteral("loginEditSheet"));
        QTRY_VERIFY(sheet->property("opened").toBool());
        QMetaObject::invokeMethod(sheet, "close");
        QTRY_VERIFY(!sheet);
        QVERIFY(fx.errors().isEmpty());
        s.rig.settle();
    }

    // An item with no parent and no shell above it is a legal argument. The lookup yields null,
    // goTo returns without effect, and the other calls report failure through a false or null
    // result.
    void menuOutsideAShellDoesNothing() {
        QQuickItem lone;
        QVERIFY(!ShellScope::maybeOf(&lone));
        ShellScope::goTo(&lone, 2);
        QVERIFY(!ShellScope::showHomeMenu(&lone));
        QVERIFY(!ShellScope::push(&lone, QUrl(QStringLiteral("qrc:/Tovar/ui/shell/PlaceholderPage.qml"))));
        QVERIFY(!ShellScope::showLoginEditSheet(&lone));
        QVERIFY(!ShellScope::messageOf(&lone));
    }
};

TOVAR_TEST(ShellTest)
#include "shell_test.moc"
