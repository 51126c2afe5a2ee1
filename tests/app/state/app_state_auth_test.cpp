/*
 * Runs sign-in, silent token renewal and logout of an AppState against a local demo service, and
 * checks the outcome from three sides: the state's own getters, what is left in storage, and the
 * requests the service counted. Every test builds a fresh StateRig in a fixed order: start the
 * service, prepare stored data or a failing store, build, boot, then act. Faults are added to the
 * service just before the action they should hit, because boot can send requests of its own. Calls
 * that finish later are wrapped in pending() and waited for, while timers follow the rig's clock,
 * which moves only when a test advances it.
 */
#include "data/local/credential_vault.h"
#include "state_rig.h"
#include "support/test_registry.h"

using namespace tovar;
using namespace tovar::test;
using namespace std::chrono_literals;

namespace {
// Describes one refusal for the demo service. The default of -1 for times keeps the fault in force
// for as long as the test runs; a positive count lets later requests through to the normal answer.
// A null body leaves the key out instead of sending a JSON null.
Json fault(const char* method, const char* path, int status, Json body = Json(), int times = -1) {
    Json f = {{"method", method}, {"path", path}, {"status", status}, {"times", times}};
    if (!body.is_null()) f["body"] = body;
    return f;
}
}  // namespace

// Qt Test runs the private slots by name, and a slot ending in _data feeds its rows to the slot of
// the same name without the suffix. No state is shared between slots, so they can be moved or run
// singly.
class AppStateAuthTest : public TestCase {
    Q_OBJECT
private slots:
    void loginSignsInAndKeepsTheCatalogue() {
        StateRig rig;
        QVERIFY2(rig.startService(), qPrintable(rig.error()));
        rig.build();
        QVERIFY(rig.boot());
        // signIn gives no value on success and the message for the user on refusal, so an empty
        // optional is the good result here.
        QCOMPARE(rig.signIn(), std::optional<QString>());
        QVERIFY(rig.state->signedIn());
        QVERIFY(!rig.state->loggingIn());
        QCOMPARE(*rig.state->signedInUser(), rig.demo.username());
        QVERIFY(rig.state->hasSavedCredentials());
        QVERIFY(rig.storage->accessToken().has_value());
        QCOMPARE(*rig.storage->username(), rig.demo.username());
        // A lower bound, so the demo catalogue can grow without breaking the test.
        QVERIFY(rig.state->servers().size() >= 14);
        QVERIFY(rig.state->selectedServer().has_value());
        QVERIFY(rig.state->account().has_value());
        const Json body = rig.demo.lastBody(QStringLiteral("POST /auth/login"));
        // The first attempt names macos. The same field reads android after the fallback tested in
        // androidRetry.
        QCOMPARE(body["platform"].get<std::string>(), std::string("macos"));
        QCOMPARE(body["brand"].get<std::string>(), std::string("kesto"));
        QCOMPARE(body["partner_code"].get<std::string>(), std::string("KESTO"));
        QCOMPARE(body["device_id"].get<std::string>(), rig.state->deviceId()->toStdString());
        QCOMPARE(body["app_version"].get<std::string>(), std::string("1.4.2 (142)"));
        // The key carries the brand, and the label checked next names the place where the password
        // ended up.
        QCOMPARE(rig.secure->items.value(QStringLiteral("tovar.kesto.auto_login.user")), rig.demo.username());
        QCOMPARE(rig.state->autoLoginLabel(), QStringLiteral("켜짐 · 보안 저장소"));
        // The service says 3600 s: the first renewal comes 300 s before that.
        QVERIFY(rig.state->renewalArmed());
        // The bound is one-sided: 3600 - 300 gives 3300 s, and the 3000 s ceiling seen in
        // renewalTimerBounds passes as well. An unarmed timer would give -1 and pass too, so the
        // renewalArmed check above has to stay.
        QCOMPARE(rig.clock->nextDue().value_or(Ms(-1)) <= Ms(3300s), true);
    }

