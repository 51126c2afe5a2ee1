/*
 * Drives ApiClient against two local bases and checks three things: what reaches the caller, which
 * base was asked, and what the request log says. A typical test places a fault on the fixture or
 * puts a hand-made peer in a base's place, starts a request with launch or runSync, and compares
 * the outcome with the per-base request counts and the log. Time-outs come from moving a manual
 * clock, so the request must have reached the phase under test before the clock moves. Decoding,
 * service texts and exception texts are checked by direct calls, without a request.
 */
#include "api_client_test_util.h"
#include "core/async.h"
#include "support/test_registry.h"

using namespace tovar;
using namespace std::chrono_literals;

namespace {
// The one text the user sees when no base gave an HTTP answer. It is the same for kinds network
// and timeout, so the tests tell those apart by kind and log entry.
const QString kUnreachable = QStringLiteral("서버에 연결하지 못했습니다. 네트워크를 확인해 주세요.");
const QString kSupport = QStringLiteral("/config/support");
// The fixture counts requests under method, space and path, while send() takes the bare path
// above. The two strings must change together.
const QString kSupportKey = QStringLiteral("GET /config/support");
}  // namespace

// QtTest runs the private slots, and a slot named X_data supplies the rows for X. init() and
// cleanup() run around each row, so a row starts with a fresh client, clock and fixture state.
class ApiClientTransportTest : public test::TestCase {
    Q_OBJECT

    test::DemoServiceFixture fx;
    // Shared with the client under test: advancing it here is what makes the client's time-outs
    // fire, without real waiting.
    std::shared_ptr<ManualClock> clock;
    std::unique_ptr<ApiClient> api;

    // Replaces the client, and with it the log and the remembered base. Tests that use their own
    // peer call this again after init(), because a peer's port is known only once it has been
    // constructed.
    void makeClient(const QString& primary, const QString& secondary) {
        api = std::make_unique<ApiClient>(clock, nullptr, primary, secondary);
    }
    // Builds the log line expected for the support request on fixture base 0 or 1: entry("404", 0)
    // gives "GET /config/support → 404 (host of base 0)". Other paths and hand-made peers have to
    // spell the line out.
    QString entry(const QString& what, int base) const {
        return QStringLiteral("GET /config/support → ") + what + QStringLiteral(" (") + fx.host(base) +
               QLatin1Char(')');
    }

private slots:
    // A failed check here makes QtTest skip the test functions, so none of them runs against a
    // fixture that did not start.
    void initTestCase() { QVERIFY2(fx.start(), qPrintable(fx.error())); }
    void init() {
        // This slot hides the one in the base class, so the base set-up has to be called by hand.
        test::TestCase::init();
        fx.reset();
        // The new clock must exist before makeClient passes it on. A fresh one also keeps time
        // advanced in one test out of the next.
        clock = std::make_shared<ManualClock>();
        makeClient(fx.baseUrl(0), fx.baseUrl(1));
    }
    // Drops the client before the next init() resets the fixture, and before cleanupTestCase()
    // stops it.
    void cleanup() { api.reset(); }
    void cleanupTestCase() { fx.stop(); }

