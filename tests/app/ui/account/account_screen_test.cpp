/*
 * Drives the account screen and the device manager by mouse clicks inside the real shell, over a
 * controller signed in to a demo server and a VPN host that answers from a script. A test builds
 * Screens, checks ready, loads the shell at a window size and then pushes one page; that order
 * matters, because the QML needs the controller and the message object in place. Results are read
 * back from several sides: the texts on screen, the controller's state, the requests the demo
 * server counted and the commands the host received. The controller is installed process-wide, so
 * it has to be taken away again after each test.
 */
#include "brand/brands.h"
#include "state/app_state.h"
#include "state_rig.h"
#include "support/qml_fixture.h"
#include "support/screen_helpers.h"
#include "support/test_registry.h"
#include "ui/common/transient_message.h"
#include "ui/shell/shell_navigator.h"
#include "ui/theme/theme.h"

#include <QQuickItem>

using namespace tovar;
using namespace tovar::test;
using namespace std::chrono_literals;

namespace {

const QUrl kShell(QStringLiteral("qrc:/Tovar/ui/shell/AppShell.qml"));
const QUrl kAccount(QStringLiteral("qrc:/Tovar/ui/account/AccountScreen.qml"));
const QUrl kDevices(QStringLiteral("qrc:/Tovar/ui/account/DeviceManagerScreen.qml"));
const QString kNoId = QStringLiteral("이 기기의 세션 ID를 받지 못해 종료할 수 없습니다. 새로고침 후 다시 시도해 주세요.");

// The shell over a signed-in controller, with its snack bar on the rig's clock.
struct Screens {
    // The rig is declared first and so destroyed last, as members go in reverse order: the
    // controller is still alive while the QML scene on top of it is torn down.
    StateRig rig;
    QmlFixture fx;
    std::unique_ptr<TransientMessage> message;
    // Stays false when a set-up step fails. A constructor cannot return a result and QVERIFY does
    // not work outside a test function, so the tests check this flag first.
    bool ready = false;

    // With connected set, this device also brings its VPN up and registers a session, so it
    // appears in the device list itself. Without it the account is signed in but this device has
    // no session to show.
    explicit Screens(bool connected) {
        rig.host->on(QStringLiteral("stop"), ScriptedHost::status(QStringLiteral("disconnected")));
        // An early return leaves ready false and the process-wide instance untouched.
        if (!rig.signedInWithCatalogue()) return;
        if (connected) {
            rig.host->on(QStringLiteral("start"), ScriptedHost::status(QStringLiteral("connected"), QStringLiteral("WIDE 연결됨"),
                                                                       QStringLiteral("wide")));
            // The host gives the same answer to a status query as to the start, so a later query
            // does not contradict the connection just made.
            rig.host->on(QStringLiteral("status"), ScriptedHost::status(QStringLiteral("connected"), QStringLiteral("WIDE 연결됨"),
                                                                        QStringLiteral("wide")));
            // The choice of server is waited for before the connection is toggled, so that the
            // connection is made to wide-kr-01.
            if (!pending(rig.state->selectServer(rig.server(QStringLiteral("wide-kr-01")))).wait()) return;
            auto run = pending(rig.state->toggleConnection());
            // A finished run is not enough: without a registered session id the server would have
            // no row for this device, and the tests that count rows would fail for the wrong
            // reason.
            if (!rig.drive(run) || !rig.state->registeredSessionId()) return;
        }
        // Installed before load() creates any QML. The message gets the rig's clock, so a test can
        // let it expire by advancing that clock instead of waiting.
        AppState::setInstance(rig.state.get());
        message = std::make_unique<TransientMessage>(rig.clock);
        ready = true;
    }
    ~Screens() {
        // Work still under way ends while the controller is installed and the members exist; only
        // then is the instance cleared. The other order would let a late step meet a null
        // instance.
        rig.settle();
        AppState::setInstance(nullptr);
    }