    // Without a keyring the password goes to the app's own file: sign-in says so, and a list refresh keeps it.
    void aMissingKeyringIsToldAndOutlivesTheListRefresh() {
        StateRig rig;
        QVERIFY2(rig.startService(), qPrintable(rig.error()));
        // Must be set before signing in, because that is when the password is written.
        rig.secure->failing = true;
        rig.build();
        QVERIFY(rig.boot());
        QCOMPARE(rig.signIn(), std::optional<QString>());
        QVERIFY(rig.state->signedIn());
        QCOMPARE(rig.state->autoLoginLabel(), QStringLiteral("켜짐 · 앱 저장소"));
        QVERIFY2(rig.state->noticeText().contains(QStringLiteral("앱 저장소")), qPrintable(rig.state->noticeText()));
        // A refresh writes notices of its own, so the warning is checked again after one has run
        // to its end.
        QVERIFY(pending(rig.state->refreshServers()).wait());
        QVERIFY2(rig.state->noticeText().contains(QStringLiteral("앱 저장소")), qPrintable(rig.state->noticeText()));
        QVERIFY(rig.state->statusLine().contains(QStringLiteral("앱 저장소")));
    }

    void emptyFieldsNeedNoRequest_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        // Blanks alone count as no user name, so a plain isEmpty check on the raw text would not
        // be enough.
        QTest::newRow("blank user") << "   " << "pw";
        QTest::newRow("empty password") << "demo" << "";
    }
    void emptyFieldsNeedNoRequest() {
        QFETCH(QString, user);
        QFETCH(QString, password);
        StateRig rig;
        QVERIFY(rig.startService());
        rig.build();
        QVERIFY(rig.boot());
        // Calls login directly, since rig.signIn takes no user or password from the row.
        auto run = pending(rig.state->login(user, password));
        QVERIFY(run.wait());
        QCOMPARE(run.value(), std::optional<QString>(QStringLiteral("아이디와 비밀번호를 입력해 주세요.")));
        // Zero requests proves that the check comes before any network use, not that the service
        // refused the input.
        QCOMPARE(rig.demo.requests(QStringLiteral("POST /auth/login")), 0);
    }

    void androidRetry_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("retried");
        // The retried column says whether a refusal of the macos attempt leads to a second attempt
        // as android. Only 422 and 400 do.
        QTest::newRow("422") << 422 << true;
        QTest::newRow("400") << 400 << true;
        QTest::newRow("401") << 401 << false;
        QTest::newRow("403") << 403 << false;
        QTest::newRow("404") << 404 << false;
        QTest::newRow("500") << 500 << false;
    }
    void androidRetry() {
        QFETCH(int, status);
        QFETCH(bool, retried);
        StateRig rig;
        QVERIFY(rig.startService());
        rig.build();
        QVERIFY(rig.boot());
        // 400, 401 and 403 stop at the first base; any other refusal moves on to the second.
        const bool stops = status == 400 || status == 401 || status == 403;
        // The count must use up exactly the first attempt. With 422 both bases refuse macos, which
        // takes two faults, and the android attempt then gets the normal answer. With 400 one
        // fault is enough; a second would also refuse android. With 500 a single fault would let
        // the second base sign the user in.
        rig.demo.addFault(fault("POST", "/auth/login", status, Json{{"detail", "거절"}}, stops ? 1 : 2));
        QStringList notices;
        QObject watching;  // ends the connection before `notices` goes
        // Later steps of the sign-in may replace the notice, so each distinct text is collected as
        // the changed signal fires instead of reading only the last one.
        connect(rig.state.get(), &AppState::changed, &watching, [&] {
            if (!notices.contains(rig.state->noticeText())) notices << rig.state->noticeText();
        });
        const auto answer = rig.signIn();
        if (retried) {
            QCOMPARE(answer, std::optional<QString>());
            QVERIFY(rig.state->registeredAsAndroid());
            QCOMPARE(rig.demo.lastBody(QStringLiteral("POST /auth/login"))["platform"].get<std::string>(),
                     std::string("android"));
            QVERIFY(notices.contains(QStringLiteral("이 서버는 아직 iOS 를 구분하지 않아 android 기기로 등록했습니다.")));
        } else {
            // The user sees the detail text from the service's answer, unchanged.
            QCOMPARE(answer, std::optional<QString>(QStringLiteral("거절")));
            QVERIFY(!rig.state->signedIn());
            QVERIFY(!rig.state->registeredAsAndroid());
            // The busy flag has to fall after a refusal too, or the state would still count as
            // logging in.
            QVERIFY(!rig.state->loggingIn());
        }
    }

    void answerWithoutTokenRetriesAsAndroid() {
        StateRig rig;
        QVERIFY(rig.startService());
        rig.build();
        QVERIFY(rig.boot());
        // A 200 without a token counts as a failed attempt. The fault is spent after one request,
        // so the android attempt receives a real token.
        rig.demo.addFault(fault("POST", "/auth/login", 200, Json{{"ok", true}}, 1));
        QCOMPARE(rig.signIn(), std::optional<QString>());
        QVERIFY(rig.state->registeredAsAndroid());
    }

    void failingSecureStoreFallsBackToTheAppStore() {
        StateRig rig;
        QVERIFY(rig.startService());
        rig.secure->failing = true;
        rig.build();
        QVERIFY(rig.boot());
        QCOMPARE(rig.signIn(), std::optional<QString>());
        QCOMPARE(rig.state->autoLoginLabel(), QStringLiteral("켜짐 · 앱 저장소"));
        const auto stored = rig.prefs->getString(QStringLiteral("tovar.kesto.auto_login.pass"));
        QVERIFY(stored.has_value());
        // The fallback copy must exist but must not be the password as typed, so the test compares
        // for inequality and leaves the stored form open.
        QVERIFY(*stored != rig.demo.password());
    }

    void unauthorizedRefreshSignsOut() {
        StateRig rig;
        QVERIFY(rig.startService());
        // The session has to be in storage before build and boot, which pick it up and start a
        // first refresh.
        rig.storeSession();
        rig.build();
        QVERIFY(rig.boot());
        // Boot's own refresh must end first. While one is running, a second call returns at once
        // and the fault would meet the wrong request.
        QTRY_VERIFY(!rig.state->refreshingServers());
        QVERIFY(rig.state->signedIn());
        // Every server request is refused, also after the silent re-login.
        rig.demo.addFault(fault("GET", "/servers/available*", 401, Json{{"detail", "토큰이 만료되었습니다."}}));
        // Only the list is refused, so the silent re-login itself can succeed. The sign-out
        // follows from the list still answering 401 with the new token.
        auto run = pending(rig.state->refreshServers());
        QVERIFY(run.wait());
        QVERIFY(!rig.state->signedIn());
        QVERIFY(!rig.storage->accessToken());
        // The stored cache is emptied while the rows in memory stay, as the last check of this
        // test shows.
        QVERIFY(rig.storage->cachedServers().isEmpty());
        QVERIFY(rig.state->noticeText().startsWith(QStringLiteral("서버 목록을 갱신하지 못했습니다. (")));
        QVERIFY(!rig.state->servers().isEmpty());  // what was shown stays
    }

    void otherRefreshFailureKeepsTheSession() {
        StateRig rig;
        QVERIFY(rig.startService());
        rig.storeSession();
        rig.build();
        QVERIFY(rig.boot());
        QTRY_VERIFY(!rig.state->refreshingServers());
        // Differs from the test above only in the status: a 503 says nothing about the token, so
        // the session survives and the notice carries the service's reason.
        rig.demo.addFault(fault("GET", "/servers/available*", 503, Json{{"detail", "점검 중"}}));
        auto run = pending(rig.state->refreshServers());
        QVERIFY(run.wait());
        QVERIFY(rig.state->signedIn());
        QVERIFY(rig.storage->accessToken().has_value());
        QVERIFY(rig.state->noticeText().contains(QStringLiteral("점검 중")));
    }

    void logoutWhileConnectedDisconnectsFirst() {
        StateRig rig;
        QVERIFY(rig.startService());
        rig.storeSession();
        // Scripted before boot so that the state starts out with a connected tunnel.
        rig.host->on(QStringLiteral("status"), ScriptedHost::status(QStringLiteral("connected")));
        QStringList order;
        rig.host->onCall = [&](const ScriptedHost::Call& c) {
            if (c.method == QLatin1String("stop")) {
                // Looks into the secure store at the moment stop arrives. Clearing the saved login
                // before stopping the tunnel would record stop:cleared.
                order << QStringLiteral("stop:") + (rig.secure->items.isEmpty() ? "cleared" : "kept");
                // From here on status queries must agree with the stop, or the state would be told
                // that the tunnel is still up.
                rig.host->on(QStringLiteral("status"), ScriptedHost::status(QStringLiteral("disconnected")));
            }
        };
        rig.host->on(QStringLiteral("stop"), ScriptedHost::status(QStringLiteral("disconnected")));
        rig.build();
        QVERIFY(rig.boot());
        QTRY_VERIFY(!rig.state->refreshingServers());
        const QString deviceId = *rig.state->deviceId();
        auto run = pending(rig.state->logout());
        QVERIFY(run.wait());
        // Comparing the whole list also proves that stop was called exactly once.
        QCOMPARE(order, QStringList{QStringLiteral("stop:kept")});
        QVERIFY(!rig.state->signedIn());
        QVERIFY(rig.state->servers().isEmpty());
        QVERIFY(!rig.state->selectedServer());
        QVERIFY(!rig.storage->accessToken());
        QVERIFY(rig.secure->items.isEmpty());
        // The user name and the device id outlive a logout; the token, the saved login, the
        // servers and the selection do not.
        QCOMPARE(*rig.storage->username(), rig.demo.username());
        QCOMPARE(rig.prefs->getString(QStringLiteral("device_id_v1_kesto")), std::optional<QString>(deviceId));
        QVERIFY(!rig.state->renewalArmed());
        QVERIFY(!rig.api->token());
    }

    void logoutDiscardsTheRenewalInFlight() {
        StateRig rig;
        QVERIFY(rig.startService());
        rig.storeSession();
        rig.build();
        QVERIFY(rig.boot());
        QTRY_VERIFY(!rig.state->refreshingServers());
        rig.settle();
        // The silent re-login is slow to answer; the user logs out meanwhile.
        rig.demo.addFault(Json{{"method", "POST"}, {"path", "/auth/login"}, {"delay_ms", 800}, {"times", 1}});
        const int logins = rig.demo.requests(QStringLiteral("POST /auth/login"));
        auto renewal = pending(rig.api->ensureFreshToken(true));
        // Logout may start only once the login request has reached the service. Otherwise it could
        // run before the renewal and the race would not be tested.
        QTRY_VERIFY(rig.demo.requests(QStringLiteral("POST /auth/login")) > logins);
        auto out = pending(rig.state->logout());
        QVERIFY(out.wait());
        QVERIFY(renewal.wait());
        // The overtaken renewal ends normally with no token; it does not throw.
        QVERIFY(!renewal.failed());
        QVERIFY(!renewal.value());
        // Gives late work a chance to run, so a token written back after the logout would show in
        // the checks below.
        rig.settle();
        QVERIFY(!rig.state->signedIn());
        QVERIFY(!rig.api->token());
        QVERIFY(!rig.storage->accessToken());
        QVERIFY(!rig.storage->tokenExpiresAt());
        QVERIFY(!rig.state->renewalArmed());
        QVERIFY(rig.secure->items.isEmpty());
    }

    void renewalTimerBounds_data() {
        QTest::addColumn<int>("ttl");
        QTest::addColumn<qint64>("firstSec");
        // The delay is the lifetime less 300 s, held between 20 s and 3000 s. 60 - 300 is negative
        // and becomes 20, 100000 - 300 = 99700 becomes 3000, and 1000 - 300 = 700 is used as it
        // is.
        QTest::newRow("60 s token") << 60 << qint64(20);
        QTest::newRow("100000 s token") << 100000 << qint64(3000);
        QTest::newRow("1000 s token") << 1000 << qint64(700);
    }
    void renewalTimerBounds() {
        QFETCH(int, ttl);
        QFETCH(qint64, firstSec);
        StateRig rig;
        QVERIFY(rig.startService({QStringLiteral("--token-ttl"), QString::number(ttl)}));
        rig.build();
        QVERIFY(rig.boot());
        QCOMPARE(rig.signIn(), std::optional<QString>());
        const int logins = rig.demo.requests(QStringLiteral("POST /auth/login"));
        // Stops 1 ms short of the due time: for 700 s that is 699999 ms.
        rig.clock->advance(Ms(firstSec * 1000 - 1));
        // Real time, not the rig's clock: a renewal started too early needs a moment to reach the
        // service and be counted.
        QTest::qWait(50);
        QCOMPARE(rig.demo.requests(QStringLiteral("POST /auth/login")), logins);
        rig.clock->advance(1ms);
        // The timer fires inside advance, but the request is counted later, hence the retrying
        // compare.
        QTRY_COMPARE(rig.demo.requests(QStringLiteral("POST /auth/login")), logins + 1);
    }
};

// Registers the class with the test runner. The .moc include must follow because a Q_OBJECT class
// declared in a .cpp file needs its generated code in the same file.
TOVAR_TEST(AppStateAuthTest)
#include "app_state_auth_test.moc"
