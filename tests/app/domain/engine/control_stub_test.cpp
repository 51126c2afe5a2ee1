/*
 * Starts a ControlStub on a loopback port, sends it real HTTP GET requests and compares the
 * answers with fixed expected ones. One table-driven test checks status, body and content type for
 * version, delay, DNS, authorisation and unknown-path requests. The other looks at which delay URL
 * the stub records. Both start the stub before reading its port, and both go through get(), which
 * blocks until the reply has finished or five seconds have passed.
 */
#include "support/control_stub.h"
#include "support/test_registry.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>

using namespace tovar::test;

namespace {
struct Reply {
    // Zero is not an HTTP status, so the empty Reply that get() returns on a time-out fails the
    // status comparison in the caller.
    int status = 0;
    QByteArray body;
    QByteArray contentType;
};
Reply get(quint16 port, const QByteArray& target, const QByteArray& bearer = {}) {
    QNetworkAccessManager nam;
    // Keeps a proxy configured on the machine from taking the loopback request.
    nam.setProxy(QNetworkProxy::NoProxy);
    // The target is already percent-encoded. Parsing it as encoded keeps "%3A%2F%2F" inside the
    // url parameter, so it reaches the stub as one query value.
    QNetworkRequest req(QUrl::fromEncoded("http://127.0.0.1:" + QByteArray::number(port) + target));
    if (!bearer.isEmpty()) req.setRawHeader("Authorization", "Bearer " + bearer);
    QNetworkReply* r = nam.get(req);
    // The reply finishes from the event loop, which does not run between get() and this line, so
    // the spy can't miss the signal. HTTP errors such as 404 emit it too.
    QSignalSpy done(r, &QNetworkReply::finished);
    if (!done.wait(5000)) return {};
    Reply out{r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), r->readAll(),
              r->header(QNetworkRequest::ContentTypeHeader).toByteArray()};
    r->deleteLater();
    return out;
}
}  // namespace

