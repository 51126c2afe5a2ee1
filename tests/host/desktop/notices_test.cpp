/*
 * Checks the way from tunnel states to desktop notices. Tables of hand-made views are fed in order
 * to a NoticeTracker, which judges a view by what came before it, so a case is a sequence and not
 * a single state. NotificationCenter is then driven by a manual clock, with a recording notifier
 * at its end, to check spacing and the user's switch. The last part covers the D-Bus call against
 * a fake service on a bus the test starts itself, so it needs dbus-daemon and a running event
 * loop, but no desktop.
 */
#include "host/desktop_notifier.h"
#include "support/test_registry.h"
#include "host/tunnel_view.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>

using namespace tovar;
using namespace std::chrono_literals;

namespace {
using P = TunnelPhase;

// The defaults describe a settled, verified state on one server without an error. In the tables
// inFlight separates a connect still being worked on from its outcome, so a row that means a
// running connect has to pass true.
TunnelView at(P phase, QString server = QStringLiteral("서울 01"), bool inFlight = false, QString error = {},
              bool verified = true) {
    TunnelView v;
    v.phase = phase;
    v.server = std::move(server);
    v.inFlight = inFlight;
    v.error = std::move(error);
    v.verified = verified;
    v.signedIn = true;
    return v;
}

TunnelView blocked(TunnelView v) {
    v.blocked = true;
    return v;
}

struct Step {
    TunnelView view;
    QString expect;  // the notice's kind, or empty for none
};

// No notice becomes an empty string, which equals the empty expect of a Step, so one comparison
// covers both a right kind and silence. A kind missing from the switch would come out as silence
// too.
QString kindName(const std::optional<Notice>& n) {
    if (!n) return {};
    switch (n->kind) {
    case Notice::Kind::connected: return QStringLiteral("connected");
    case Notice::Kind::disconnected: return QStringLiteral("disconnected");
    case Notice::Kind::dropped: return QStringLiteral("dropped");
    case Notice::Kind::failed: return QStringLiteral("failed");
    case Notice::Kind::switched: return QStringLiteral("switched");
    case Notice::Kind::blocked: return QStringLiteral("blocked");
    }
    return {};
}

class FakeNotifier : public DesktopNotifier {
public:
    void show(const QString& title, const QString& body) override { shown << title + QStringLiteral(" | ") + body; }
    QStringList shown;
};
}  // namespace

// Lets a list of steps travel as one table column through addColumn and QFETCH. It specializes a
// Qt template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(QList<Step>)