    // False means either that the QML did not load or that the snack bar is not attached to the
    // window. Call it once ready is true, since it hands the message object over to the shell.
    bool load(QSize size) {
        if (!fx.load(kShell, size)) return false;
        fx.root()->setProperty("message", QVariant::fromValue<QObject*>(message.get()));
        // The fixture gives the shell its window after making it: the snack bar must still reach the overlay.
        auto* bar = fx.root()->findChild<QQuickItem*>(QStringLiteral("snackBar"));
        // findChild follows QObject ownership, which says nothing about what is drawn. An item can
        // be found and still have no visual parent or window, so both are checked here.
        return bar && bar->parentItem() && bar->window() == fx.window();
    }
    QQuickItem* shell() const { return fx.root(); }
    QQuickItem* stack() const { return shell()->property("pageStack").value<QQuickItem*>(); }
    // Dialogs, sheets and the snack bar are looked up from here, the root of the whole window,
    // because they are not drawn inside the page that opens them.
    QQuickItem* overlay() const { return fx.window()->contentItem(); }
    // Pushes a page the way the shell's screens do; the page once it has settled.
    QQuickItem* push(const QUrl& url) {
        // The push starts from the home page, so that page must be on top: the tests call this
        // once, right after load(). Further pages are opened by clicking, as a user would.
        QQuickItem* page = ShellScope::push(findShown(shell(), QStringLiteral("homePage")), url);
        if (!page) return nullptr;
        // A click during the slide could land on a moving item, so the page is handed out once the
        // stack is at rest; if that does not happen in time the result is null.
        if (!QTest::qWaitFor([&] { return !stack()->property("busy").toBool(); })) return nullptr;
        return page;
    }
    // Counts the home page too: 1 is home alone, 2 a page over it, 3 the device manager opened
    // from the account screen.
    int depth() const { return stack()->property("depth").toInt(); }

    // Signs a second device of the account in and connects it; its session id.
    QString connectOtherDevice(const QString& deviceId, const QString& name) {
        // A separate client with the same account but its own device id, so the server sees
        // another device. It does not go through the controller, whose list therefore knows
        // nothing of the new session until it is loaded again.
        ApiClient other(rig.clock, {}, rig.demo.baseUrl(0), rig.demo.baseUrl(1));
        auto login = pending(other.login(LoginRequest::make(rig.demo.username(), rig.demo.password(), deviceId, name,
                                                            QStringLiteral("1.4.2 (142)"), kestoBrand())));
        // Any failed or late step gives an empty string, which the callers check with isEmpty().
        if (!login.wait(10000) || login.failed()) return {};
        // The token from the login is handed to the client before the calls that follow, which act
        // for the signed-in account.
        other.updateToken(login.value().accessToken);
        auto grant = pending(other.connectSession(QStringLiteral("auto"), deviceId,
                                                  rig.server(QStringLiteral("wide-kr-01")), QString()));
        if (!grant.wait(10000) || grant.failed()) return {};
        // The session id is taken from the server's own list by matching the device id, so a
        // returned id also proves that the server counts the session as active.
        auto list = pending(other.activeSessions());
        if (!list.wait(10000) || list.failed()) return {};
        for (const auto& s : list.value())
            if (s.deviceId == deviceId) return s.id;
        return {};
    }
};

// Asks for deviceRow0, deviceRow1 and so on until a name is not found; with two rows that makes
// three lookups. The rows belong to the QML scene and can go when the list changes, so the tests
// fetch them again after a change.
QList<QQuickItem*> deviceRows(QQuickItem* page) {
    QList<QQuickItem*> rows;
    for (int i = 0;; ++i) {
        auto* row = findShown(page, QStringLiteral("deviceRow%1").arg(i));
        if (!row) return rows;
        rows << row;
    }
}

// The first row whose device name matches exactly, or null. Null is a useful answer as well: it
// shows that a row has gone.
QQuickItem* rowNamed(QQuickItem* page, const QString& name) {
    for (auto* row : deviceRows(page))
        if (textOf(findShown(row, QStringLiteral("deviceName"))) == name) return row;
    return nullptr;
}

// The shell's snack bar on screen with that text, once it has faded in.
bool snackShows(QQuickItem* overlay, const QString& text) {
    // The fade runs in real time, so this polls while events are handled. The message itself
    // expires on the rig's clock, which stands still meanwhile, so it cannot run out during the
    // wait.
    return QTest::qWaitFor([&] {
        auto* bar = findShown(overlay, QStringLiteral("snackBar"));
        return bar && bar->opacity() == 1.0 && textOf(findShown(bar, QStringLiteral("snackText"))) == text;
    });
}

// A Qt Quick popup is not an item, so it is not found by a search of the visual tree; the page
// exposes it as a property instead. The result is null if the property is missing or holds no
// object.
QObject* popup(QQuickItem* page, const char* name) { return page->property(name).value<QObject*>(); }

}  // namespace

