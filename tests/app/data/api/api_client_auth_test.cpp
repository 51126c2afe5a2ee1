/*
 * Runs ApiClient's sign-in and token renewal against a demo service with two base addresses. The
 * tests set onReauthenticate to supply a new session, then look at the result, the token, the
 * client's request log and the service's own request counts. Two paths lead to a renewal: a call
 * to ensureFreshToken, and a 401 answer to a request that carried a token, which is then sent once
 * more. Callers that need a renewal at the same time share one.
 */
#include "api_client_test_util.h"
#include "core/async.h"
#include "support/test_registry.h"

#include <QNetworkReply>

using namespace tovar;
using namespace std::chrono_literals;

namespace {

// expiresIn counts seconds; nullopt stands for an answer that gave no lifetime.
AuthSession sessionWith(const QString& token, std::optional<qint64> expiresIn) {
    AuthSession s;
    s.accessToken = token;
    s.expiresIn = expiresIn;
    s.username = QStringLiteral("demo");
    return s;
}

// Opens once; everyone waiting on it resumes.
struct Gate {
    bool open = false;
    ClockSignal opened;
    QCoro::Task<> wait() {
        // A waiter that arrives after release has missed the signal, so it must go by the flag and
        // pass straight through.
        if (!open) co_await qCoro(&opened, &ClockSignal::fired);
    }
    void release() {
        // The flag goes up before the signal, because a resumed waiter may run code that looks at
        // the gate again.
        open = true;
        emit opened.fired();
    }
};

}  // namespace

class ApiClientAuthTest : public test::TestCase {
    Q_OBJECT

    test::DemoServiceFixture fx;
    std::shared_ptr<ManualClock> clock;
    std::unique_ptr<ApiClient> api;

    // Builds the log line expected for an answered request, such as "GET /me → 200 (host)"; base
    // picks the address whose host is named.
    QString entry(const QString& request, const QString& what, int base = 0) const {
        return request + QStringLiteral(" → ") + what + QStringLiteral(" (") + fx.host(base) + QLatin1Char(')');
    }
    // Signs in for real and lets every later renewal sign in again the same way.
    void signInWithRenewal(int* reauthCalls = nullptr) {
        const AuthSession s = runSync(api->login(test::demoLogin(fx)));
        // The lifetime in seconds becomes a point on the test clock. 3000 is used when the service
        // sends none, the same default that renewalWithoutLifetimeLastsDefault expects of the
        // client.
        api->updateToken(s.accessToken, clock->now().addSecs(s.expiresIn.value_or(3000)));
        ApiClient* client = api.get();
        test::DemoServiceFixture* service = &fx;
        // The outer lambda is not a coroutine: it reads its captures at once and returns the inner
        // lambda's task. The inner one is a coroutine and so takes parameters instead of captures,
        // since captures live in the lambda object while parameters are kept in the coroutine
        // frame across suspension. The raw client pointer holds because the client itself owns
        // this callback.
        api->onReauthenticate = [client, service, reauthCalls]() -> QCoro::Task<std::optional<AuthSession>> {
            if (reauthCalls) ++*reauthCalls;
            return [](ApiClient* c, LoginRequest r) -> QCoro::Task<std::optional<AuthSession>> {
                co_return co_await c->login(std::move(r));
            }(client, test::demoLogin(*service));
        };
    }

private slots:
    void initTestCase() { QVERIFY2(fx.start(), qPrintable(fx.error())); }
    void init() {
        test::TestCase::init();
        fx.reset();
        // A new clock and client for each test leave no token, callback or log line behind; the
        // tests compare these exactly.
        clock = std::make_shared<ManualClock>();
        api = std::make_unique<ApiClient>(clock, nullptr, fx.baseUrl(0), fx.baseUrl(1));
    }
    void cleanup() { api.reset(); }
    void cleanupTestCase() { fx.stop(); }