class NoticesTest : public test::TestCase {
    Q_OBJECT
private slots:
    void whichNotice_data() {
        QTest::addColumn<QList<Step>>("steps");
        const QString err = QStringLiteral("서버가 응답하지 않습니다.");
        // Counted from 0, step 3 is connected but still in flight and stays silent; step 4, the
        // same phase with inFlight false, brings the notice. Step 5 repeats that view and must not
        // repeat the notice.
        QTest::newRow("connect, verified") << QList<Step>{
            {at(P::idle), {}}, {at(P::preparing, "서울 01", true), {}}, {at(P::connecting, "서울 01", true), {}},
            {at(P::connected, "서울 01", true), {}}, {at(P::connected), "connected"}, {at(P::connected), {}}};
        // Passing through disconnecting marks the end as wanted. The rows that go from connected
        // straight to idle or error expect dropped instead.
        QTest::newRow("the user's stop") << QList<Step>{
            {at(P::idle), {}}, {at(P::connecting, "서울 01", true), {}}, {at(P::connected), "connected"},
            {at(P::disconnecting), {}}, {at(P::idle), "disconnected"}};
        QTest::newRow("the user's stop of an unverified tunnel is no failure") << QList<Step>{
            {at(P::idle), {}}, {at(P::connecting, "서울 01", true), {}},
            {at(P::connected, "서울 01", false, "통신이 확인되지 않습니다", false), "connected"},
            {at(P::disconnecting, "서울 01", false, "통신이 확인되지 않습니다"), {}},
            {at(P::idle, "서울 01", false, "통신이 확인되지 않습니다"), "disconnected"}};
        QTest::newRow("the user's cancel of a connect") << QList<Step>{
            {at(P::idle), {}}, {at(P::preparing, "서울 01", true), {}}, {at(P::disconnecting, "서울 01", true), {}},
            {at(P::idle), {}}};
        QTest::newRow("drop without a stop") << QList<Step>{
            {at(P::idle), {}}, {at(P::connecting, "서울 01", true), {}}, {at(P::connected), "connected"},
            {at(P::error, "서울 01", false, err), "dropped"}};
        QTest::newRow("tunnel vanishes") << QList<Step>{
            {at(P::connected), {}}, {at(P::idle), "dropped"}};
        QTest::newRow("connect fails") << QList<Step>{
            {at(P::idle), {}}, {at(P::preparing, "서울 01", true), {}}, {at(P::connecting, "서울 01", true), {}},
            {at(P::idle, "서울 01", false, err), "failed"}};
        // The disconnecting in step 3 comes with inFlight still true, so it belongs to the same
        // connect and is not a stop. Only step 6, where inFlight is false, is told.
        QTest::newRow("fallback inside one connect is one notice") << QList<Step>{
            {at(P::idle), {}}, {at(P::connecting, "도쿄 01", true), {}}, {at(P::connected, "도쿄 01", true, {}, false), {}},
            {at(P::disconnecting, "도쿄 01", true), {}}, {at(P::connecting, "도쿄 01", true), {}},
            {at(P::connected, "도쿄 01", true), {}}, {at(P::connected, "도쿄 01"), "connected"}};
        QTest::newRow("switched to another server") << QList<Step>{
            {at(P::connected), {}}, {at(P::disconnecting), {}}, {at(P::connecting, "도쿄 01", true), {}},
            {at(P::connected, "도쿄 01"), "switched"}};
        QTest::newRow("found up at start is no news") << QList<Step>{{at(P::connected), {}}, {at(P::connected), {}}};
        QTest::newRow("a block after a failed connect") << QList<Step>{
            {at(P::idle), {}}, {at(P::connecting, "서울 01", true), {}},
            {blocked(at(P::idle, "서울 01", false, err)), "failed"}, {blocked(at(P::idle, "서울 01", false, err)), {}}};
        // Lifting the block is silent but arms the notice again: off in step 3, told once more in
        // step 4.
        QTest::newRow("the block begins without other news") << QList<Step>{
            {at(P::idle), {}}, {blocked(at(P::idle)), "blocked"}, {blocked(at(P::idle)), {}}, {at(P::idle), {}},
            {blocked(at(P::idle)), "blocked"}};
        QTest::newRow("a block found at start is no news") << QList<Step>{
            {blocked(at(P::idle)), {}}, {blocked(at(P::idle)), {}}};
        // An error beside idle counts as a failed connect only when a connect was under way; here
        // idle follows idle.
        QTest::newRow("a missing server choice is no connect") << QList<Step>{
            {at(P::idle), {}}, {at(P::idle, {}, false, "접속할 서버를 선택해 주세요."), {}}};
    }
    void whichNotice() {
        QFETCH(QList<Step>, steps);
        // One tracker lives through the whole row, since an answer depends on the views before it.
        NoticeTracker t;
        for (int i = 0; i < steps.size(); ++i) {
            const QString got = kindName(t.next(steps[i].view));
            if (got != steps[i].expect)
                QFAIL(qPrintable(QStringLiteral("step %1: got '%2', want '%3'").arg(i).arg(got, steps[i].expect)));
        }
    }