// Each test function builds its own Screens and ends by checking that the QML reported no errors,
// so a broken binding fails the test even when the texts are right.
class AccountScreenTest : public TestCase {
    Q_OBJECT
private slots:
    // Qt Test calls this after each test function and each data row, also after a failure, so
    // neither a controller nor a theme is left for the next one.
    void cleanup() {
        AppState::setInstance(nullptr);
        Theme::install(nullptr);
    }

    // The two sizes give a wide and a narrow layout; the name column is the name of the picture
    // that is grabbed.
    void accountShowsWhoAndLeadsOn_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("name");
        QTest::newRow("wide") << QSize(1280, 800) << "account-wide";
        QTest::newRow("narrow") << QSize(600, 900) << "account-narrow";
    }
    void accountShowsWhoAndLeadsOn() {
        QFETCH(QSize, size);
        QFETCH(QString, name);
        Screens s(false);
        QVERIFY(s.ready);
        QVERIFY2(s.load(size), qPrintable(s.fx.errorText()));
        QQuickItem* page = s.push(kAccount);
        QVERIFY(page);
        QCOMPARE(s.depth(), 2);
        QCOMPARE(textOf(findShown(page, QStringLiteral("appBarTitle"))), QStringLiteral("계정"));
        QCOMPARE(textOf(findShown(page, QStringLiteral("accountName"))), s.rig.demo.username());
        const QString summary = textOf(findShown(page, QStringLiteral("accountSummary")));
        QCOMPARE(summary, s.rig.state->accountSummary());
        // The comparison above would also pass if both sides were empty, so a fixed part of the
        // text is looked for too.
        QVERIFY(summary.contains(QStringLiteral("동시접속 ")));
        QCOMPARE(textOf(findShown(page, QStringLiteral("accountFooter"))),
                 QStringLiteral("v") + s.rig.state->appVersion() + QStringLiteral(" · MIRANTO"));
        auto* summaryText = findShown(page, QStringLiteral("accountSummary"));
        // Checked with the font the item really uses, since another font might have the Korean
        // glyphs when this one lacks them.
        QVERIFY(rendersWithoutTofu(summary, summaryText->property("font").value<QFont>()));
        s.fx.grab(name);

        // The device manager goes over it, and back returns here.
        clickItem(s.fx.window(), findShown(page, QStringLiteral("devicesTile")));
        QTRY_COMPARE(s.depth(), 3);
        // The depth alone does not say that the transition is over, so the busy flag is waited for
        // before the next click.
        QTRY_VERIFY(!s.stack()->property("busy").toBool());
        // This page was pushed by the account screen itself, so it is fetched from the stack and
        // its object name tells whether the right one opened.
        auto* devices = s.stack()->property("currentItem").value<QQuickItem*>();
        QCOMPARE(devices->objectName(), QStringLiteral("deviceManagerScreen"));
        clickItem(s.fx.window(), findShown(devices, QStringLiteral("backButton")));
        QTRY_COMPARE(s.depth(), 2);
        QTRY_VERIFY(!s.stack()->property("busy").toBool());

        // The login edit sheet opens over it.
        clickItem(s.fx.window(), findShown(page, QStringLiteral("loginEditTile")));
        QTRY_VERIFY(findShown(s.overlay(), QStringLiteral("userField")));
        QCOMPARE(findShown(s.overlay(), QStringLiteral("userField"))->property("text").toString(), s.rig.demo.username());
        // Starts from a field inside the sheet and climbs the QObject parents, because the sheet
        // is a popup and not an item. If no parent has the name the loop ends at null and the
        // check below fails.
        QObject* sheet = findShown(s.overlay(), QStringLiteral("userField"));
        while (sheet && sheet->objectName() != QStringLiteral("loginEditSheet")) sheet = sheet->parent();
        QVERIFY(sheet);
        QTRY_VERIFY(sheet->property("opened").toBool());
        QMetaObject::invokeMethod(sheet, "close");
        // Waits until the field has left the screen, so that the click on the back button reaches
        // the page beneath.
        QTRY_VERIFY(!findShown(s.overlay(), QStringLiteral("userField")));

        clickItem(s.fx.window(), findShown(page, QStringLiteral("backButton")));
        QTRY_COMPARE(s.depth(), 1);
        QVERIFY(s.fx.errors().isEmpty());
    }

    // Cancels first and confirms second within one session, so the second half also shows that the
    // dialog can be opened again after a cancel.
    void signOutAsksFirst() {
        Screens s(false);
        QVERIFY(s.ready);
        QVERIFY2(s.load(QSize(1280, 800)), qPrintable(s.fx.errorText()));
        QQuickItem* page = s.push(kAccount);
        QVERIFY(page);
        QObject* dialog = popup(page, "logoutDialog");
        QVERIFY(dialog);

        clickItem(s.fx.window(), findShown(page, QStringLiteral("logoutButton")));
        // For a popup, opened turns true once the opening transition has ended, so the buttons are
        // in their final place when they are clicked.
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(dialog->property("title").toString(), QStringLiteral("로그아웃"));
        QCOMPARE(textOf(findShown(s.overlay(), QStringLiteral("confirmText"))),
                 QStringLiteral("저장된 로그인 정보를 삭제합니다. 계속할까요?"));
        QCOMPARE(textOf(findShown(s.overlay(), QStringLiteral("confirmButton"))), QStringLiteral("로그아웃"));
        s.fx.grab(QStringLiteral("account-logout-dialog"));

        // Cancelling changes nothing.
        clickItem(s.fx.window(), findShown(s.overlay(), QStringLiteral("cancelButton")));
        // Here visible is the one to wait for: it stays true through the closing transition, while
        // opened is already false.
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QVERIFY(s.rig.state->signedIn());
        QVERIFY(s.rig.storage->accessToken().has_value());
        QCOMPARE(s.depth(), 2);

        clickItem(s.fx.window(), findShown(page, QStringLiteral("logoutButton")));
        QTRY_VERIFY(dialog->property("opened").toBool());
        clickItem(s.fx.window(), findShown(s.overlay(), QStringLiteral("confirmButton")));
        QTRY_VERIFY(!s.rig.state->signedIn());
        // Checked without waiting: by the time the controller says it is signed out, the stored
        // token must already be gone.
        QVERIFY(!s.rig.storage->accessToken().has_value());
        // Once signed out the screen closes itself.
        QTRY_COMPARE(s.depth(), 1);
        QVERIFY(s.fx.errors().isEmpty());
    }

    void devicesListThisDeviceFirstAndMarked_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("name");
        // The names end in -list to keep these pictures apart from those of loadingThenEmpty,
        // which start with devices-wide and devices-narrow as well.
        QTest::newRow("wide") << QSize(1280, 800) << "devices-wide-list";
        QTest::newRow("narrow") << QSize(600, 900) << "devices-narrow-list";
    }
    void devicesListThisDeviceFirstAndMarked() {
        QFETCH(QSize, size);
        QFETCH(QString, name);
        Screens s(true);
        QVERIFY(s.ready);
        QVERIFY(!s.connectOtherDevice(QStringLiteral("dev-office"), QStringLiteral("사무실 PC")).isEmpty());
        // The controller holds no sessions before the page opens, so the rows seen later must come
        // from the page's own request.
        QVERIFY(s.rig.state->activeSessions().isEmpty());
        QVERIFY2(s.load(size), qPrintable(s.fx.errorText()));
        // Opened by its file, as the settings do: it loads the list by itself.
        QQuickItem* page = s.push(kDevices);
        QVERIFY(page);
        QCOMPARE(textOf(findShown(page, QStringLiteral("appBarTitle"))), QStringLiteral("내 기기 관리"));
        QTRY_COMPARE(deviceRows(page).size(), 2);
        // The rows can be there before the loading flag falls, and the refresh button is checked
        // below in its enabled state, so both are waited for.
        QTRY_VERIFY(!s.rig.state->loadingSessions());
        const auto rows = deviceRows(page);
        QVERIFY(findShown(rows[0], QStringLiteral("thisDeviceBadge")));
        QCOMPARE(findShown(rows[0], QStringLiteral("deviceIcon"))->property("name").toString(), QStringLiteral("phone"));
        QVERIFY(!findShown(rows[1], QStringLiteral("thisDeviceBadge")));
        QCOMPARE(textOf(findShown(rows[1], QStringLiteral("deviceName"))), QStringLiteral("사무실 PC"));
        QCOMPARE(textOf(findShown(rows[1], QStringLiteral("deviceDetail"))), QStringLiteral("WIDE · 방금"));
        // Two sessions are active, this device's and the one of dev-office, against a limit of
        // three.
        QCOMPARE(textOf(findShown(page, QStringLiteral("usageLabel"))), QStringLiteral("동시접속 2 / 3대"));
        QVERIFY(!findShown(page, QStringLiteral("emptyState")));
        auto* refresh = findShown(page, QStringLiteral("refreshButton"));
        QVERIFY(refresh->isEnabled());
        QCOMPARE(refresh->property("tooltip").toString(), QStringLiteral("새로고침"));
        // A centred column at most 520 wide; from 1000 wide, two tiles to a line in up to 900.
        auto* tiles = findShown(page, QStringLiteral("deviceTiles"));
        const QRectF box = tiles->mapRectToScene(QRectF(0, 0, tiles->width(), tiles->height()));
        const bool two = size.width() >= 1000;
        // At 1280 the room is 1280 - 64 = 1216, so the cap of 900 decides; at 600 it is 600 - 32 =
        // 568, so the cap of 520 does.
        QCOMPARE(box.width(), two ? qMin(900.0, size.width() - 64.0) : qMin(520.0, size.width() - 32.0));
        QCOMPARE(box.center().x(), size.width() / 2.0);
        QVERIFY(rows[0]->width() <= 520);
        // One comparison serves both sizes: at 1280 the two tiles must start at the same height,
        // at 600 they must not.
        QCOMPARE(rows[0]->mapToScene(QPointF()).y() == rows[1]->mapToScene(QPointF()).y(), two);
        auto* detail = findShown(rows[1], QStringLiteral("deviceDetail"));
        QVERIFY(rendersWithoutTofu(QStringLiteral("사무실 PC 이 기기 강제 종료 동시 접속 한도"), detail->property("font").value<QFont>()));
        s.fx.grab(name);
        QVERIFY(s.fx.errors().isEmpty());
    }

    void endingAnotherDeviceRemovesItsRow() {
        Screens s(true);
        QVERIFY(s.ready);
        const QString other = s.connectOtherDevice(QStringLiteral("dev-office"), QStringLiteral("사무실 PC"));
        QVERIFY(!other.isEmpty());
        QVERIFY2(s.load(QSize(1280, 800)), qPrintable(s.fx.errorText()));
        QQuickItem* page = s.push(kDevices);
        QVERIFY(page);
        QTRY_VERIFY(rowNamed(page, QStringLiteral("사무실 PC")));
        QObject* dialog = popup(page, "stopDialog");

        // This device's row has a stop button of the same name, so the button is searched for
        // inside the named row and not in the page.
        clickItem(s.fx.window(), findShown(rowNamed(page, QStringLiteral("사무실 PC")), QStringLiteral("forceStopButton")));
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(dialog->property("title").toString(), QStringLiteral("기기 연결 종료"));
        QCOMPARE(textOf(findShown(s.overlay(), QStringLiteral("confirmText"))), QStringLiteral("사무실 PC의 접속을 종료할까요?"));
        QCOMPARE(textOf(findShown(s.overlay(), QStringLiteral("confirmButton"))), QStringLiteral("종료"));
        s.fx.grab(QStringLiteral("devices-stop-dialog"));
        clickItem(s.fx.window(), findShown(s.overlay(), QStringLiteral("confirmButton")));
        QTRY_COMPARE(deviceRows(page).size(), 1);
        QTRY_COMPARE(s.message->text(), QStringLiteral("기기 연결을 종료했습니다."));
        QVERIFY(s.message->shown());
        // The path holds the other device's session id, so a count of one shows both that the
        // right session was ended and that the request was not sent twice.
        QCOMPARE(s.rig.demo.requests(QStringLiteral("POST /sessions/") + other + QStringLiteral("/disconnect")), 1);
        // Ending another device must leave this device's own VPN connection up.
        QVERIFY(s.rig.state->status().isUp());
        QVERIFY(!rowNamed(page, QStringLiteral("사무실 PC")));
        // The checks above read the message object; this one makes sure that the text is really
        // drawn.
        QVERIFY(snackShows(s.overlay(), QStringLiteral("기기 연결을 종료했습니다.")));
        s.fx.grab(QStringLiteral("devices-after-stop"));
        // Moving the clock by the full display time hides the message at once, with no real
        // waiting.
        s.rig.clock->advance(TransientMessage::kDuration);
        QVERIFY(!s.message->shown());
        QVERIFY(s.fx.errors().isEmpty());
    }

    void endingThisDeviceDisconnects() {
        Screens s(true);
        QVERIFY(s.ready);
        QVERIFY2(s.load(QSize(1280, 800)), qPrintable(s.fx.errorText()));
        QQuickItem* page = s.push(kDevices);
        QVERIFY(page);
        // No other device was signed in, so the single row is this device's own.
        QTRY_COMPARE(deviceRows(page).size(), 1);
        QObject* dialog = popup(page, "stopDialog");
        clickItem(s.fx.window(), findShown(deviceRows(page)[0], QStringLiteral("forceStopButton")));
        QTRY_VERIFY(dialog->property("opened").toBool());
        // For this device the question has a second line, warning that the app's VPN connection
        // goes down too.
        QCOMPARE(textOf(findShown(s.overlay(), QStringLiteral("confirmText"))),
                 QStringLiteral("이 기기의 접속을 종료할까요?\n앱의 VPN 연결도 함께 해제됩니다."));
        s.fx.grab(QStringLiteral("devices-stop-this-dialog"));
        clickItem(s.fx.window(), findShown(s.overlay(), QStringLiteral("confirmButton")));
        QTRY_COMPARE(s.message->text(), QStringLiteral("기기 연결을 종료했습니다."));
        // Not retried on purpose: when the message appears, the host must already have had its one
        // stop command and the status must be down. The status falls because the script answers
        // stop with disconnected.
        QCOMPARE(s.rig.host->count(QStringLiteral("stop")), 1);
        QVERIFY(!s.rig.state->status().isUp());
        QTRY_VERIFY(findShown(page, QStringLiteral("emptyState")));
        QVERIFY(s.fx.errors().isEmpty());
    }

    void cancellingTheEndKeepsTheRow() {
        // This device is not connected here, so the other device's session is the one row and
        // index 0 is sure to be it.
        Screens s(false);
        QVERIFY(s.ready);
        QVERIFY(!s.connectOtherDevice(QStringLiteral("dev-office"), QStringLiteral("사무실 PC")).isEmpty());
        QVERIFY2(s.load(QSize(1280, 800)), qPrintable(s.fx.errorText()));
        QQuickItem* page = s.push(kDevices);
        QTRY_COMPARE(deviceRows(page).size(), 1);
        QObject* dialog = popup(page, "stopDialog");
        clickItem(s.fx.window(), findShown(deviceRows(page)[0], QStringLiteral("forceStopButton")));
        QTRY_VERIFY(dialog->property("opened").toBool());
        // Counted just before the cancel and compared afterwards, so requests made during set-up
        // do not matter and one caused by the cancel would show.
        const int ends = s.rig.demo.requests(QStringLiteral("POST /sessions/"));
        clickItem(s.fx.window(), findShown(s.overlay(), QStringLiteral("cancelButton")));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QCOMPARE(deviceRows(page).size(), 1);
        QCOMPARE(s.rig.demo.requests(QStringLiteral("POST /sessions/")), ends);
        QVERIFY(!s.message->shown());
        QVERIFY(s.fx.errors().isEmpty());
    }

    void anotherDeviceWithoutIdIsRefused() {
        Screens s(false);
        QVERIFY(s.ready);
        QVERIFY2(s.load(QSize(1280, 800)), qPrintable(s.fx.errorText()));
        QQuickItem* page = s.push(kDevices);
        // An answer still on its way could replace the list set by hand below, so the page's own
        // load is waited out first.
        QTRY_VERIFY(!s.rig.state->loadingSessions());
        SessionInfo nameless;
        // Only the device id is filled in. The session id stays empty, and so do the name and the
        // other fields, which makes the row fall back to its substitute texts.
        nameless.deviceId = QStringLiteral("elsewhere");
        s.rig.state->setActiveSessionsForTest({nameless});
        s.rig.state->notify();
        QTRY_COMPARE(deviceRows(page).size(), 1);
        auto* row = deviceRows(page)[0];
        QCOMPARE(textOf(findShown(row, QStringLiteral("deviceName"))), QStringLiteral("다른 기기"));
        QCOMPARE(textOf(findShown(row, QStringLiteral("deviceDetail"))), QStringLiteral("기타 · 세션 ID 없음 · 새로고침 필요"));
        // The button can be clicked even without a session id; the refusal comes as a message.
        clickItem(s.fx.window(), findShown(row, QStringLiteral("forceStopButton")));
        QTRY_COMPARE(s.message->text(), kNoId);
        // Looked at after the message has arrived, when the click has been dealt with: the user
        // must not be asked to confirm something that cannot be done.
        QVERIFY(!popup(page, "stopDialog")->property("visible").toBool());
        QVERIFY(snackShows(s.overlay(), kNoId));
        s.fx.grab(QStringLiteral("devices-no-id"));
        QVERIFY(s.fx.errors().isEmpty());
    }

    void loadingThenEmpty_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("name");
        QTest::newRow("wide") << QSize(1280, 800) << "devices-wide";
        QTest::newRow("narrow") << QSize(600, 900) << "devices-narrow";
    }
    void loadingThenEmpty() {
        QFETCH(QSize, size);
        QFETCH(QString, name);
        Screens s(false);
        QVERIFY(s.ready);
        // A slow answer holds the screen in its loading state for a while.
        s.rig.demo.addFault(Json{{"method", "GET"}, {"path", "/sessions/active"}, {"delay_ms", 1500}, {"status", 200},
                                 {"body", Json{{"sessions", Json::array()}}}, {"times", 1}});
        // The delayed answer is set up before the page opens, because the page asks for the list
        // by itself as soon as it is there. It is meant for one request and holds an empty list.
        QVERIFY2(s.load(size), qPrintable(s.fx.errorText()));
        QQuickItem* page = s.push(kDevices);
        QVERIFY(page);
        // From here to the end of the loading checks the 1500 ms delay is running, so they are
        // plain checks without retries.
        QTRY_VERIFY(s.rig.state->loadingSessions());
        QCOMPARE(textOf(findShown(page, QStringLiteral("emptyTitle"))), QStringLiteral("접속 기기를 불러오는 중…"));
        QVERIFY(!findShown(page, QStringLiteral("emptyLine")));
        // While a request is under way the button is off, so a second one cannot be started by
        // hand.
        QVERIFY(!findShown(page, QStringLiteral("refreshButton"))->isEnabled());
        QVERIFY(findShown(page, QStringLiteral("devicesBusy")));
        s.fx.grab(name + QStringLiteral("-loading"));
        // The answer is held back on purpose, so this wait gets more than the usual five seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!s.rig.state->loadingSessions(), 10000);
        QCOMPARE(textOf(findShown(page, QStringLiteral("emptyTitle"))), QStringLiteral("현재 접속 중인 다른 기기가 없습니다."));
        QCOMPARE(textOf(findShown(page, QStringLiteral("emptyLine"))), QStringLiteral("이 기기에서만 로그인되어 있습니다."));
        QCOMPARE(textOf(findShown(page, QStringLiteral("usageLabel"))), QStringLiteral("동시접속 0 / 3대"));
        QVERIFY(findShown(page, QStringLiteral("refreshButton"))->isEnabled());
        // An empty list is a normal answer and not an error, so no message appears.
        QVERIFY(!s.message->shown());
        s.fx.grab(name + QStringLiteral("-empty"));
        QVERIFY(s.fx.errors().isEmpty());
    }

    void failedRefreshKeepsTheListAndSaysSo() {
        Screens s(false);
        QVERIFY(s.ready);
        QVERIFY(!s.connectOtherDevice(QStringLiteral("dev-office"), QStringLiteral("사무실 PC")).isEmpty());
        QVERIFY2(s.load(QSize(1280, 800)), qPrintable(s.fx.errorText()));
        QQuickItem* page = s.push(kDevices);
        QTRY_COMPARE(deviceRows(page).size(), 1);
        QTRY_VERIFY(!s.rig.state->loadingSessions());
        // Added after the first load has ended, so the list is already filled and the failure hits
        // the refresh. The detail in the body comes back in brackets at the end of the message.
        s.rig.demo.addFault(Json{{"method", "GET"}, {"path", "/sessions/active"}, {"status", 503}, {"body", {{"detail", "점검 중"}}}});
        const int lists = s.rig.demo.requests(QStringLiteral("GET /sessions/active"));
        clickItem(s.fx.window(), findShown(page, QStringLiteral("refreshButton")));
        QTRY_COMPARE(s.message->text(), QStringLiteral("기기 목록을 불러오지 못했습니다. (점검 중)"));
        // Asks for more requests and not for exactly one more, so the test does not depend on how
        // often the client tries.
        QVERIFY(s.rig.demo.requests(QStringLiteral("GET /sessions/active")) > lists);
        QCOMPARE(s.rig.state->noticeText(), QStringLiteral("기기 목록을 불러오지 못했습니다. (점검 중)"));
        // The row from the earlier load stays; a failed refresh must not look like an empty list.
        QCOMPARE(deviceRows(page).size(), 1);
        QVERIFY(snackShows(s.overlay(), QStringLiteral("기기 목록을 불러오지 못했습니다. (점검 중)")));
        s.fx.grab(QStringLiteral("devices-refresh-failed"));
        QVERIFY(s.fx.errors().isEmpty());
    }
};

TOVAR_TEST(AccountScreenTest)
#include "account_screen_test.moc"