    // The result is an object in every row: null and blank text become {}, arrays go under
    // "items", and what is neither object nor array goes under "raw".
    void decodesWhatArrives_data() {
        QTest::addColumn<bool>("asText");  // delivered as text, else as a decoded JSON value
        QTest::addColumn<QByteArray>("delivered");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("none") << false << QByteArray("null") << QByteArray("{}");
        QTest::newRow("object kept") << false << QByteArray("{\"a\":1,\"b\":[2]}") << QByteArray("{\"a\":1,\"b\":[2]}");
        QTest::newRow("array wrapped") << false << QByteArray("[1,2]") << QByteArray("{\"items\":[1,2]}");
        QTest::newRow("number") << false << QByteArray("42") << QByteArray("{\"raw\":42}");
        QTest::newRow("truth value") << false << QByteArray("true") << QByteArray("{\"raw\":true}");
        QTest::newRow("text array") << true << QByteArray("[1,2]") << QByteArray("{\"items\":[1,2]}");
        QTest::newRow("text object padded") << true << QByteArray(" \n{\"a\":1}\t") << QByteArray("{\"a\":1}");
        QTest::newRow("blanks") << true << QByteArray("   \n ") << QByteArray("{}");
        QTest::newRow("empty text") << true << QByteArray("") << QByteArray("{}");
        QTest::newRow("not json") << true << QByteArray("ok") << QByteArray("{\"raw\":\"ok\"}");
        QTest::newRow("not json trimmed") << true << QByteArray("  ok \n") << QByteArray("{\"raw\":\"ok\"}");
        // Text that parses to a JSON scalar stays the text it was: the result is the string "42",
        // not the number 42 as in the "number" row above.
        QTest::newRow("json number text") << true << QByteArray("42") << QByteArray("{\"raw\":\"42\"}");
        // The blanks survive here, while "  ok \n" above loses them: the untrimmed text is kept
        // when it parses as a scalar, the trimmed text when it does not parse.
        QTest::newRow("json scalar keeps blanks") << true << QByteArray(" 42 ") << QByteArray("{\"raw\":\" 42 \"}");
        QTest::newRow("json string text") << true << QByteArray("\"hi\"") << QByteArray("{\"raw\":\"\\\"hi\\\"\"}");
        QTest::newRow("truncated") << true << QByteArray("{\"detail\": \"x") << QByteArray("{\"raw\":\"{\\\"detail\\\": \\\"x\"}");
        QTest::newRow("html page") << true << QByteArray("<html><body>502 Bad Gateway</body></html>")
                                   << QByteArray("{\"raw\":\"<html><body>502 Bad Gateway</body></html>\"}");
        // The largest double is about 1.8E308, so this number cannot be held. The text is kept
        // instead of an infinity or an error.
        QTest::newRow("number out of range") << true << QByteArray("1E400") << QByteArray("{\"raw\":\"1E400\"}");
        QTest::newRow("byte-order mark") << true << QByteArray("\xEF\xBB\xBF{\"a\":1}") << QByteArray("{\"a\":1}");
        // Each undecodable byte becomes one U+FFFD, which is EF BF BD in UTF-8: two bad bytes give
        // two replacement characters.
        QTest::newRow("invalid utf-8") << true << QByteArray("\xff\xfe ok") << QByteArray("{\"raw\":\"\xEF\xBF\xBD\xEF\xBF\xBD ok\"}");
        // Without the bad byte this would be a valid object. With it the whole body falls back to
        // raw text and is not accepted with a silently changed value.
        QTest::newRow("invalid utf-8 inside json")
            << true << QByteArray("{\"a\":\"\xff\"}") << QByteArray("{\"raw\":\"{\\\"a\\\":\\\"\xEF\xBF\xBD\\\"}\"}");
        // 5000 levels must come back as text and the 50 levels below as a real array, so the
        // nesting limit may lie anywhere between. Brackets need no escaping, so the expected text
        // can be joined directly.
        const QByteArray deep = QByteArray(5000, '[') + QByteArray(5000, ']');
        QTest::newRow("deep nesting") << true << deep << QByteArray("{\"raw\":\"" + deep + "\"}");
        const QByteArray fine = QByteArray(50, '[') + QByteArray(50, ']');
        QTest::newRow("moderate nesting") << true << fine << QByteArray("{\"items\":" + fine + "}");
    }
    void decodesWhatArrives() {
        QFETCH(bool, asText);
        QFETCH(QByteArray, delivered);
        QFETCH(QByteArray, expected);
        // A text row wraps the bytes unparsed in a JSON string, as for a body that arrives as
        // text. The other rows are parsed first, as for a body that arrives as a JSON value.
        const Json v = asText ? Json(delivered.toStdString()) : parseJson(delivered);
        // Catches a row whose own input does not parse, before that could be mistaken for a fault
        // in decode().
        QVERIFY(!v.is_discarded());
        const Json decoded = ApiClient::decode(v);
        QVERIFY(decoded.is_object());
        QCOMPARE(QByteArray::fromStdString(dumpJson(decoded)), expected);
    }