// The stand-in answers exactly as the core's control interface does.
class ControlStubTest : public TestCase {
    Q_OBJECT
private slots:
    void answersLikeTheCore_data() {
        // The byte columns need explicit QByteArray values, because Qt Test stores a plain string
        // literal as a QString. That suits the setup column, whose words the test body turns into
        // stub settings.
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        const QByteArray url = "url=https%3A%2F%2Fexample.com%2F204";
        QTest::newRow("version") << QByteArray("/version") << "" << 200
                                 << QByteArray("{\"meta\":true,\"premium\":true,\"version\":\"sing-box 1.13.2\"}\n");
        QTest::newRow("delay") << "/proxies/proxy/delay?timeout=4000&" + url << "" << 200 << QByteArray("{\"delay\":123}\n");
        QTest::newRow("delay without time-out") << "/proxies/proxy/delay?" + url << "" << 400
                                                << QByteArray("{\"message\":\"Body invalid\"}\n");
        // 40000 is above the signed 16-bit maximum of 32767 but below the unsigned one of 65535,
        // so a parser that read it as unsigned would let it through.
        QTest::newRow("delay time-out over 16 bits") << "/proxies/proxy/delay?timeout=40000&" + url << "" << 400
                                                     << QByteArray("{\"message\":\"Body invalid\"}\n");
        QTest::newRow("delay, GLOBAL is no outbound") << QByteArray("/proxies/GLOBAL/delay?timeout=10") << "" << 404
                                                      << QByteArray("{\"message\":\"Resource not found\"}\n");
        QTest::newRow("delay failed") << "/proxies/proxy/delay?timeout=4000&" + url << "error" << 503
                                      << QByteArray("{\"message\":\"An error occurred in the delay test\"}\n");
        // A measured delay of 0 ms counts as a failed test, with the same 503 and body as an
        // outright error.
        QTest::newRow("delay of zero") << "/proxies/proxy/delay?timeout=4000&" + url << "zero" << 503
                                       << QByteArray("{\"message\":\"An error occurred in the delay test\"}\n");
        QTest::newRow("delay deadline") << "/proxies/proxy/delay?timeout=4000&" + url << "timeout" << 504
                                        << QByteArray("{\"message\":\"Timeout\"}\n");
        QTest::newRow("dns answer") << QByteArray("/dns/query?name=example.com&type=A") << "" << 200
                                    << QByteArray("{\"AD\":false,\"Answer\":[{\"TTL\":299,\"data\":\"93.184.216.34\","
                                                  "\"name\":\"example.com.\",\"type\":1}],\"CD\":false,\"Question\":"
                                                  "[{\"Name\":\"example.com.\",\"Qtype\":1,\"Qclass\":1}],\"RA\":true,"
                                                  "\"RD\":true,\"Server\":\"internal\",\"Status\":0,\"TC\":false}\n");
        // Expects the same body as the row above, although the target has no type parameter.
        QTest::newRow("dns type defaults to A") << QByteArray("/dns/query?name=example.com") << "" << 200
                                                << QByteArray("{\"AD\":false,\"Answer\":[{\"TTL\":299,\"data\":\"93.184.216.34\","
                                                              "\"name\":\"example.com.\",\"type\":1}],\"CD\":false,\"Question\":"
                                                              "[{\"Name\":\"example.com.\",\"Qtype\":1,\"Qclass\":1}],\"RA\":true,"
                                                              "\"RD\":true,\"Server\":\"internal\",\"Status\":0,\"TC\":false}\n");
        // A name that does not exist is still HTTP 200. The DNS code 3 in Status carries the
        // result, and the Answer key is left out rather than sent as an empty list.
        QTest::newRow("dns NXDOMAIN") << QByteArray("/dns/query?name=nope.example&type=A") << "" << 200
                                      << QByteArray("{\"AD\":false,\"CD\":false,\"Question\":[{\"Name\":\"nope.example.\","
                                                    "\"Qtype\":1,\"Qclass\":1}],\"RA\":true,\"RD\":true,\"Server\":"
                                                    "\"internal\",\"Status\":3,\"TC\":false}\n");
        // The name exists but has no AAAA record (type 28), so Status stays 0 and Answer is again
        // absent. Status alone tells this apart from the row above.
        QTest::newRow("dns empty AAAA") << QByteArray("/dns/query?name=example.com&type=AAAA") << "" << 200
                                        << QByteArray("{\"AD\":false,\"CD\":false,\"Question\":[{\"Name\":\"example.com.\","
                                                      "\"Qtype\":28,\"Qclass\":1}],\"RA\":true,\"RD\":true,\"Server\":"
                                                      "\"internal\",\"Status\":0,\"TC\":false}\n");
        QTest::newRow("dns lower-case type") << QByteArray("/dns/query?name=example.com&type=aaaa") << "" << 400
                                             << QByteArray("{\"message\":\"invalid query type\"}\n");
        QTest::newRow("dns transport error") << QByteArray("/dns/query?name=broken.example&type=A") << "" << 500
                                             << QByteArray("{\"message\":\"dial udp: i/o timeout\"}\n");
        // "secret" sets a secret on the stub but sends no header, while "bearer" sets the same
        // secret and sends it.
        QTest::newRow("no bearer") << QByteArray("/version") << "secret" << 401 << QByteArray("{\"message\":\"Unauthorized\"}\n");
        QTest::newRow("bearer") << QByteArray("/version") << "bearer" << 200
                                << QByteArray("{\"meta\":true,\"premium\":true,\"version\":\"sing-box 1.13.2\"}\n");
        QTest::newRow("unknown path") << QByteArray("/nothing") << "" << 404 << QByteArray("404 page not found\n");
    }
    void answersLikeTheCore() {
        QFETCH(QByteArray, target);
        QFETCH(QString, setup);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        ControlStub stub;
        QVERIFY(stub.start());
        // The same names are configured for each row, so rows differ just in target and setup. The
        // values 299, the address and 1 come back as TTL, data and type in the expected answer.
        stub.setRecords(QStringLiteral("example.com"), QStringLiteral("A"), {{299, QStringLiteral("93.184.216.34"), 1}});
        stub.setNxDomain(QStringLiteral("nope.example"));
        stub.setTransportError(QStringLiteral("broken.example"), QStringLiteral("dial udp: i/o timeout"));
        if (setup == QLatin1String("error")) stub.delayOutcome = ControlStub::DelayOutcome::error;
        if (setup == QLatin1String("timeout")) stub.delayOutcome = ControlStub::DelayOutcome::timeout;
        if (setup == QLatin1String("zero")) stub.delayMs = 0;
        if (setup == QLatin1String("secret") || setup == QLatin1String("bearer")) stub.setSecret(QStringLiteral("s3"));
        const Reply r = get(stub.port(), target, setup == QLatin1String("bearer") ? QByteArray("s3") : QByteArray());
        QCOMPARE(r.status, status);
        QCOMPARE(r.body, body);
        // Two kinds of 404 exist: the unknown path answers in plain text, while the GLOBAL row has
        // a JSON body. The first character of the expected body tells them apart.
        QCOMPARE(r.contentType, status == 404 && !body.startsWith('{') ? QByteArray("text/plain; charset=utf-8")
                                                                        : QByteArray("application/json"));
    }

    void plainHttpTestUrlIsRewritten() {
        ControlStub stub;
        QVERIFY(stub.start());
        QCOMPARE(get(stub.port(), "/proxies/proxy/delay?timeout=100&url=http%3A%2F%2Fexample.com%2F").status, 200);
        // A plain http address is replaced as a whole, host and path included, rather than having
        // its scheme changed.
        QCOMPARE(stub.lastDelayUrl, QStringLiteral("https://www.gstatic.com/generate_204"));
        QCOMPARE(get(stub.port(), "/proxies/proxy/delay?timeout=100&url=https%3A%2F%2Fx.test%2F204").status, 200);
        // An https address is kept and recorded in decoded form.
        QCOMPARE(stub.lastDelayUrl, QStringLiteral("https://x.test/204"));
    }
};

TOVAR_TEST(ControlStubTest)
#include "control_stub_test.moc"
