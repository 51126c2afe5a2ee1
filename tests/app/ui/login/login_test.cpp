/*
 * Drives the login screen, the app root and the login edit sheet as real QML windows over a
 * controller that talks to a demo service. A test first makes a SignedOut, checks its ready flag,
 * then loads QML and works it by clicks, keys and property writes. Results are read back from the
 * screen, from the AppState controller and from the demo service's record of requests. The
 * controller has to be installed before the QML loads and has to outlive it, so the tests declare
 * SignedOut before QmlFixture.
 */
#include "core/async.h"
#include "state/app_state.h"
#include "state_rig.h"
#include "support/qml_fixture.h"
#include "support/screen_helpers.h"
#include "support/test_registry.h"
#include "ui/common/transient_message.h"
#include "ui/theme/theme.h"

using namespace tovar;
using namespace tovar::test;
using namespace std::chrono_literals;

namespace {

const QUrl kLogin(QStringLiteral("qrc:/Tovar/ui/login/LoginScreen.qml"));
const QUrl kRoot(QStringLiteral("qrc:/Tovar/ui/shell/AppRoot.qml"));
const QUrl kEditHost(QStringLiteral("qrc:/Tovar/ui/login/LoginEditSheet.qml"));

// The clicks go to the window, so the text lands in whichever item has the active focus; callers
// must see to the focus first. The text passes through Latin-1, where a character outside that set
// becomes '?', so Korean text can't be typed this way.
void typeText(QQuickWindow* w, const QString& text) {
    for (char ch : text.toLatin1()) QTest::keyClick(w, ch);
}

QQuickItem* inputOf(QQuickItem* field) { return QmlFixture::findItem(field, QStringLiteral("input")); }

void typeInto(QQuickWindow* w, QQuickItem* field, const QString& text) {
    auto* input = inputOf(field);
    input->forceActiveFocus();
    input->setProperty("text", QString());
    typeText(w, text);
}

// A booted, signed-out controller over the demo service, installed for QML.
struct SignedOut {
    StateRig rig;
    // Stays false when a step of the set-up fails. A QVERIFY in the constructor would leave only
    // the constructor and let the test run on, so each test checks this flag itself.
    bool ready = false;
    explicit SignedOut(bool signIn = false) {
        if (!rig.startService()) return;
        rig.build();
        if (!rig.boot()) return;
        if (signIn && rig.signIn()) return;
        AppState::setInstance(rig.state.get());
        ready = true;
    }
    // Pending work is settled while the controller is still installed; then the global pointer is
    // cleared before the rig and its controller are destroyed. A QmlFixture declared after this
    // object is already gone by then, as locals are destroyed in reverse order.
    ~SignedOut() {
        rig.settle();
        AppState::setInstance(nullptr);
    }
    int logins() const { return rig.demo.requests(QStringLiteral("POST /auth/login")); }
};

}  // namespace

class LoginScreensTest : public TestCase {
    Q_OBJECT
private slots:
    // Runs after each test function and each data row, even when a failed QVERIFY left the
    // function early, so no test inherits the controller or theme of the one before.
    void cleanup() {
        AppState::setInstance(nullptr);
        Theme::install(nullptr);
    }