    void loginRequestBody() {
        // The padding tells two rules apart: the user name is trimmed to "kim", while the password
        // keeps its spaces, since they may be part of it.
        const LoginRequest r = LoginRequest::make(QStringLiteral("  kim  "), QStringLiteral(" pw "), QStringLiteral("dev"),
                                                  QStringLiteral("김의 노트북"), QString(), kestoBrand());
        const Json j = r.toJson();
        QStringList keys;
        for (const auto& [k, v] : j.items()) keys << fromStd(k);
        // The list is compared in order, and this order is not alphabetical, so Json has to keep
        // its keys as they were inserted.
        QCOMPARE(keys, (QStringList{"username", "password", "device_id", "device_name", "app_version", "platform", "brand",
                                    "partner_code"}));
        QCOMPARE(fromStd(j["username"]), QStringLiteral("kim"));
        QCOMPARE(fromStd(j["password"]), QStringLiteral(" pw "));
        QCOMPARE(fromStd(j["app_version"]), QStringLiteral("1.0.0"));
        QCOMPARE(fromStd(j["platform"]), QStringLiteral("macos"));
        QCOMPARE(fromStd(j["brand"]), QStringLiteral("kesto"));
        QCOMPARE(fromStd(j["partner_code"]), QStringLiteral("KESTO"));
        QCOMPARE(fromStd(j["device_name"]), QStringLiteral("김의 노트북"));
    }

    void loginAgainstTheService() {
        const AuthSession s = runSync(api->login(test::demoLogin(fx)));
        QVERIFY(!s.accessToken.isEmpty());
        QCOMPARE(s.username, std::optional<QString>(fx.username()));
        QVERIFY(s.expiresIn.has_value());
        const Json sent = fx.lastBody(QStringLiteral("POST /auth/login"));
        QCOMPARE(fromStd(sent.value("device_id", "")), QStringLiteral("device-1"));
        QCOMPARE(fromStd(sent.value("app_version", "")), QStringLiteral("1.4.2 (142)"));
        QVERIFY(!fx.hadAuth(QStringLiteral("POST /auth/login")));
        // login hands the session back; taking the token is the caller's step.
        QCOMPARE(api->token(), std::nullopt);
        QCOMPARE(api->requestLog(), QStringList{entry(QStringLiteral("POST /auth/login"), QStringLiteral("200"))});
    }