    void detailPicksTheServiceText_data() {
        QTest::addColumn<QByteArray>("decoded");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("expected");
        // "detail" wins over "message" and is trimmed. No row carries usable text in both
        // "message" and "error_description", so the order of those two is not fixed by this test.
        QTest::newRow("detail") << QByteArray("{\"detail\":\" 만료됨 \",\"message\":\"m\"}") << 400 << "만료됨";
        QTest::newRow("array detail skipped") << QByteArray("{\"detail\":[\"x\"],\"message\":\"m\"}") << 422 << "m";
        QTest::newRow("object detail skipped") << QByteArray("{\"detail\":{\"a\":1},\"error_description\":\"e\"}") << 400 << "e";
        QTest::newRow("blank texts skipped") << QByteArray("{\"detail\":\"  \",\"message\":\"\"}") << 404
                                             << "요청한 기능을 찾을 수 없습니다.";
        // A number counts as usable text, unlike the array and object details above, which are
        // passed over.
        QTest::newRow("numeric detail") << QByteArray("{\"detail\":12}") << 400 << "12";
        QTest::newRow("401") << QByteArray("{}") << 401 << "로그인이 필요합니다.";
        QTest::newRow("403") << QByteArray("{}") << 403 << "접근이 거부되었습니다.";
        QTest::newRow("404") << QByteArray("{}") << 404 << "요청한 기능을 찾을 수 없습니다.";
        // 401, 403 and 404 have texts of their own; the other statuses here share one text with
        // the number filled in.
        QTest::newRow("418") << QByteArray("{}") << 418 << "요청이 실패했습니다. (HTTP 418)";
        // The "raw" key is not a source of text, so a proxy's HTML page does not end up in front
        // of the user.
        QTest::newRow("503 raw page") << QByteArray("{\"raw\":\"<html>\"}") << 503 << "요청이 실패했습니다. (HTTP 503)";
    }
    void detailPicksTheServiceText() {
        QFETCH(QByteArray, decoded);
        QFETCH(int, status);
        QFETCH(QString, expected);
        QCOMPARE(ApiClient::detail(parseJson(decoded), status), expected);
    }

    // toString() and what() share one format. A missing status is printed as null, and what()
    // holds UTF-8 bytes.
    void exceptionText() {
        const ApiException e(ApiFailureKind::notFound, QStringLiteral("없음"), 404, QStringLiteral("/me"));
        QCOMPARE(e.toString(), QStringLiteral("ApiException(ApiFailureKind.notFound, status=404, path=/me): 없음"));
        const ApiException n(ApiFailureKind::network, QStringLiteral("x"), std::nullopt, QStringLiteral("/p"));
        QCOMPARE(QString::fromUtf8(n.what()), QStringLiteral("ApiException(ApiFailureKind.network, status=null, path=/p): x"));
    }