    // One tracker goes through a switch, a drop, a new connect and a stop. The calls whose result
    // is dropped still matter, as they build the state the next notice is judged against. The
    // switch body names the old server, which the final view no longer holds.
    void noticeTexts() {
        NoticeTracker t;
        t.next(at(P::connected));
        t.next(at(P::disconnecting));
        t.next(at(P::connecting, "도쿄 01", true));
        const auto n = t.next(at(P::connected, "도쿄 01"));
        QVERIFY(n);
        QCOMPARE(n->title, QStringLiteral("다른 서버로 전환했습니다"));
        QCOMPARE(n->body, QStringLiteral("서울 01 → 도쿄 01"));
        const auto d = t.next(at(P::error, "도쿄 01", false, QStringLiteral("서버 연결이 끊겼습니다.")));
        QVERIFY(d);
        QCOMPARE(d->title, QStringLiteral("연결이 끊어졌습니다"));
        QCOMPARE(d->body, QStringLiteral("서버 연결이 끊겼습니다."));
        t.next(at(P::connecting, "도쿄 01", true));
        t.next(at(P::connected, "도쿄 01"));
        t.next(at(P::disconnecting, "도쿄 01"));
        const auto s = t.next(at(P::idle, "도쿄 01"));
        QVERIFY(s);
        QCOMPARE(s->title, QStringLiteral("연결을 해제했습니다"));
        QCOMPARE(s->body, QStringLiteral("도쿄 01"));
    }

    // A drop that leaves the block in place says both in one notice.
    void aDropUnderTheBlockSaysSo() {
        NoticeTracker t;
        t.next(at(P::connected));
        const auto d = t.next(blocked(at(P::error, "서울 01", false, QStringLiteral("서버 연결이 끊겼습니다."))));
        QVERIFY(d);
        QCOMPARE(d->title, QStringLiteral("연결이 끊어졌습니다"));
        QCOMPARE(d->body, QStringLiteral("서버 연결이 끊겼습니다.\nVPN에 연결하기 전까지 인터넷이 차단됩니다."));
        const auto lone = [] {
            NoticeTracker u;
            u.next(at(P::idle));
            return u.next(blocked(at(P::idle)));
        }();
        QVERIFY(lone);
        QCOMPARE(lone->title, QStringLiteral("인터넷이 차단되었습니다"));
    }

    // At most one per gap; within it the latest waits for the gap's end, and
    // nothing at all while the user turned notices off.
    void rateAndSwitch() {
        auto clock = std::make_shared<ManualClock>();
        auto out = std::make_shared<FakeNotifier>();
        bool enabled = true;
        NotificationCenter c(out, clock, [&] { return enabled; });
        c.post("a", "1");
        QCOMPARE(out->shown, QStringList{"a | 1"});
        clock->advance(1s);
        c.post("b", "2");
        c.post("c", "3");
        QCOMPARE(out->shown.size(), 1);
        // With 1s already gone, this ends 1ms before the gap opened by the first notice. The next
        // 1ms completes it, so the waiting notice is due exactly at kMinGap; by then c has taken
        // the place of b.
        clock->advance(NotificationCenter::kMinGap - 1s - 1ms);
        QCOMPARE(out->shown.size(), 1);
        clock->advance(1ms);
        QCOMPARE(out->shown, (QStringList{"a | 1", "c | 3"}));
        clock->advance(10s);
        enabled = false;
        c.post("d", "4");
        // Views are still observed while notices are off. Without them the center would not know
        // that the tunnel came up, and the error below could not count as a drop.
        c.observe(at(P::idle));
        c.observe(at(P::connecting, "서울 01", true));
        c.observe(at(P::connected));
        clock->advance(10s);
        QCOMPARE(out->shown.size(), 2);
        // Turned on again: old news is not replayed, new news is told.
        enabled = true;
        c.observe(at(P::error, "서울 01", false, "끊김"));
        QCOMPARE(out->shown.last(), QStringLiteral("연결이 끊어졌습니다 | 끊김"));
    }
};

