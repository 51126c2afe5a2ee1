/*
 * Loads the complete shell in a window over a scripted host and the demo catalogue, moves through
 * it with navigation calls, clicks and keys, checks layout and wording, and grabs pictures on the
 * way. A test builds Shell first: it signs in, may connect, and installs the theme and the app
 * state as global instances. QmlFixture loads the QML only after that, so both are in place when
 * the screen comes up. Because the fixture is declared after Shell, it is destroyed first, and the
 * window goes while state and theme still exist.
 */
#include "core/async.h"
#include "state/app_state.h"
#include "state_rig.h"
#include "support/fake_plugins.h"
#include "support/pending_task.h"
#include "support/qml_fixture.h"
#include "support/screen_helpers.h"
#include "support/test_registry.h"
#include "ui/common/clipboard_action.h"
#include "ui/common/transient_message.h"
#include "ui/shell/shell_navigator.h"
#include "ui/theme/theme.h"

using namespace tovar;
using namespace tovar::test;
using namespace std::chrono_literals;

namespace {

const QUrl kShell(QStringLiteral("qrc:/Tovar/ui/shell/AppShell.qml"));

// The whole shell under a real theme, signed in over the demo catalogue;
// connected over WIDE when asked.
struct Shell {
    // Declared before the theme because the theme is built on the rig's clock: members are
    // destroyed in reverse order, so the theme goes first.
    StateRig rig;
    std::unique_ptr<Theme> theme;
    // Set by the constructor's last step. An early return leaves it false with no theme or state
    // installed, which is why tests check it before loading any QML.
    bool ready = false;
    explicit Shell(bool connected = false, const QString& mode = QStringLiteral("dark")) {
        // Scripted whether or not a connection is asked for, so a test that disconnects later has
        // its answer ready.
        rig.host->on(QStringLiteral("stop"), ScriptedHost::status(QStringLiteral("disconnected")));
        if (!rig.signedInWithCatalogue()) return;
        if (connected) {
            // One reply serves both calls: a status query after the start then reports the same
            // connected tunnel instead of contradicting it.
            const auto up = ScriptedHost::status(QStringLiteral("connected"), QStringLiteral("WIDE 연결됨"), QStringLiteral("wide"));
            rig.host->on(QStringLiteral("start"), up);
            rig.host->on(QStringLiteral("status"), up);
            // The server has to be chosen before the toggle, which takes no server of its own.
            if (!pending(rig.state->selectServer(rig.server(QStringLiteral("wide-kr-01")))).wait()) return;
            auto run = pending(rig.state->toggleConnection());
            if (!rig.drive(run)) return;
        }
        theme = std::make_unique<Theme>(rig.clock);
        theme->setMode(mode);
        // Moves the rig's clock on by the length of the theme animation, so the change of mode is
        // not still running when pictures are taken.
        rig.clock->advance(Theme::kAnimation);
        Theme::install(theme.get());
        AppState::setInstance(rig.state.get());
        ready = true;
    }
    ~Shell() {
        // Outstanding work is settled while the state is still the installed instance; the global
        // pointers are cleared before the members they point to are destroyed.
        rig.settle();
        AppState::setInstance(nullptr);
        Theme::install(nullptr);
    }
};

// Gives the size part of a picture's file name, for example 640x480, so that the runs at different
// sizes keep separate pictures.
QString sizeName(QSize s) { return QStringLiteral("%1x%2").arg(s.width()).arg(s.height()); }

}  // namespace

// Pictures of the product for review (scripts/screenshots): every tab and
// page at the smallest and the default window, the light and connected
// home, a loading list. Each also shows that the screen loads without a
// QML warning at that size.
class ShellPicturesTest : public TestCase {
    Q_OBJECT
private slots:
    // Qt Test runs this after each test function and data row. It repeats what Shell's destructor
    // does, so no global pointer is carried into the next run.
    void cleanup() {
        AppState::setInstance(nullptr);
        Theme::install(nullptr);
    }