    // The same status on both bases: which kind and text reach the caller, and
    // whether the other base was asked.
    void statusOnEveryBase_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<ApiFailureKind>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("secondaryTried");
        // 400, 401 and 403 end the request at the first base. The other statuses in this table go
        // on to the second one, 402 included.
        QTest::newRow("400 stops") << 400 << QByteArray("{\"detail\":\"잘못된 요청\"}") << ApiFailureKind::badResponse
                                   << "잘못된 요청" << false;
        QTest::newRow("401 stops") << 401 << QByteArray("{}") << ApiFailureKind::unauthorized << "로그인이 필요합니다." << false;
        QTest::newRow("403 stops") << 403 << QByteArray("{}") << ApiFailureKind::forbidden << "접근이 거부되었습니다." << false;
        QTest::newRow("402 moves on") << 402 << QByteArray("{}") << ApiFailureKind::badResponse
                                      << "요청이 실패했습니다. (HTTP 402)" << true;
        QTest::newRow("404 moves on") << 404 << QByteArray("{}") << ApiFailureKind::notFound
                                      << "요청한 기능을 찾을 수 없습니다." << true;
        // 405 shares the kind notFound with 404 but not its text, which is tied to the status 404
        // itself.
        QTest::newRow("405") << 405 << QByteArray("{}") << ApiFailureKind::notFound << "요청이 실패했습니다. (HTTP 405)" << true;
        QTest::newRow("409") << 409 << QByteArray("{\"message\":\"충돌\"}") << ApiFailureKind::badResponse << "충돌" << true;
        QTest::newRow("422") << 422 << QByteArray("{}") << ApiFailureKind::badResponse << "요청이 실패했습니다. (HTTP 422)" << true;
        QTest::newRow("429") << 429 << QByteArray("{}") << ApiFailureKind::badResponse << "요청이 실패했습니다. (HTTP 429)" << true;
        QTest::newRow("500") << 500 << QByteArray("{}") << ApiFailureKind::server << "요청이 실패했습니다. (HTTP 500)" << true;
        // The quotes inside the literal matter: the test passes each body through parseJson, and
        // bare HTML would not parse.
        QTest::newRow("502 html") << 502 << QByteArray("\"<html>Bad Gateway</html>\"") << ApiFailureKind::server
                                  << "요청이 실패했습니다. (HTTP 502)" << true;
        QTest::newRow("503 with detail") << 503 << QByteArray("{\"error_description\":\"점검 중\"}")
                                         << ApiFailureKind::server << "점검 중" << true;
    }
    void statusOnEveryBase() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(ApiFailureKind, kind);
        QFETCH(QString, message);
        QFETCH(bool, secondaryTried);
        // The fault names no base, so it holds for both. Both bases must answer alike for the kind
        // and text to be independent of which one was asked last.
        fx.addFault(Json{{"path", "/config/support"}, {"status", status}, {"body", parseJson(body)}});
        auto r = test::launch(api->send(QStringLiteral("GET"), kSupport, std::nullopt, false));
        QTRY_VERIFY_WITH_TIMEOUT(r->done, 10000);
        QVERIFY2(r->error, "a failure must reach the caller");
        QCOMPARE(r->error->kind, kind);
        QCOMPARE(r->error->status, std::optional<int>(status));
        QCOMPARE(r->error->message, message);
        QCOMPARE(r->error->path, kSupport);
        QCOMPARE(fx.requests(kSupportKey, 0), 1);
        QCOMPARE(fx.requests(kSupportKey, 1), secondaryTried ? 1 : 0);
        // A status that stops the request leaves no log line at all; one that moves on leaves a
        // line for each base.
        const QStringList expectedLog = secondaryTried
            ? QStringList{entry(QString::number(status), 0), entry(QString::number(status), 1)}
            : QStringList{};
        QCOMPARE(api->requestLog(), expectedLog);
        // Neither base gave a good answer, so the preferred base must stay where it was.
        QCOMPARE(api->baseUrl(), fx.baseUrl(0));
    }

    void primaryTimesOutThenSecondaryIsSticky() {
        fx.addFault(Json{{"base", 0}, {"path", "/config/support"}, {"delay_ms", 60000}});
        auto r = test::launch(api->support());
        // Wait for the request to arrive before moving the clock. Advancing earlier could hit the
        // connect phase and give a different log entry.
        QTRY_COMPARE(fx.requests(kSupportKey, 0), 1);
        // 14999 ms must change nothing and one more millisecond must end the attempt, which pins
        // the silence time-out at exactly 15 s.
        clock->advance(14999ms);
        QVERIFY(!r->done);
        QCOMPARE(fx.requests(kSupportKey, 1), 0);
        clock->advance(1ms);
        QTRY_VERIFY_WITH_TIMEOUT(r->done, 10000);
        QVERIFY(!r->error);
        QCOMPARE(r->value->kakao, std::optional<QString>(QStringLiteral("miranto_help")));
        QCOMPARE(api->requestLog(), (QStringList{entry(QStringLiteral("receiveTimeout"), 0), entry(QStringLiteral("200"), 1)}));
        QCOMPARE(api->baseUrl(), fx.baseUrl(1));
        // The base that answered moves to the front and the other stays as fallback behind it.
        QCOMPARE(api->baseCandidates(), (QStringList{fx.baseUrl(1), fx.baseUrl(0)}));

        // The next request starts at the secondary and does not touch the primary.
        runSync(api->support());
        // The counts run on over the whole test: the primary still has its one timed-out request,
        // the secondary has the fallback plus this one.
        QCOMPARE(fx.requests(kSupportKey, 0), 1);
        QCOMPARE(fx.requests(kSupportKey, 1), 2);

        // Until the secondary fails: then the primary answers and is first again.
        fx.clearFaults();
        // Clearing the faults first lets the primary answer again; otherwise its delay would hold
        // up the fallback too.
        fx.setDown(1, true);
        runSync(api->support());
        // mid(2) skips the time-out and the 200 of the first request. What is left is one line
        // from the second request and two from the third.
        QCOMPARE(api->requestLog().mid(2), (QStringList{entry(QStringLiteral("200"), 1),
                                                        entry(QStringLiteral("connectionError"), 1),
                                                        entry(QStringLiteral("200"), 0)}));
        QCOMPARE(api->baseUrl(), fx.baseUrl(0));
    }

    void primary404AndSecondaryDownGivesNotFound() {
        fx.addFault(Json{{"base", 0}, {"path", "/config/support"}, {"status", 404}, {"body", Json::object()}});
        fx.setDown(1, true);
        auto r = test::launch(api->support());
        QTRY_VERIFY_WITH_TIMEOUT(r->done, 10000);
        QVERIFY(r->error);
        // The 404 came first and the refusal last, yet the 404 is reported: an HTTP answer
        // outranks a later transport failure. Among transport failures alone the last one counts,
        // as the next table shows.
        QCOMPARE(r->error->kind, ApiFailureKind::notFound);
        QCOMPARE(r->error->status, std::optional<int>(404));
        QCOMPARE(api->requestLog(), (QStringList{entry(QStringLiteral("404"), 0), entry(QStringLiteral("connectionError"), 1)}));
    }

    void transportFailuresEverywhere_data() {
        QTest::addColumn<QString>("primaryFault");  // down, close, delay
        QTest::addColumn<ApiFailureKind>("kind");
        QTest::addColumn<QString>("primaryEntry");
        QTest::newRow("both refuse") << "down" << ApiFailureKind::network << "connectionError";
        QTest::newRow("closed then refused") << "close" << ApiFailureKind::network << "connectionError";
        // The kind follows the last failure, the secondary's refusal.
        QTest::newRow("time-out then refused") << "delay" << ApiFailureKind::network << "receiveTimeout";
    }
    void transportFailuresEverywhere() {
        QFETCH(QString, primaryFault);
        QFETCH(ApiFailureKind, kind);
        QFETCH(QString, primaryEntry);
        if (primaryFault == QLatin1String("down")) fx.setDown(0, true);
        if (primaryFault == QLatin1String("close")) fx.addFault(Json{{"base", 0}, {"path", "*"}, {"close", true}});
        if (primaryFault == QLatin1String("delay")) fx.addFault(Json{{"base", 0}, {"path", "*"}, {"delay_ms", 60000}});
        fx.setDown(1, true);
        auto r = test::launch(api->support());
        if (primaryFault == QLatin1String("delay")) {
            // Only the delayed primary needs the clock, and only after it holds the request. The
            // other two faults end the attempt by themselves.
            QTRY_COMPARE(fx.requests(kSupportKey, 0), 1);
            clock->advance(15s);
        }
        QTRY_VERIFY_WITH_TIMEOUT(r->done, 10000);
        QVERIFY(r->error);
        QCOMPARE(r->error->kind, kind);
        QCOMPARE(r->error->status, std::nullopt);
        QCOMPARE(r->error->message, kUnreachable);
        QCOMPARE(api->requestLog(), (QStringList{entry(primaryEntry, 0), entry(QStringLiteral("connectionError"), 1)}));
    }

    void connectTimeoutOnBothGivesTimeout() {
        test::StallingPeer a(true), b(true);
        makeClient(a.base(), b.base());
        auto r = test::launch(api->support());
        // Nothing is awaited first: a QCoro task runs straight away up to its first suspension,
        // and this advance relies on the connect timer being armed by then.
        clock->advance(15s);
        // The second base gets its own 15 s, counted from the start of its attempt. One advance of
        // 30 s would be used up before that attempt began, so the first log line is awaited in
        // between.
        QTRY_VERIFY_WITH_TIMEOUT(api->requestLog().size() == 1, 5000);
        QVERIFY(!r->done);
        clock->advance(15s);
        QTRY_VERIFY_WITH_TIMEOUT(r->done, 5000);
        QVERIFY(r->error);
        QCOMPARE(r->error->kind, ApiFailureKind::timeout);
        QCOMPARE(r->error->status, std::nullopt);
        QCOMPARE(r->error->message, kUnreachable);
        QCOMPARE(api->requestLog(), (QStringList{QStringLiteral("GET /config/support → connectionTimeout (") + a.host() + ")",
                                                 QStringLiteral("GET /config/support → connectionTimeout (") + b.host() + ")"}));
    }

    void stalledUploadIsASendTimeout() {
        test::StallingPeer peer(false);
        makeClient(peer.base(), fx.baseUrl(1));
        fx.setDown(1, true);
        Json big = Json::object();
        // 8 MiB is far more than the peer's small receive buffer and the local send buffer are
        // expected to take, so the upload stalls midway instead of completing.
        big["blob"] = std::string(8 * 1024 * 1024, 'a');
        auto r = test::launch(api->send(QStringLiteral("POST"), QStringLiteral("/upload"), big));
        // Body bytes are on the wire, so the headers went out before them.
        QTRY_VERIFY_WITH_TIMEOUT(peer.receivedBytes() > 32 * 1024, 20000);
        clock->advance(15s);
        QTRY_VERIFY_WITH_TIMEOUT(r->done, 30000);
        QVERIFY(r->error);
        QCOMPARE(r->error->kind, ApiFailureKind::network);  // the last failure was the refusal
        // value(0) yields an empty string when the log is empty, so a missing entry shows up as a
        // failed comparison and not as an out-of-range access.
        QCOMPARE(api->requestLog().value(0), QStringLiteral("POST /upload → sendTimeout (") + peer.host() + ")");
    }

    // A byte every few seconds keeps the silence time-out from firing; the
    // request as a whole still ends at its deadline and the next base is asked.
    void tricklingAnswerEndsAtTheDeadline() {
        test::TricklingPeer peer;
        makeClient(peer.base(), fx.baseUrl(1));
        auto r = test::launch(api->support());
        // trickle() acts each time the macro evaluates it: it takes the connection, sends the head
        // and adds a body byte. The extra bytes do no harm, as the announced body is 100000 bytes
        // long.
        QTRY_VERIFY_WITH_TIMEOUT(peer.trickle() == 1, 10000);
        const auto step = 5s;
        std::chrono::milliseconds elapsed{0};
        // Steps of 5 s stay well under the 15 s silence limit. The loop stops short of the
        // deadline: for a deadline of 60 s, it would end with 55 s elapsed and leave 5 s for the
        // final advance.
        while (elapsed + step < ApiClient::kRequestDeadline) {
            peer.trickle();
            QTest::qWait(20);  // lets the byte arrive; a late one only makes the old code time out sooner
            clock->advance(step);
            elapsed += step;
            QVERIFY2(!r->done, qPrintable(api->requestLog().join(QLatin1Char('\n'))));
        }
        // One more byte just before the last step, so that it is the deadline that ends the
        // request and not silence. The log names both receiveTimeout, so the entry alone could not
        // tell them apart.
        peer.trickle();
        QTest::qWait(20);
        clock->advance(ApiClient::kRequestDeadline - elapsed);
        QTRY_VERIFY_WITH_TIMEOUT(r->done, 10000);
        QVERIFY(!r->error);
        QCOMPARE(api->requestLog(), (QStringList{QStringLiteral("GET /config/support → receiveTimeout (") + peer.host() + ")",
                                                 entry(QStringLiteral("200"), 1)}));
    }

    void serverErrorMovesOnAndSecondaryAnswers() {
        fx.addFault(Json{{"base", 0}, {"path", "/config/support"}, {"status", 503}, {"body", "<html>down</html>"}});
        const SupportInfo info = runSync(api->support());
        QCOMPARE(info.wechat, std::optional<QString>(QStringLiteral("miranto_cs")));
        QCOMPARE(api->requestLog(), (QStringList{entry(QStringLiteral("503"), 0), entry(QStringLiteral("200"), 1)}));
        // A fallback caused by a 503 moves the preferred base just as one caused by a time-out
        // does.
        QCOMPARE(api->baseUrl(), fx.baseUrl(1));
    }

    void oddBodiesEndAsDecodedValues_data() {
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("html page") << "text/html" << QByteArray("<html>hi</html>") << QByteArray("{\"raw\":\"<html>hi</html>\"}");
        // A body declared as JSON that does not parse is no error: it ends as text under "raw",
        // like the HTML page.
        QTest::newRow("json declared, truncated") << "application/json" << QByteArray("{\"a\":[1,")
                                                  << QByteArray("{\"raw\":\"{\\\"a\\\":[1,\"}");
        // The declared type decides here: as JSON the 42 stays a number, while 42 delivered as
        // text ends as the string "42".
        QTest::newRow("json declared, number") << "application/json" << QByteArray("42") << QByteArray("{\"raw\":42}");
        QTest::newRow("json declared, array") << "application/json; charset=utf-8" << QByteArray("[{\"id\":1}]")
                                              << QByteArray("{\"items\":[{\"id\":1}]}");
        QTest::newRow("plain text json") << "text/plain" << QByteArray("{\"a\":1}") << QByteArray("{\"a\":1}");
        QTest::newRow("json declared, blank") << "application/json" << QByteArray("  ") << QByteArray("{}");
        // 100000 levels, far beyond the 5000 already refused by decode(), now sent through the
        // whole request path. It must end as text, not as a nested value.
        const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
        QTest::newRow("json declared, deep") << "application/json" << deep << QByteArray("{\"raw\":\"" + deep + "\"}");
    }
    void oddBodiesEndAsDecodedValues() {
        QFETCH(QString, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, expected);
        fx.addFault(Json{{"path", "/config/support"}, {"status", 200}, {"body", body.toStdString()},
                         {"content_type", contentType.toStdString()}});
        const Json decoded = runSync(api->send(QStringLiteral("GET"), kSupport, std::nullopt, false));
        QCOMPARE(QByteArray::fromStdString(dumpJson(decoded)), expected);
    }

    void oversizedBodyIsABadResponse_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("message");
        const QString tooLarge = QStringLiteral("서버 응답이 너무 큽니다. 잠시 후 다시 시도해 주세요.");
        const qint64 limit = ApiClient::kMaxBodyBytes;
        // The limit is inclusive: a body of exactly kMaxBodyBytes is accepted, and one byte more
        // is refused.
        QTest::newRow("at the limit") << limit << false << true << QString();
        QTest::newRow("one byte over, with length") << limit + 1 << false << false << tooLarge;
        // Chunked answers come compressed; past 10 MB at 500:1 the network stack refuses them first.
        QTest::newRow("one byte over, chunked")
            << limit + 1 << true << false << QStringLiteral("서버 응답을 읽지 못했습니다. 잠시 후 다시 시도해 주세요.");
        // Compressed 500:1 on the wire; the network stack refuses to inflate it.
        QTest::newRow("far over, compressed")
            << 2 * ApiClient::kMaxBodyBytes << true << false << QStringLiteral("서버 응답을 읽지 못했습니다. 잠시 후 다시 시도해 주세요.");
    }
    void oversizedBodyIsABadResponse() {
        QFETCH(qint64, bytes);
        QFETCH(bool, chunked);
        QFETCH(bool, accepted);
        QFETCH(QString, message);
        fx.addFault(Json{{"path", "/config/support"}, {"status", 200}, {"body_bytes", bytes}, {"chunked", chunked}});
        auto r = test::launch(api->send(QStringLiteral("GET"), kSupport, std::nullopt, false));
        QTRY_VERIFY_WITH_TIMEOUT(r->done, 90000);  // a slow machine inflates and moves tens of MB per base
        // Comes before the branches because another kind of exception leaves both error and value
        // empty. The accepted branch would then pass its error check and read a value that is not
        // there.
        QVERIFY(r->otherError.isEmpty());
        if (accepted) {
            QVERIFY(!r->error);
            // bytes counts the whole document, and the frame {"pad":""} takes 10 of them, so the
            // padding is bytes - 10 long. A missing "pad" gives length 0 and fails.
            QCOMPARE(qint64(r->value->value("pad", std::string()).size()), bytes - 10);
            return;
        }
        QVERIFY(r->error);
        QCOMPARE(r->error->kind, ApiFailureKind::badResponse);
        // The status stays 200 although the request failed, since the head arrived in order and
        // only the body was refused.
        QCOMPARE(r->error->status, std::optional<int>(200));
        QCOMPARE(r->error->message, message);
        // An oversized body counts as a failure of that base, so the other one is asked as well.
        QCOMPARE(api->requestLog(), (QStringList{entry(QStringLiteral("badResponse"), 0), entry(QStringLiteral("badResponse"), 1)}));
    }

    void logKeepsTheLastSixty() {
        // The fault is used up after one hit. The secondary answers that request and stays
        // preferred, so the 59 that follow are logged there too.
        fx.addFault(Json{{"base", 0}, {"path", "/config/support"}, {"status", 404}, {"body", Json::object()}, {"times", 1}});
        // 1 request on two bases, then 59 on the primary: 61 entries.
        runSync(api->support());
        QCOMPARE(api->requestLog().size(), 2);
        for (int i = 0; i < 59; ++i) runSync(api->support());
        const QStringList log = api->requestLog();
        // 2 + 59 = 61 entries, one more than the log holds. The oldest, the 404 of the primary,
        // drops out, which is why the first line left is the secondary's 200.
        QCOMPARE(log.size(), 60);
        QCOMPARE(log.first(), entry(QStringLiteral("200"), 1));
        QCOMPARE(log.last(), entry(QStringLiteral("200"), 1));
    }

    void bearerOnlyWhenAuthenticatedAndNeverLogged() {
        const AuthSession s = runSync(api->login(test::demoLogin(fx)));
        // The token is handed to the client explicitly, and the support request that follows must
        // still go out without it: the header depends on the request, not just on a token being
        // set.
        api->updateToken(s.accessToken);
        runSync(api->support());
        QVERIFY(!fx.hadAuth(kSupportKey));
        runSync(api->account());
        QVERIFY(fx.hadAuth(QStringLiteral("GET /me")));
        QVERIFY(!fx.hadAuth(QStringLiteral("POST /auth/login")));
        for (const QString& line : api->requestLog()) QVERIFY(!line.contains(s.accessToken));
        // Without a token, an authenticated request goes out bare.
        api->updateToken(std::nullopt);
        // launch() keeps a refusal in the outcome instead of letting it end the test. Whether the
        // request succeeds is left open; what counts is the missing header.
        auto r = test::launch(api->account());
        QTRY_VERIFY_WITH_TIMEOUT(r->done, 10000);
        QVERIFY(!fx.hadAuth(QStringLiteral("GET /me")));
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its generated moc code has to be included
// after it, or the program does not link.
TOVAR_TEST(ApiClientTransportTest)
#include "api_client_transport_test.moc"