// The notification service of a desktop, on a private bus of its own.
class FakeNotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString app, icon, summary, body;
        uint replaces;
        QVariantMap hints;
        int timeout;
    };
    QList<Call> calls;
public slots:
    // Argument types and order make up the D-Bus signature, so the actions list stays although it
    // is ignored. The id is worked out after the append: 41 for the first call, 42 for the second.
    // It must not be 0, which in this protocol means that nothing is replaced.
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap& hints, int timeout) {
        calls.append({app, icon, summary, body, replaces, hints, timeout});
        return 40 + uint(calls.size());
    }
};

class FreedesktopNotifierTest : public test::TestCase {
    Q_OBJECT
    QProcess bus_;
    QString address_;
private slots:
    void initTestCase() {
        // With --nofork the bus stays a child of this process, so terminate() reaches it.
        // --print-address=1 sends the address to standard output, where it is read below.
        bus_.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        if (!bus_.waitForStarted(10000)) QSKIP("dbus-daemon is not installed");
        QTRY_VERIFY_WITH_TIMEOUT(bus_.canReadLine(), 20000);
        address_ = QString::fromUtf8(bus_.readLine()).trimmed();
        QVERIFY(!address_.isEmpty());
    }
    void cleanupTestCase() {
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("app"));
        bus_.terminate();
        bus_.waitForFinished(10000);
    }

    void callsTheService() {
        QDBusConnection server = QDBusConnection::connectToBus(address_, QStringLiteral("fake-notifications"));
        QVERIFY(server.isConnected());
        FakeNotificationService fake;
        // The object goes before the name: once the name is owned a client may call, and must find
        // the object there.
        QVERIFY(server.registerObject(QLatin1String(FreedesktopNotifier::kPath), &fake, QDBusConnection::ExportAllSlots));
        QVERIFY(server.registerService(QLatin1String(FreedesktopNotifier::kService)));

        QDBusConnection app = QDBusConnection::connectToBus(address_, QStringLiteral("app"));
        FreedesktopNotifier n(app, QStringLiteral("com.miranto.kesto"), QStringLiteral("com.miranto.kesto"));
        n.show(QStringLiteral("연결되었습니다"), QStringLiteral("서울 01 <b>"));
        // The fake is served by this same thread, so the wait has to keep the event loop turning;
        // a blocking one would hold back the call it waits for.
        QTRY_COMPARE_WITH_TIMEOUT(fake.calls.size(), 1, 20000);
        const auto& c = fake.calls[0];
        QCOMPARE(c.app, QStringLiteral("MIRANTO"));
        QCOMPARE(c.icon, QStringLiteral("com.miranto.kesto"));
        QCOMPARE(c.summary, QStringLiteral("연결되었습니다"));
        // Servers may read the body as markup: what the app sends is text.
        QCOMPARE(c.body, QStringLiteral("서울 01 &lt;b&gt;"));
        QCOMPARE(c.replaces, 0u);
        QCOMPARE(c.hints.value("desktop-entry").toString(), QStringLiteral("com.miranto.kesto"));
        QVERIFY(c.timeout > 0);

        // The next one replaces the last, so the panel keeps one.
        QTRY_COMPARE_WITH_TIMEOUT(n.lastId(), 41u, 20000);
        // Sent only after the first reply has delivered its id. Earlier, this call could still
        // carry replaces 0 instead of 41.
        n.show(QStringLiteral("연결이 끊어졌습니다"), QStringLiteral("x"));
        QTRY_COMPARE_WITH_TIMEOUT(fake.calls.size(), 2, 20000);
        QCOMPARE(fake.calls[1].replaces, 41u);
        server.unregisterService(QLatin1String(FreedesktopNotifier::kService));
    }
};

TOVAR_TEST(NoticesTest)
TOVAR_TEST(FreedesktopNotifierTest)
#include "notices_test.moc"