    void everyTabAndPageAtBothSizes_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("smallest window") << QSize(640, 480);
        QTest::newRow("default window") << QSize(1120, 760);
        QTest::newRow("large window") << QSize(1600, 1000);
    }
    // Visits the tabs by index first, then pushes the account, devices, support and split-tunnel
    // pages from home one at a time and leaves each with Escape. QML errors are checked once at
    // the end and cover the whole walk.
    void everyTabAndPageAtBothSizes() {
        QFETCH(QSize, size);
        Shell s;
        QVERIFY(s.ready);
        QmlFixture fx;
        QVERIFY2(fx.load(kShell, size), qPrintable(fx.errorText()));
        auto* shell = fx.root();
        // The position in this list is the tab index passed to the shell, and the name only labels
        // the picture. The order must therefore follow the shell's own tabs.
        const QStringList tabs{QStringLiteral("home"), QStringLiteral("kestopass"), QStringLiteral("settings")};
        for (int i = 0; i < tabs.size(); ++i) {
            ShellScope::goTo(findShown(shell, QStringLiteral("appShell")), i);
            QCOMPARE(shell->property("index").toInt(), i);
            fx.grab(QStringLiteral("shell-tab-%1-%2").arg(tabs[i], sizeName(size)));
        }
        // Back to the home tab, because the pages below are pushed from homePage, which has to be
        // found as a shown item.
        ShellScope::goTo(shell, 0);
        auto* stack = shell->property("pageStack").value<QQuickItem*>();
        // The split-tunnel page as the settings card pushes it, with its app bar.
        const QVariantMap pushed{{QStringLiteral("embedded"), false}};
        const QList<std::pair<QString, QString>> pages{
            {QStringLiteral("account"), QStringLiteral("qrc:/Tovar/ui/account/AccountScreen.qml")},
            {QStringLiteral("devices"), QStringLiteral("qrc:/Tovar/ui/account/DeviceManagerScreen.qml")},
            {QStringLiteral("support"), QStringLiteral("qrc:/Tovar/ui/support/SupportScreen.qml")},
            {QStringLiteral("kestopass"), QStringLiteral("qrc:/Tovar/ui/kesto_pass/SplitTunnelScreen.qml")},
        };
        for (const auto& [name, url] : pages) {
            // Depth 2 means home plus the pushed page. The wait for busy to clear lets the
            // transition end, so the picture does not catch a page halfway in and Escape does not
            // arrive during the move.
            QVERIFY(ShellScope::push(findShown(shell, QStringLiteral("homePage")), QUrl(url), pushed));
            QTRY_COMPARE(stack->property("depth").toInt(), 2);
            QTRY_VERIFY(!stack->property("busy").toBool());
            // The devices page loads its sessions, so that work is settled before the picture is
            // taken.
            if (name == QStringLiteral("devices")) s.rig.settle();
            fx.grab(QStringLiteral("page-%1-%2").arg(name, sizeName(size)));
            QTest::keyClick(fx.window(), Qt::Key_Escape);
            // Escape must bring the stack back to home alone. On failure the message names the
            // item holding focus, which shows where the key press went.
            QTRY_VERIFY2(stack->property("depth").toInt() == 1,
                         qPrintable(name + QStringLiteral(" focus: ") +
                                    (fx.window()->activeFocusItem() ? fx.window()->activeFocusItem()->objectName()
                                                                    : QStringLiteral("none"))));
            QTRY_VERIFY(!stack->property("busy").toBool());
        }
        QVERIFY(fx.errors().isEmpty());
    }

    // Wide windows use their width: the settings sections in two columns from
    // about 1280, the navigation items kept together, the devices two to a
    // line; narrow ones keep one column.
    void wideWindowsUseTheWidth_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("twoColumns");
        QTest::newRow("640 x 480") << QSize(640, 480) << false;
        QTest::newRow("1120 x 760") << QSize(1120, 760) << false;
        QTest::newRow("1600 x 1000") << QSize(1600, 1000) << true;
    }
    // Checks three layouts in one window: navigation bar, settings sections and device tiles. The
    // sections and the tiles change at different widths, so the 1120 row expects one column of
    // sections but two tiles on a line.
    void wideWindowsUseTheWidth() {
        QFETCH(QSize, size);
        QFETCH(bool, twoColumns);
        Shell s;
        QVERIFY(s.ready);
        QmlFixture fx;
        QVERIFY2(fx.load(kShell, size), qPrintable(fx.errorText()));
        auto* shell = fx.root();
        // Scene coordinates make items with different parents comparable.
        const auto rect = [](QQuickItem* i) { return i->mapRectToScene(QRectF(0, 0, i->width(), i->height())); };

        const QRectF home = rect(findShown(shell, QStringLiteral("navItem0")));
        const QRectF settingsItem = rect(findShown(shell, QStringLiteral("navItem2")));
        // The outer two items stay within 400 of each other, and their centres add up to the
        // window width, which holds only when the group is centred. At 1600, centres at 650 and
        // 950 would pass: 300 apart, sum 1600.
        QVERIFY2(settingsItem.center().x() - home.center().x() <= 400, qPrintable(QString::number(settingsItem.center().x())));
        QCOMPARE(home.center().x() + settingsItem.center().x(), qreal(size.width()));

        ShellScope::goTo(shell, 2);
        auto* page = findShown(shell, QStringLiteral("settingsPage"));
        QTRY_VERIFY(page && page->isVisible());
        auto* connection = findShown(page, QStringLiteral("settingsSection_connection"));
        auto* app = findShown(page, QStringLiteral("settingsSection_app"));
        auto* account = findShown(page, QStringLiteral("settingsSection_account"));
        QVERIFY(connection && app && account);
        const QRectF c = rect(connection), a = rect(app), d = rect(account);
        // With two columns the app section starts to the right of the connection section at the
        // same height; with one it sits below it on the same left edge.
        if (twoColumns) {
            QVERIFY(a.left() > c.right());
            QCOMPARE(a.top(), c.top());
            QVERIFY(c.width() >= 450 && a.width() >= 450);
        } else {
            QVERIFY(a.top() > c.bottom());
            QCOMPARE(a.left(), c.left());
        }
        // True in both layouts: the account section is stacked under the app section, so with two
        // columns it belongs to the right-hand one.
        QVERIFY(d.top() > a.bottom());
        QCOMPARE(d.left(), a.left());
        fx.grab(QStringLiteral("shell-settings-sections-%1").arg(sizeName(size)));

        ShellScope::goTo(shell, 0);
        auto* stack = shell->property("pageStack").value<QQuickItem*>();
        QVERIFY(ShellScope::push(findShown(shell, QStringLiteral("homePage")),
                                 QUrl(QStringLiteral("qrc:/Tovar/ui/account/DeviceManagerScreen.qml")), {}));
        QTRY_COMPARE(stack->property("depth").toInt(), 2);
        QTRY_VERIFY(!stack->property("busy").toBool());
        // The page's own load has to finish before the list is replaced below, or its late result
        // could take the place of the two test devices.
        QTRY_VERIFY(!s.rig.state->loadingSessions());
        QList<SessionInfo> two;
        // The two sessions differ in id and device id, so they stand for two devices and fill
        // deviceRow0 and deviceRow1.
        for (const char* name : {"노트북", "휴대폰"}) {
            SessionInfo one;
            one.id = QString::fromUtf8(name) + QStringLiteral("-session");
            one.deviceId = QString::fromUtf8(name);
            one.deviceName = QString::fromUtf8(name);
            one.protocol = ServerProtocol::openvpn;
            two << one;
        }
        s.rig.state->setActiveSessionsForTest(two);
        // The list was set directly, so the change is announced before the rows are looked for.
        s.rig.state->notify();
        QTRY_VERIFY(findShown(shell, QStringLiteral("deviceRow1")));
        auto* first = findShown(shell, QStringLiteral("deviceRow0"));
        auto* second = findShown(shell, QStringLiteral("deviceRow1"));
        // Tiles pair up from a width of 1000, earlier than the settings sections: 640 stacks them,
        // 1120 and 1600 put them side by side.
        const bool sideBySide = size.width() >= 1000;
        // The tiles are placed on the next polish.
        QTRY_VERIFY(rect(first).top() != rect(second).top() || rect(first).left() != rect(second).left());
        // Equal tops mean one shared line. The wait above matters here: two tiles not yet placed
        // would also have equal tops and pass for side by side.
        QCOMPARE(rect(first).top() == rect(second).top(), sideBySide);
        QVERIFY(rect(findShown(shell, QStringLiteral("usageCard"))).width() >= (sideBySide ? 800 : 450));
        fx.grab(QStringLiteral("page-devices-tiles-%1").arg(sizeName(size)));
        QTest::keyClick(fx.window(), Qt::Key_Escape);
        QTRY_COMPARE(stack->property("depth").toInt(), 1);
        QVERIFY(fx.errors().isEmpty());
    }

    void lightAndConnectedHome_data() {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("name");
        // A plain string literal is stored as a QString, which matches the type of the columns.
        QTest::newRow("light") << false << "light" << "light";
        QTest::newRow("connected") << true << "dark" << "connected";
        QTest::newRow("connected, light") << true << "light" << "connected-light";
    }
    void lightAndConnectedHome() {
        QFETCH(bool, connected);
        QFETCH(QString, mode);
        QFETCH(QString, name);
        // One Shell serves all three sizes, so the connection is made once and a fresh window is
        // opened on the same state each time.
        Shell s(connected, mode);
        QVERIFY(s.ready);
        for (QSize size : {QSize(640, 480), QSize(1120, 760), QSize(1600, 1000)}) {
            QmlFixture fx;
            QVERIFY2(fx.load(kShell, size), qPrintable(fx.errorText()));
            auto* orb = findShown(fx.root(), QStringLiteral("connectOrb"));
            // The caption names what a press would do, not the present state: a connected orb
            // offers to disconnect.
            QCOMPARE(orb->property("caption").toString(),
                     connected ? QStringLiteral("연결 해제") : QStringLiteral("연결"));
            // The double-click hint is for an idle window only.
            QCOMPARE(textOf(findShown(fx.root(), QStringLiteral("statusText"))).contains(QStringLiteral("더블클릭")), !connected);
            fx.grab(QStringLiteral("shell-home-%1-%2").arg(name, sizeName(size)));
            QVERIFY(fx.errors().isEmpty());
        }
        // Takes the tunnel down through the state, answered by the stop reply from Shell's
        // constructor, so the rig is not torn down while connected.
        if (connected) {
            auto stop = pending(s.rig.state->toggleConnection());
            QVERIFY(s.rig.drive(stop));
        }
    }

    // With the block on and no tunnel, the header, the orb and its headline
    // say the internet is blocked, and the block lifts from right there.
    void blockedHomeSaysSoAndLiftsInOneStep_data() {
        QTest::addColumn<QString>("mode");
        QTest::newRow("dark") << "dark";
        QTest::newRow("light") << "light";
    }
    // Reaches the blocked state by turning the block on and then letting a connection attempt
    // fail. The loop only looks, so the three sizes share that state; the block is lifted once, in
    // a separate window afterwards.
    void blockedHomeSaysSoAndLiftsInOneStep() {
        QFETCH(QString, mode);
        Shell s(false, mode);
        QVERIFY(s.ready);
        // Both replies are scripted before the calls that use them: the host accepts the block,
        // and the start ends in an error, leaving no tunnel.
        s.rig.host->on(QStringLiteral("setTrafficBlock"), ScriptedHost::value(true));
        s.rig.host->on(QStringLiteral("start"),
                       ScriptedHost::status(QStringLiteral("error"), QStringLiteral("서버가 응답하지 않습니다.")));
        QVERIFY(pending(s.rig.state->setBlockWhenDown(true)).wait());
        QVERIFY(pending(s.rig.state->selectServer(s.rig.server(QStringLiteral("wide-kr-01")))).wait());
        auto run = pending(s.rig.state->toggleConnection());
        QVERIFY(s.rig.drive(run));
        QVERIFY(s.rig.state->internetBlocked());
        for (QSize size : {QSize(640, 480), QSize(1120, 760), QSize(1600, 1000)}) {
            QmlFixture fx;
            QVERIFY2(fx.load(kShell, size), qPrintable(fx.errorText()));
            auto* home = findShown(fx.root(), QStringLiteral("homePage"));
            // Only the end of the subtitle is compared, so other text may come before it.
            QVERIFY2(textOf(findShown(home, QStringLiteral("headerSubtitle"))).endsWith(QStringLiteral("인터넷 차단 중")),
                     qPrintable(textOf(findShown(home, QStringLiteral("headerSubtitle")))));
            QCOMPARE(textOf(findShown(home, QStringLiteral("stateHeadlineText"))), QStringLiteral("인터넷 차단 중"));
            auto* orb = findShown(home, QStringLiteral("connectOrb"));
            // The orb still offers to connect while blocked; its icon is what shows the block.
            QCOMPARE(orb->property("caption").toString(), QStringLiteral("연결"));
            QCOMPARE(findShown(orb, QStringLiteral("orbIcon"))->property("name").toString(), QStringLiteral("block"));
            auto* lift = findShown(home, QStringLiteral("liftBlockButton"));
            QVERIFY(lift);
            // Shown whole on the first screen, without scrolling.
            const QPointF at = lift->mapToScene(QPointF(0, lift->height()));
            QVERIFY2(at.y() <= size.height(), qPrintable(QString::number(at.y())));
            fx.grab(QStringLiteral("shell-home-blocked-%1-%2").arg(mode, sizeName(size)));
            QVERIFY(fx.errors().isEmpty());
        }
        QmlFixture fx;
        QVERIFY2(fx.load(kShell, QSize(1120, 760)), qPrintable(fx.errorText()));
        auto* lift = findShown(fx.root(), QStringLiteral("liftBlockButton"));
        clickItem(fx.window(), lift);
        QTRY_VERIFY(!s.rig.state->trafficBlocked());
        // Checks the request that reached the host as well as the state. Lifting also clears the
        // block-when-down setting, not just the block now in force.
        QCOMPARE(s.rig.host->lastArguments(QStringLiteral("setTrafficBlock")), (Json{{"enabled", false}}));
        QTRY_VERIFY(!findShown(fx.root(), QStringLiteral("liftBlockButton")));
        QVERIFY(!s.rig.state->blockWhenDown());
        QVERIFY(fx.errors().isEmpty());
    }

    // An error longer than two lines opens in place and copies whole, at the
    // smallest window and the default one.
    void aLongErrorReadsWholeAndCopies() {
        Shell s;
        QVERIFY(s.ready);
        const QString error = QStringLiteral(
            "VPN 서비스를 사용할 수 없습니다. 이 사용자가 miranto 그룹에 없다면 터미널에서 sudo adduser $USER miranto 를 "
            "실행한 뒤 로그아웃했다가 다시 로그인해 주세요. 그래도 같으면 MIRANTO를 다시 설치해 주세요. 이 안내는 "
            "연결을 누를 때마다 다시 확인합니다.");
        s.rig.host->on(QStringLiteral("start"), ScriptedHost::status(QStringLiteral("error"), error));
        QVERIFY(pending(s.rig.state->selectServer(s.rig.server(QStringLiteral("wide-kr-01")))).wait());
        auto run = pending(s.rig.state->toggleConnection());
        QVERIFY(s.rig.drive(run));
        QVERIFY(s.rig.state->statusLineIsError());
        const QString shown = s.rig.state->statusLine();
        // The text near the end of the error is still in the status line, so any shortening seen
        // below is done by the view and not by the state.
        QVERIFY2(shown.contains(QStringLiteral("다시 설치해 주세요")), qPrintable(shown));
        for (QSize size : {QSize(640, 480), QSize(1120, 760)}) {
            // Owns the message and the copy action. Declared before the fixture, it is destroyed
            // after it, so both outlive the window that refers to them.
            QObject owner;
            auto clipboard = std::make_shared<FakeClipboard>();
            auto* message = new TransientMessage(s.rig.clock, &owner);
            auto* copy = new ClipboardAction(clipboard, message, &owner);
            QmlFixture fx;
            QVERIFY2(fx.load(kShell, size), qPrintable(fx.errorText()));
            // Replaces the shell's message and copy action after loading, so the copied text lands
            // in the fake clipboard where the test can read it.
            fx.root()->setProperty("message", QVariant::fromValue(message));
            fx.root()->setProperty("copyAction", QVariant::fromValue(copy));
            auto* home = findShown(fx.root(), QStringLiteral("homePage"));
            auto* text = findShown(home, QStringLiteral("statusText"));
            QVERIFY(text->property("truncated").toBool());
            auto* expand = findShown(home, QStringLiteral("statusExpandButton"));
            QVERIFY(expand);
            QCOMPARE(textOf(expand), QStringLiteral("전체 보기"));
            // Where the narrow layout is shown, scrolls until the button lies 100 below the top of
            // the view, so the click can hit it. A button at 600 in the content gives a contentY
            // of 500.
            if (auto* page = findShown(home, QStringLiteral("narrowHome")))
                page->setProperty("contentY", expand->mapToItem(page->property("contentItem").value<QQuickItem*>(), QPointF()).y() - 100);
            clickItem(fx.window(), expand);
            // The same button toggles both ways: once the text is open, its label changes to the
            // one for folding.
            QTRY_VERIFY(!text->property("truncated").toBool());
            QVERIFY(text->property("lineCount").toInt() > 2);
            QCOMPARE(textOf(expand), QStringLiteral("접기"));
            fx.grab(QStringLiteral("shell-home-long-error-%1").arg(sizeName(size)));
            auto* copyButton = findShown(home, QStringLiteral("statusCopyButton"));
            QVERIFY(copyButton);
            // Copies by keyboard, with focus and Return, and then expects the full status line and
            // not the lines as laid out.
            copyButton->forceActiveFocus(Qt::TabFocusReason);
            QTest::keyClick(fx.window(), Qt::Key_Return);
            QCOMPARE(clipboard->content, shown);
            QVERIFY(fx.errors().isEmpty());
        }
    }

    // An empty list while a refresh runs turns a spinner, not a still icon.
    void loadingListSpins() {
        Shell s;
        QVERIFY(s.ready);
        // No demo server is a favourite at this point, so the filter empties the list without
        // touching the catalogue.
        s.rig.state->toggleFavoritesOnly();
        QTRY_COMPARE(s.rig.state->visibleCount(), 0);
        // Holds back one server list request by 800 ms, which keeps the refresh running long
        // enough to inspect. It is added before the shortcut that starts the refresh.
        s.rig.demo.addFault(Json{{"method", "GET"}, {"path", "/servers/available"}, {"delay_ms", 800}, {"times", 1}});
        QmlFixture fx;
        QVERIFY2(fx.load(kShell, QSize(1120, 760)), qPrintable(fx.errorText()));
        auto* home = findShown(fx.root(), QStringLiteral("homePage"));
        // An empty list alone must not show the spinner; this separates the idle case from the
        // refresh started next.
        QVERIFY(!findShown(home, QStringLiteral("listBusy")));
        QTest::keyClick(fx.window(), Qt::Key_R, Qt::ControlModifier);
        QTRY_VERIFY(s.rig.state->refreshingServers());
        auto* busy = findShown(home, QStringLiteral("listBusy"));
        QVERIFY(busy);
        QCOMPARE(textOf(findShown(home, QStringLiteral("emptyText"))), QStringLiteral("서버 목록을 불러오는 중…"));
        fx.grab(QStringLiteral("shell-home-loading-list"));
        // Allows 10 seconds instead of Qt's usual 5, since the reply is delayed on purpose. The
        // spinner must be gone once the refresh ends.
        QTRY_VERIFY_WITH_TIMEOUT(!s.rig.state->refreshingServers(), 10000);
        QVERIFY(!findShown(home, QStringLiteral("listBusy")));
        QVERIFY(fx.errors().isEmpty());
    }
};

// The class is declared in a .cpp with Q_OBJECT, so its moc output is included below, after the
// full definition.
TOVAR_TEST(ShellPicturesTest)
#include "pictures_test.moc"