    // The first two rows must be refused before a request goes out. The blank user is three
    // spaces, which isEmpty() does not count as empty, so it really is typed; the empty password
    // is not typed at all.
    void loginAnswersUnderTheFields_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("requests");
        QTest::newRow("blank user") << "   " << "pw" << "아이디와 비밀번호를 입력해 주세요." << 0;
        QTest::newRow("no password") << "demo" << "" << "아이디와 비밀번호를 입력해 주세요." << 0;
        QTest::newRow("wrong password") << "demo" << "wrong-pass" << "아이디 또는 비밀번호가 올바르지 않습니다." << 1;
    }
    void loginAnswersUnderTheFields() {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, error);
        QFETCH(int, requests);
        SignedOut s;
        QVERIFY(s.ready);
        QmlFixture fx;
        QVERIFY2(fx.load(kLogin, QSize(860, 760)), qPrintable(fx.errorText()));
        auto* screen = fx.root();
        auto* userField = QmlFixture::findItem(screen, QStringLiteral("userField"));
        auto* passField = QmlFixture::findItem(screen, QStringLiteral("passwordField"));
        // Checked before any input, or an error box shown from the start would satisfy the wait
        // after the click.
        QVERIFY(!findShown(screen, QStringLiteral("errorBox")));
        if (!user.isEmpty()) typeInto(fx.window(), userField, user);
        if (!password.isEmpty()) typeInto(fx.window(), passField, password);
        clickItem(fx.window(), findShown(screen, QStringLiteral("loginButton")));
        QTRY_VERIFY(findShown(screen, QStringLiteral("errorBox")));
        QCOMPARE(textOf(findShown(screen, QStringLiteral("errorText"))), error);
        QCOMPARE(s.logins(), requests);
        // What was typed stays.
        QCOMPARE(inputOf(passField)->property("text").toString(), password);
        QVERIFY(!s.rig.state->signedIn());
        if (requests) fx.grab(QStringLiteral("login-with-error"));
        QVERIFY(fx.errors().isEmpty());
    }

    void enterMovesOnThenLogsInOnce() {
        SignedOut s;
        QVERIFY(s.ready);
        // The service takes its time, so the running login can be seen.
        s.rig.demo.addFault(Json{{"method", "POST"}, {"path", "/auth/login"}, {"delay_ms", 800}, {"times", 1}});
        QmlFixture fx;
        QVERIFY2(fx.load(kLogin, QSize(600, 900)), qPrintable(fx.errorText()));
        auto* screen = fx.root();
        auto* userInput = inputOf(QmlFixture::findItem(screen, QStringLiteral("userField")));
        auto* passInput = inputOf(QmlFixture::findItem(screen, QStringLiteral("passwordField")));
        QTRY_VERIFY(userInput->hasActiveFocus());
        QCOMPARE(textOf(findShown(screen, QStringLiteral("footer"))),
                 QStringLiteral("기기 ID ") + s.rig.state->deviceId()->left(8) + QStringLiteral("… · v1.4.2 (142)"));
        fx.grab(QStringLiteral("login-empty"));

        // The spaces around the name are there to be trimmed: the body that reaches the service is
        // compared with the bare name further down.
        typeText(fx.window(), QStringLiteral("  ") + s.rig.demo.username() + QStringLiteral(" "));
        QTest::keyClick(fx.window(), Qt::Key_Return);
        QVERIFY(passInput->hasActiveFocus());
        QCOMPARE(s.logins(), 0);
        typeText(fx.window(), s.rig.demo.password());
        QCOMPARE(passInput->property("echoMode").toInt(), 2);  // TextInput.Password
        QTest::keyClick(fx.window(), Qt::Key_Return);
        auto* button = findShown(screen, QStringLiteral("loginButton"));
        // No wait stands between the Return and these checks, so the controller must already count
        // as logging in. The 800 ms delay keeps it there for the checks and for the two repeated
        // attempts, which must not raise the request count above 1.
        QVERIFY(s.rig.state->loggingIn());
        QVERIFY(!button->isEnabled());
        QVERIFY(findShown(screen, QStringLiteral("loginRing")));
        clickItem(fx.window(), button);
        QTest::keyClick(fx.window(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(s.rig.state->signedIn(), 10000);
        QCOMPARE(s.logins(), 1);
        QCOMPARE(s.rig.demo.lastBody(QStringLiteral("POST /auth/login"))["username"].get<std::string>(),
                 s.rig.demo.username().toStdString());
        QVERIFY(!findShown(screen, QStringLiteral("errorBox")));
        QVERIFY(fx.errors().isEmpty());
    }

    // However the user signed in, the first Tab in the shell lands on a
    // control that shows the ring.
    void firstTabAfterSignInShowsTheRing_data() {
        QTest::addColumn<bool>("byMouse");
        QTest::newRow("Return in the password field") << false;
        QTest::newRow("a click on 로그인") << true;
    }
    // Starts from the app root and not from the login screen alone, because the focus has to pass
    // from the login to the shell when the one gives way to the other.
    void firstTabAfterSignInShowsTheRing() {
        QFETCH(bool, byMouse);
        SignedOut s;
        QVERIFY(s.ready);
        QmlFixture fx;
        QVERIFY2(fx.load(kRoot, QSize(1120, 760)), qPrintable(fx.errorText()));
        auto* w = fx.window();
        QQuickItem* userField = nullptr;
        // The assignment sits inside the macro so that the lookup is repeated at each poll until
        // the field is shown; the pointer keeps the last result.
        QTRY_VERIFY((userField = findShown(fx.root(), QStringLiteral("userField"))));
        QTRY_VERIFY(inputOf(userField)->hasActiveFocus());
        typeText(w, s.rig.demo.username());
        QTest::keyClick(w, Qt::Key_Return);
        typeText(w, s.rig.demo.password());
        if (byMouse) clickItem(w, findShown(fx.root(), QStringLiteral("loginButton")));
        else QTest::keyClick(w, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(findShown(fx.root(), QStringLiteral("appShell")), 10000);

        QTest::keyClick(w, Qt::Key_Tab);
        QQuickItem* focused = w->activeFocusItem();
        QVERIFY(focused);
        QVERIFY2(findShown(fx.root(), QStringLiteral("appShell"))->isAncestorOf(focused), qPrintable(focused->objectName()));
        QVERIFY2(findShown(focused, QStringLiteral("focusRing")), qPrintable(focused->objectName()));
        QVERIFY(fx.errors().isEmpty());
    }

    void eyeButtonShowsThePassword() {
        SignedOut s;
        QVERIFY(s.ready);
        QmlFixture fx;
        QVERIFY2(fx.load(kLogin, QSize(600, 900)), qPrintable(fx.errorText()));
        auto* field = QmlFixture::findItem(fx.root(), QStringLiteral("passwordField"));
        QCOMPARE(inputOf(field)->property("echoMode").toInt(), 2);
        clickItem(fx.window(), QmlFixture::findItem(field, QStringLiteral("eyeButton")));
        QCOMPARE(inputOf(field)->property("echoMode").toInt(), 0);
        QVERIFY(fx.errors().isEmpty());
    }

    void supportSheetFallsBackToTheBrand() {
        SignedOut s;
        QVERIFY(s.ready);
        // The case depends on this: with no support details in the controller, the sheet has to
        // take its body from brand() and leave the e-mail out.
        QVERIFY(!s.rig.state->support());
        QmlFixture fx;
        QVERIFY2(fx.load(kLogin, QSize(600, 900)), qPrintable(fx.errorText()));
        clickItem(fx.window(), findShown(fx.root(), QStringLiteral("supportButton")));
        auto* sheet = fx.root()->property("supportSheet").value<QObject*>();
        QTRY_VERIFY(sheet->property("opened").toBool());
        // The search starts at the window's content item, since a sheet over the page need not be
        // a child of the login screen.
        auto* overlay = fx.window()->contentItem();
        QCOMPARE(textOf(findShown(overlay, QStringLiteral("supportTitle"))), QStringLiteral("MIRANTO 고객센터"));
        QCOMPARE(textOf(findShown(overlay, QStringLiteral("supportBody"))), s.rig.state->brand().supportBody);
        QVERIFY(!findShown(overlay, QStringLiteral("supportEmail")));
        fx.grab(QStringLiteral("login-support-sheet"));
        clickItem(fx.window(), findShown(overlay, QStringLiteral("closeButton")));
        QTRY_VERIFY(!sheet->property("visible").toBool());
        QVERIFY(fx.errors().isEmpty());
    }

    void editSheetFillsSavesAndKeepsFailures() {
        SignedOut s(true);
        QVERIFY(s.ready);
        // Runs on the rig's clock, so the test decides when a message expires. It is declared
        // before the fixture because the sheet is given a pointer to it, which must stay valid
        // until the engine is gone.
        TransientMessage message(s.rig.clock);
        QmlFixture fx;
        // The sheet needs a window to open in.
        fx.engine().loadData(QByteArrayLiteral(
            "import QtQuick\nimport Tovar\nWindow { width: 600; height: 900; visible: true; color: Theme.background\n"
            "  property alias sheet: sheet\n  LoginEditSheet { id: sheet }\n}\n"));
        QVERIFY(!fx.engine().rootObjects().isEmpty());
        auto* window = qobject_cast<QQuickWindow*>(fx.engine().rootObjects().first());
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto* sheet = window->property("sheet").value<QObject*>();
        sheet->setProperty("message", QVariant::fromValue(&message));
        QMetaObject::invokeMethod(sheet, "open");
        QTRY_VERIFY(sheet->property("opened").toBool());
        auto* user = sheet->property("userField").value<QQuickItem*>();
        auto* pass = sheet->property("passwordField").value<QQuickItem*>();
        QCOMPARE(inputOf(user)->property("text").toString(), s.rig.demo.username());
        // The name is there once the sheet is open, but the password is waited for, as the vault
        // may answer later.
        QTRY_COMPARE(inputOf(pass)->property("text").toString(), s.rig.demo.password());
        QCOMPARE(inputOf(pass)->property("echoMode").toInt(), 2);
        window->grabWindow().save(outputDir() + QStringLiteral("/login-edit-sheet.png"));

        // A failed save keeps the sheet and the values and shows why.
        inputOf(pass)->setProperty("text", QStringLiteral("wrong-pass"));
        auto* save = QmlFixture::findItem(window->contentItem(), QStringLiteral("saveButton"));
        clickItem(window, save);
        // This wait can't pass before the save has begun: a click sets saving at once, as the
        // check after the second click shows.
        QTRY_VERIFY(!sheet->property("saving").toBool());
        QVERIFY(sheet->property("opened").toBool());
        QCOMPARE(inputOf(pass)->property("text").toString(), QStringLiteral("wrong-pass"));
        QCOMPARE(message.text(), QStringLiteral("아이디 또는 비밀번호가 올바르지 않습니다."));
        QVERIFY(message.shown());
        auto* snack = QmlFixture::findItem(window->contentItem(), QStringLiteral("sheetSnack"));
        QVERIFY(snack);
        QTRY_COMPARE(snack->opacity(), 1.0);
        QCOMPARE(textOf(QmlFixture::findItem(snack, QStringLiteral("snackText"))), message.text());
        window->grabWindow().save(outputDir() + QStringLiteral("/login-edit-sheet-failed.png"));
        // Moves the clock by exactly one message lifetime, without real waiting, so the old error
        // is gone before the next save puts up its own message.
        s.rig.clock->advance(TransientMessage::kDuration);
        QVERIFY(!message.shown());

        inputOf(pass)->setProperty("text", s.rig.demo.password());
        clickItem(window, save);
        QVERIFY(sheet->property("saving").toBool());
        QCOMPARE(textOf(save), QStringLiteral("저장 중…"));
        QTRY_VERIFY(!sheet->property("visible").toBool());
        QCOMPARE(message.text(), QStringLiteral("계정 정보를 저장했습니다."));
        // Looks past the message into the secure store: it must hold the password that was
        // accepted, not the one refused before.
        QCOMPARE(s.rig.secure->items.value(QStringLiteral("tovar.kesto.auto_login.pass")), s.rig.demo.password());
        QVERIFY(fx.errors().isEmpty());
    }

    // A saved password may arrive after the user has begun to type. The test holds the sheet in
    // that state and then fires the vault's signal by hand with a different value, so a sheet that
    // overwrote the field would be noticed.
    void typedPasswordWinsOverTheVault() {
        SignedOut s(true);
        QVERIFY(s.ready);
        QmlFixture fx;
        fx.engine().loadData(QByteArrayLiteral(
            "import QtQuick\nimport Tovar\nWindow { width: 600; height: 900; visible: true\n"
            "  property alias sheet: sheet\n  LoginEditSheet { id: sheet }\n}\n"));
        auto* window = qobject_cast<QQuickWindow*>(fx.engine().rootObjects().first());
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto* sheet = window->property("sheet").value<QObject*>();
        // Nothing saved yet: the sheet is still waiting for the vault.
        s.rig.secure->items.clear();
        QMetaObject::invokeMethod(sheet, "open");
        QTRY_VERIFY(sheet->property("opened").toBool());
        // Proves the set-up: a sheet that was no longer waiting could ignore the late signal for
        // another reason, and the test would show nothing.
        QVERIFY(sheet->property("awaitingVault").toBool());
        auto* pass = inputOf(sheet->property("passwordField").value<QQuickItem*>());
        pass->setProperty("text", QStringLiteral("typed"));
        // The vault answers late: what was typed stays.
        emit s.rig.state->savedPasswordLoaded(QStringLiteral("from-vault"));
        QCOMPARE(pass->property("text").toString(), QStringLiteral("typed"));
        QVERIFY(fx.errors().isEmpty());
    }
};

// The .moc include after this is needed because the Q_OBJECT class is declared in a .cpp and not
// in a header; without it the class's meta-object code would be missing at link time.
TOVAR_TEST(LoginScreensTest)
#include "login_test.moc"