    void loginRefusedOrWithoutToken_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("tokenless");
        QTest::addColumn<ApiFailureKind>("kind");
        QTest::addColumn<std::optional<int>>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("wrong password") << "wrong" << false << ApiFailureKind::unauthorized << std::optional<int>(401)
                                        << "아이디 또는 비밀번호가 올바르지 않습니다.";
        // The service answers 200 with a token of two spaces, which counts as no token. The
        // failure carries no status, because the HTTP exchange itself succeeded.
        QTest::newRow("answer without token") << QString() << true << ApiFailureKind::badResponse << std::optional<int>()
                                              << "로그인 응답에서 토큰을 찾지 못했습니다.";
    }
    void loginRefusedOrWithoutToken() {
        QFETCH(QString, password);
        QFETCH(bool, tokenless);
        QFETCH(ApiFailureKind, kind);
        QFETCH(std::optional<int>, status);
        QFETCH(QString, message);
        if (tokenless)
            fx.addFault(Json{{"path", "/auth/login"}, {"status", 200}, {"body", Json{{"data", {{"token", "  "}}}}}});
        LoginRequest request = test::demoLogin(fx);
        if (!password.isEmpty()) request.password = password;
        int renewals = 0;
        api->onReauthenticate = [&renewals]() -> QCoro::Task<std::optional<AuthSession>> {
            ++renewals;
            co_return std::nullopt;
        };
        auto r = test::launch(api->login(request));
        QTRY_VERIFY_WITH_TIMEOUT(r->done, 10000);
        QVERIFY(r->error);
        QCOMPARE(r->error->kind, kind);
        QCOMPARE(r->error->status, status);
        QCOMPARE(r->error->message, message);
        QCOMPARE(r->error->path, QStringLiteral("/auth/login"));
        QCOMPARE(renewals, 0);  // a login is never answered with a re-login
        // Base 1 saw no login: a refusal or a bad answer from base 0 is final and is not tried
        // elsewhere.
        QCOMPARE(fx.requests(QStringLiteral("POST /auth/login"), 1), 0);
    }

    void ensureFreshTokenDecides_data() {
        QTest::addColumn<bool>("hasToken");
        QTest::addColumn<std::optional<int>>("expiresInSec");
        QTest::addColumn<bool>("force");
        QTest::addColumn<bool>("renews");
        // This row and the next fix the limit: with 301 s left the token is kept, with 300 s it is
        // renewed.
        QTest::newRow("301 s left") << true << std::optional<int>(301) << false << false;
        QTest::newRow("300 s left") << true << std::optional<int>(300) << false << true;
        QTest::newRow("expired") << true << std::optional<int>(-5) << false << true;
        // An unknown expiry does not count as expired; such a token is used until a 401 says
        // otherwise.
        QTest::newRow("no expiry known") << true << std::optional<int>() << false << false;
        QTest::newRow("no token") << false << std::optional<int>() << false << true;
        QTest::newRow("forced") << true << std::optional<int>(3000) << true << true;
    }
    void ensureFreshTokenDecides() {
        QFETCH(bool, hasToken);
        QFETCH(std::optional<int>, expiresInSec);
        QFETCH(bool, force);
        QFETCH(bool, renews);
        std::optional<QDateTime> expiry;
        if (expiresInSec) expiry = clock->now().addSecs(*expiresInSec);
        api->updateToken(hasToken ? std::optional<QString>(QStringLiteral("old")) : std::nullopt, expiry);
        int calls = 0;
        QList<AuthSession> told;
        api->onReauthenticate = [&calls]() -> QCoro::Task<std::optional<AuthSession>> {
            ++calls;
            co_return sessionWith(QStringLiteral("new"), 600);
        };
        api->onSessionRenewed = [&told](const AuthSession& s) { told << s; };
        // True means a token is there, renewed or not, so the counts below are needed to tell the
        // two cases apart.
        QVERIFY(runSync(api->ensureFreshToken(force)));
        QCOMPARE(calls, renews ? 1 : 0);
        QCOMPARE(told.size(), renews ? 1 : 0);
        QCOMPARE(api->token(), std::optional<QString>(renews ? QStringLiteral("new") : QStringLiteral("old")));
        if (renews) {
            QCOMPARE(api->expiresAt(), std::optional<QDateTime>(clock->now().addSecs(600)));
            // The callback makes its session without a request, so the log holds the renewal line
            // and no login line with a host.
            QCOMPARE(api->requestLog(), QStringList{QStringLiteral("POST /auth/login → 자동 재로그인")});
        } else {
            QCOMPARE(api->requestLog(), QStringList{});
        }
    }

    void renewalWithoutLifetimeLastsDefault() {
        api->onReauthenticate = []() -> QCoro::Task<std::optional<AuthSession>> {
            co_return sessionWith(QStringLiteral("t"), std::nullopt);
        };
        QVERIFY(runSync(api->ensureFreshToken(true)));
        QCOMPARE(api->expiresAt(), std::optional<QDateTime>(clock->now().addSecs(3000)));
    }

    void failedRenewalsAnswerFalse_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QStringList>("log");
        QTest::newRow("no callback") << "none" << QStringList{};
        QTest::newRow("no saved credentials") << "nullopt" << QStringList{};
        // An ApiException leaves its message in the log, while a missing callback, nullopt or
        // another exception adds no line.
        QTest::newRow("service refuses") << "api" << QStringList{"자동 재로그인 실패 → 아이디 또는 비밀번호가 올바르지 않습니다."};
        QTest::newRow("unexpected error") << "other" << QStringList{};
    }
    void failedRenewalsAnswerFalse() {
        QFETCH(QString, how);
        QFETCH(QStringList, log);
        // Ten seconds left is under the 300 s limit, so the unforced calls below do try to renew.
        api->updateToken(QStringLiteral("old"), clock->now().addSecs(10));
        if (how != QLatin1String("none")) {
            api->onReauthenticate = [how]() -> QCoro::Task<std::optional<AuthSession>> {
                if (how == QLatin1String("api"))
                    throw ApiException(ApiFailureKind::unauthorized, QStringLiteral("아이디 또는 비밀번호가 올바르지 않습니다."),
                                       401, QStringLiteral("/auth/login"));
                if (how == QLatin1String("other")) throw std::runtime_error("vault broke");
                co_return std::nullopt;
            };
        }
        bool renewed = false;
        api->onSessionRenewed = [&renewed](const AuthSession&) { renewed = true; };
        QVERIFY(!runSync(api->ensureFreshToken()));
        QVERIFY(!renewed);
        QCOMPARE(api->token(), std::optional<QString>(QStringLiteral("old")));
        QCOMPARE(api->requestLog(), log);
        // A failed renewal is not remembered as in flight: the next call tries again.
        int again = 0;
        api->onReauthenticate = [&again]() -> QCoro::Task<std::optional<AuthSession>> {
            ++again;
            co_return sessionWith(QStringLiteral("new"), 600);
        };
        QVERIFY(runSync(api->ensureFreshToken()));
        QCOMPARE(again, 1);
    }

    // No token is set, so the unforced call needs a renewal as well. The first call enters the
    // callback and stops at the gate; the other two, forced or not, join that renewal instead of
    // starting their own. Three true results thus come from one callback and one log line.
    void concurrentCallersShareOneRenewal() {
        Gate gate;
        int calls = 0;
        api->onReauthenticate = [&calls, &gate]() -> QCoro::Task<std::optional<AuthSession>> {
            ++calls;
            co_await gate.wait();
            co_return sessionWith(QStringLiteral("new"), 600);
        };
        auto a = test::launch(api->ensureFreshToken(true));
        auto b = test::launch(api->ensureFreshToken());
        auto c = test::launch(api->ensureFreshToken(true));
        ManualClock::drain();
        QVERIFY(!a->done && !b->done && !c->done);
        gate.release();
        QTRY_VERIFY(a->done && b->done && c->done);
        QCOMPARE(calls, 1);
        QVERIFY(*a->value && *b->value && *c->value);
        QCOMPARE(api->requestLog(), QStringList{QStringLiteral("POST /auth/login → 자동 재로그인")});
    }

    void a401IsRenewedAndRepeatedOnce() {
        signInWithRenewal();
        // By the client's clock the token is still fresh, so nothing is renewed ahead of the
        // request and the service's 401 is what starts the renewal.
        fx.revokeTokens();
        const auto account = runSync(api->account());
        QVERIFY(account.has_value());
        QCOMPARE(fx.requests(QStringLiteral("GET /me")), 2);
        QCOMPARE(fx.requests(QStringLiteral("POST /auth/login")), 2);
        // mid(1) drops the line of the setup sign-in. The rest shows the order of work: the
        // renewal's login, the note that it succeeded, the retry note for GET /me, then the second
        // answer. The first 401 gets the retry note instead of a line with a host.
        QCOMPARE(api->requestLog().mid(1),
                 (QStringList{entry(QStringLiteral("POST /auth/login"), QStringLiteral("200")),
                              QStringLiteral("POST /auth/login → 자동 재로그인"),
                              QStringLiteral("GET /me → 401, 자동 재로그인 후 재시도"),
                              entry(QStringLiteral("GET /me"), QStringLiteral("200"))}));
        QCOMPARE(fx.requests(QStringLiteral("GET /me"), 1), 0);  // 401 never moves to the other base
    }

    // The fault outlasts the renewal, so the request made with the new token gets a 401 too. Two
    // GETs and two logins, one of them from the setup, show that the client stops after one repeat
    // instead of looping.
    void aSecond401ReachesTheCaller() {
        signInWithRenewal();
        fx.addFault(Json{{"path", "/sessions/active"}, {"status", 401}, {"body", Json{{"detail", "세션 만료"}}}});
        auto r = test::launch(api->activeSessions());
        QTRY_VERIFY_WITH_TIMEOUT(r->done, 10000);
        QVERIFY(r->error);
        QCOMPARE(r->error->kind, ApiFailureKind::unauthorized);
        // The detail field of the error body becomes the message; an empty body gets a general
        // text, as in unauthenticated401IsNotRetried.
        QCOMPARE(r->error->message, QStringLiteral("세션 만료"));
        QCOMPARE(fx.requests(QStringLiteral("GET /sessions/active")), 2);
        QCOMPARE(fx.requests(QStringLiteral("POST /auth/login")), 2);
    }

    void a401WithoutRenewalReachesTheCaller() {
        const AuthSession s = runSync(api->login(test::demoLogin(fx)));
        // No expiry is given, so the client has no reason to renew early and the request goes out
        // with the revoked token.
        api->updateToken(s.accessToken);
        api->onReauthenticate = []() -> QCoro::Task<std::optional<AuthSession>> { co_return std::nullopt; };
        fx.revokeTokens();
        auto r = test::launch(api->activeSessions());
        QTRY_VERIFY_WITH_TIMEOUT(r->done, 10000);
        QVERIFY(r->error);
        QCOMPARE(r->error->status, std::optional<int>(401));
        QCOMPARE(fx.requests(QStringLiteral("GET /sessions/active")), 1);
        QCOMPARE(api->token(), std::optional<QString>(s.accessToken));
    }

    // support() is sent without a token, so a new one could not change the answer: the callback is
    // not asked and the request goes out once.
    void unauthenticated401IsNotRetried() {
        int calls = 0;
        api->onReauthenticate = [&calls]() -> QCoro::Task<std::optional<AuthSession>> {
            ++calls;
            co_return sessionWith(QStringLiteral("t"), 600);
        };
        fx.addFault(Json{{"path", "/config/support"}, {"status", 401}, {"body", Json::object()}});
        auto r = test::launch(api->support());
        QTRY_VERIFY_WITH_TIMEOUT(r->done, 10000);
        QVERIFY(r->error);
        QCOMPARE(r->error->kind, ApiFailureKind::unauthorized);
        QCOMPARE(r->error->message, QStringLiteral("로그인이 필요합니다."));
        QCOMPARE(calls, 0);
        QCOMPARE(fx.requests(QStringLiteral("GET /config/support")), 1);
    }

    void concurrent401sCauseOneLogin() {
        int reauthCalls = 0;
        signInWithRenewal(&reauthCalls);
        // Hold the renewal until both 401 answers have reached the client.
        Gate gate;
        // A copy is needed, because the wrapper replaces the original callback and would otherwise
        // end up calling itself.
        auto login = api->onReauthenticate;
        api->onReauthenticate = [login, &gate]() -> QCoro::Task<std::optional<AuthSession>> {
            // Parameters again take the place of captures in the coroutine. The gate is passed by
            // pointer and must live until the renewal has ended.
            return [](decltype(login) l, Gate* g) -> QCoro::Task<std::optional<AuthSession>> {
                co_await g->wait();
                co_return co_await l();
            }(login, &gate);
        };
        int unauthorized = 0;
        // Counts 401 replies at the network layer, since the client hides them from its callers
        // while it renews.
        QObject::connect(api->http(), &QNetworkAccessManager::finished, api->http(), [&unauthorized](QNetworkReply* r) {
            if (r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 401) ++unauthorized;
        });
        fx.revokeTokens();
        auto me = test::launch(api->account());
        auto sessions = test::launch(api->activeSessions());
        // With an earlier release the second 401 could arrive after the renewal had ended, and the
        // test would not show that both requests wait for the same one.
        QTRY_COMPARE_WITH_TIMEOUT(unauthorized, 2, 10000);
        gate.release();
        QTRY_VERIFY_WITH_TIMEOUT(me->done && sessions->done, 10000);
        QVERIFY(!me->error && !sessions->error);
        QVERIFY(me->value->has_value());
        QCOMPARE(reauthCalls, 1);
        QCOMPARE(fx.requests(QStringLiteral("POST /auth/login")), 2);  // the sign-in and one renewal
        QCOMPARE(fx.requests(QStringLiteral("GET /me")), 2);
        QCOMPARE(fx.requests(QStringLiteral("GET /sessions/active")), 2);
        // The renewal is shared, but both requests still write their own retry line.
        QCOMPARE(api->requestLog().filter(QStringLiteral("401, 자동 재로그인 후 재시도")).size(), 2);
    }
};

TOVAR_TEST(ApiClientAuthTest)
#include "api_client_auth_test.moc"
