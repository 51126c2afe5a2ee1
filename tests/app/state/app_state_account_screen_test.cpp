/*
 * Tests the account screen's part of the application state: the texts of the device rows, the
 * conversion between rows and sessions, and ending a session here or on another device. The text
 * tests call static functions with fixed input. The others sign in through a rig that joins a demo
 * service with a scripted tunnel host, connect this device or a second one, load the session list,
 * and then count what the service and the host were asked. Such counts are taken before the action
 * as well where only the difference matters. Tests that sign in finish with settle().
 */
#include "brand/brands.h"
#include "state_rig.h"
#include "support/test_registry.h"

using namespace tovar;
using namespace tovar::test;
using namespace std::chrono_literals;

namespace {

// The refusal for a session that has no id and no local tunnel to stop, kept here because two
// table rows compare against it.
const QString kNoId = QStringLiteral("이 기기의 세션 ID를 받지 못해 종료할 수 없습니다. 새로고침 후 다시 시도해 주세요.");
const QString kEnded = QStringLiteral("기기 연결을 종료했습니다.");

// Builds a session without a service. The optional fields keep missing apart from empty, a
// difference the row tests rely on.
SessionInfo session(const QString& id, ServerProtocol protocol, std::optional<QString> deviceId,
                    std::optional<QString> name, std::optional<QString> connectedAt, bool current = false) {
    SessionInfo s;
    s.id = id;
    s.protocol = protocol;
    s.deviceId = std::move(deviceId);
    s.deviceName = std::move(name);
    s.connectedAt = std::move(connectedAt);
    s.isCurrent = current;
    return s;
}

// Signs in a second device of the same account at the service and connects
// it, as another computer of the user would; its session id.
QString connectOtherDevice(StateRig& rig, const QString& deviceId, const QString& name) {
    // A client of its own, so the second device's token does not replace the one the state under
    // test is using. It shares the clock and both bases.
    ApiClient other(rig.clock, {}, rig.demo.baseUrl(0), rig.demo.baseUrl(1));
    auto login = pending(other.login(LoginRequest::make(rig.demo.username(), rig.demo.password(), deviceId, name,
                                                        QStringLiteral("1.4.2 (142)"), kestoBrand())));
    // Each step that fails or takes too long returns an empty id, which the tests check before
    // going on.
    if (!login.wait(10000) || login.failed()) return {};
    // The token from the login has to be in place before the calls below, which act for the
    // signed-in account.
    other.updateToken(login.value().accessToken);
    auto grant = pending(other.connectSession(QStringLiteral("auto"), deviceId, rig.server(QStringLiteral("wide-kr-01")),
                                              QString()));
    if (!grant.wait(10000) || grant.failed()) return {};
    // The id is taken from the service's own list, found by device id, so a non-empty result also
    // proves that the session is listed there.
    auto list = pending(other.activeSessions());
    if (!list.wait(10000) || list.failed()) return {};
    for (const auto& s : list.value())
        if (s.deviceId == deviceId) return s.id;
    return {};
}

// Connected through the controller, so the service holds this device's session.
bool connectThisDevice(StateRig& rig) {
    // The host's answers have to be scripted before the connection is toggled. status repeats what
    // start reports, so asking again later does not contradict it.
    rig.host->on(QStringLiteral("start"), ScriptedHost::status(QStringLiteral("connected"), QStringLiteral("WIDE 연결됨"),
                                                               QStringLiteral("wide")));
    rig.host->on(QStringLiteral("status"), ScriptedHost::status(QStringLiteral("connected"), QStringLiteral("WIDE 연결됨"),
                                                                QStringLiteral("wide")));
    rig.host->on(QStringLiteral("stop"), ScriptedHost::status(QStringLiteral("disconnected")));
    if (!pending(rig.state->selectServer(rig.server(QStringLiteral("wide-kr-01")))).wait()) return false;
    auto run = pending(rig.state->toggleConnection());
    // Being up is not enough: the tests also need the service to have registered a session, hence
    // the check for its id.
    return rig.drive(run) && rig.state->status().isUp() && rig.state->registeredSessionId().has_value();
}

// Counts the sessions of one device in the loaded list, so a test can tell 0, 1 and duplicates
// apart.
int rowsOf(StateRig& rig, const QString& deviceId) {
    int n = 0;
    for (const auto& s : rig.state->activeSessions()) n += s.deviceId == deviceId ? 1 : 0;
    return n;
}

}  // namespace

class AppStateAccountScreenTest : public TestCase {
    Q_OBJECT
private slots:
    void rowNames_data() {
        QTest::addColumn<QString>("sessionName");
        QTest::addColumn<bool>("mine");
        QTest::addColumn<QString>("ownName");
        QTest::addColumn<QString>("shown");
        QTest::newRow("the session's name, trimmed") << " 사무실 PC " << false << "" << "사무실 PC";
        // The controller's own name must not leak onto another device; a nameless one gets the
        // general wording.
        QTest::newRow("blank name of another device") << "  " << false << "내 노트북" << "다른 기기";
        QTest::newRow("this device: the controller's name") << "" << true << " 내 노트북 " << "내 노트북";
        // The last resort for this device, when both names are blank.
        QTest::newRow("this device without any name") << "" << true << " " << "이 기기";
        QTest::newRow("the session's name wins on this device") << "거실" << true << "내 노트북" << "거실";
    }
    void rowNames() {
        QFETCH(QString, sessionName);
        QFETCH(bool, mine);
        QFETCH(QString, ownName);
        QFETCH(QString, shown);
        // The name is always present here, sometimes blank, so these rows test blank names and not
        // missing ones.
        const auto s = session(QStringLiteral("s1"), ServerProtocol::vless, std::nullopt, sessionName, std::nullopt);
        QCOMPARE(AppState::deviceNameFor(s, mine, ownName), shown);
    }

    void rowDetails_data() {
        // A fixed present time makes the ages below independent of the day the test runs.
        const QDateTime now = QDateTime::fromString(QStringLiteral("2025-03-01T12:00:00Z"), Qt::ISODate);
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<int>("protocol");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("mine");
        // A QVariant can be invalid, which stands for a session without a start time; a QString
        // column would blur that with an empty text.
        QTest::addColumn<QVariant>("connectedAt");
        QTest::addColumn<QString>("detail");
        // From 11:55 to 12:00, both in UTC, makes 5 minutes.
        QTest::newRow("vless, minutes ago (UTC text)")
            << now << int(ServerProtocol::vless) << "s1" << false << QVariant("2025-03-01T11:55:00Z") << "PRX · 5분 전";
        // 18:00 at +09:00 is 09:00 UTC, three hours before noon. Ignoring the offset would put the
        // start in the future.
        QTest::newRow("hysteria2, hours ago (offset text)") << now << int(ServerProtocol::hysteria2) << "s1" << false
                                                            << QVariant("2025-03-01T18:00:00+09:00") << "PRX · 3시간 전";
        // A start that is present but cannot be parsed still shows an age, the one for just now,
        // unlike the missing start in the next row.
        QTest::newRow("unreadable start counts as now")
            << now << int(ServerProtocol::ikev2) << "s1" << false << QVariant("어제쯤") << "IKEv2 · 방금";
        QTest::newRow("no start: no age") << now << int(ServerProtocol::openvpn) << "s1" << false << QVariant() << "WIDE";
        // An id of blanks counts as no id. The warning appears because another device can only be
        // ended through its id.
        QTest::newRow("another device without id warns")
            << now << int(ServerProtocol::unknown) << " " << false << QVariant() << "기타 · 세션 ID 없음 · 새로고침 필요";
        // No warning for this device, since its tunnel can be stopped locally without an id.
        QTest::newRow("this device without id does not")
            << now << int(ServerProtocol::vless) << "" << true << QVariant() << "PRX";
    }
    void rowDetails() {
        QFETCH(QDateTime, now);
        QFETCH(int, protocol);
        QFETCH(QString, id);
        QFETCH(bool, mine);
        QFETCH(QVariant, connectedAt);
        QFETCH(QString, detail);
        const auto s = session(id, ServerProtocol(protocol), std::nullopt, std::nullopt,
                               connectedAt.isValid() ? std::optional<QString>(connectedAt.toString()) : std::nullopt);
        QCOMPARE(AppState::deviceDetailFor(s, mine, now), detail);
    }

    void screenTexts() {
        QCOMPARE(AppState::accountNameFor(QString()), QStringLiteral("로그인하지 않음"));
        QCOMPARE(AppState::accountNameFor(QStringLiteral("demo")), QStringLiteral("demo"));
        // An empty version is shown as 1.0.0; a given one is used as it stands, build number
        // included.
        QCOMPARE(AppState::accountFooterFor(QString(), QStringLiteral("MIRANTO")), QStringLiteral("v1.0.0 · MIRANTO"));
        QCOMPARE(AppState::accountFooterFor(QStringLiteral("1.4.2 (142)"), QStringLiteral("MIRANTO")),
                 QStringLiteral("v1.4.2 (142) · MIRANTO"));
        // The argument tells whether the list is still loading; an empty list has a different
        // title before and after that.
        QCOMPARE(AppState::deviceEmptyTitleFor(true), QStringLiteral("접속 기기를 불러오는 중…"));
        QCOMPARE(AppState::deviceEmptyTitleFor(false), QStringLiteral("현재 접속 중인 다른 기기가 없습니다."));
    }

    // The screen hands a row back to end it: every field must survive the trip.
    void rowCarriesItsSessionBack_data() {
        QTest::addColumn<SessionInfo>("s");
        QTest::newRow("every field") << session(QStringLiteral("sess-9"), ServerProtocol::hysteria2, QStringLiteral("dev-x"),
                                                QStringLiteral("노트북"), QStringLiteral("2025-03-01T11:55:00Z"), true);
        QTest::newRow("nothing but the id") << session(QStringLiteral("sess-1"), ServerProtocol::unknown, std::nullopt,
                                                       std::nullopt, std::nullopt);
        // Empty texts must not come back as missing ones: an optional holding an empty text is not
        // equal to an empty optional.
        QTest::newRow("empty texts stay texts")
            << session(QString(), ServerProtocol::openvpn, QString(), QString(), QString());
    }
    void rowCarriesItsSessionBack() {
        QFETCH(SessionInfo, s);
        StateRig rig;
        rig.build();
        QVERIFY(rig.boot());
        // Compares the whole session after the way there and back, so a field lost in either
        // direction fails here.
        QCOMPARE(AppState::sessionOfRow(rig.state->deviceRowOf(s)), s);
    }

    void upWithAnEmptyListShowsThisDeviceMarked() {
        StateRig rig;
        // Scripted before signing in, so the state finds a tunnel already up although this test
        // never connected through the service.
        rig.host->on(QStringLiteral("status"), ScriptedHost::status(QStringLiteral("connected")));
        QVERIFY(rig.signedInWithCatalogue());
        QVERIFY(rig.state->status().isUp());
        QVERIFY(pending(rig.state->loadActiveDevices()).wait());
        const QVariantList rows = rig.state->deviceRows();
        // The service lists no session, yet the running tunnel must appear as a row of its own.
        QCOMPARE(rows.size(), 1);
        const QVariantMap own = rows.first().toMap();
        QVERIFY(own.value(QStringLiteral("mine")).toBool());
        // The question for this device also warns that the app's connection goes down with it.
        QCOMPARE(own.value(QStringLiteral("prompt")).toString(),
                 QStringLiteral("이 기기의 접속을 종료할까요?\n앱의 VPN 연결도 함께 해제됩니다."));
        QVERIFY(own.value(QStringLiteral("blockedText")).toString().isEmpty());
        // The added row counts towards the usage figure, so it reads 1 of 3 and not 0.
        QCOMPARE(rig.state->deviceUsageLabel(), QStringLiteral("동시접속 1 / 3대"));
        rig.settle();
    }

    void serviceListingThisDeviceAddsNoSecondRow() {
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        QVERIFY(connectThisDevice(rig));
        const QString other = connectOtherDevice(rig, QStringLiteral("dev-office"), QStringLiteral("사무실 PC"));
        QVERIFY(!other.isEmpty());
        QVERIFY(pending(rig.state->loadActiveDevices()).wait());
        // Two sessions for two devices: the row for this device must come from the service's list
        // and not be added again beside it.
        QCOMPARE(rig.state->activeSessions().size(), 2);
        int mine = 0;
        for (const auto& s : rig.state->activeSessions()) mine += rig.state->isThisDevice(s) ? 1 : 0;
        QCOMPARE(mine, 1);
        QCOMPARE(rig.state->deviceUsageLabel(), QStringLiteral("동시접속 2 / 3대"));
        const auto rows = rig.state->deviceRows();
        // The row is looked up by its name, so the test does not depend on the order of the rows.
        const auto officeRow = std::find_if(rows.begin(), rows.end(), [](const QVariant& r) {
            return r.toMap().value(QStringLiteral("name")).toString() == QStringLiteral("사무실 PC");
        });
        QVERIFY(officeRow != rows.end());
        QCOMPARE(officeRow->toMap().value(QStringLiteral("prompt")).toString(), QStringLiteral("사무실 PC의 접속을 종료할까요?"));
        // Only the beginning is compared, because the age after the separator depends on the time
        // of the run.
        QVERIFY(officeRow->toMap().value(QStringLiteral("detail")).toString().startsWith(QStringLiteral("WIDE · ")));
        rig.settle();
    }

    void endingAnotherDeviceLeavesThisTunnel() {
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        QVERIFY(connectThisDevice(rig));
        const QString other = connectOtherDevice(rig, QStringLiteral("dev-office"), QStringLiteral("사무실 PC"));
        QVERIFY(!other.isEmpty());
        QVERIFY(pending(rig.state->loadActiveDevices()).wait());
        QCOMPARE(rowsOf(rig, QStringLiteral("dev-office")), 1);
        // A copy, since the list is loaded again while the session is being ended. The count of 1
        // checked just above guarantees that the search finds something.
        const SessionInfo target = *std::find_if(rig.state->activeSessions().begin(), rig.state->activeSessions().end(),
                                                 [](const SessionInfo& s) { return s.deviceId == QStringLiteral("dev-office"); });
        // Loading the list has already raised this counter, so only an increase from here shows a
        // reload.
        const int listsBefore = rig.demo.requests(QStringLiteral("GET /sessions/active"));
        auto run = pending(rig.state->forceStopDevice(target));
        QVERIFY(rig.drive(run));
        QCOMPARE(run.value(), kEnded);
        QCOMPARE(rig.demo.requests(QStringLiteral("POST /sessions/") + other + QStringLiteral("/disconnect")), 1);
        QVERIFY(rig.demo.requests(QStringLiteral("GET /sessions/active")) > listsBefore);  // reloaded
        QCOMPARE(rowsOf(rig, QStringLiteral("dev-office")), 0);
        // The tunnel host must not be told to stop when the session belongs to another device.
        QCOMPARE(rig.host->count(QStringLiteral("stop")), 0);
        QVERIFY(rig.state->status().isUp());
        rig.settle();
    }

    void endingThisDeviceStopsTheTunnelFirst() {
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        QVERIFY(connectThisDevice(rig));
        // Copied now because the id is still needed for the comparisons after the session has
        // ended.
        const QString sid = *rig.state->registeredSessionId();
        QVERIFY(pending(rig.state->loadActiveDevices()).wait());
        SessionInfo own;
        for (const auto& s : rig.state->activeSessions())
            if (rig.state->isThisDevice(s)) own = s;
        // The session recognised as this device must be the one registered when connecting.
        QCOMPARE(own.id, sid);
        // What the service had seen when the tunnel was told to stop.
        const int listsBefore = rig.demo.requests(QStringLiteral("GET /sessions/active"));
        // Starts at -1, a value no counter can have, so the comparison below also fails if stop is
        // never called.
        int listsAtStop = -1;
        // Runs on the calls made to the host and notes how often the list had been requested at
        // the moment of stop.
        rig.host->onCall = [&](const ScriptedHost::Call& c) {
            if (c.method == QStringLiteral("stop")) listsAtStop = rig.demo.requests(QStringLiteral("GET /sessions/active"));
        };
        auto run = pending(rig.state->forceStopDevice(own));
        QVERIFY(rig.drive(run));
        QCOMPARE(run.value(), kEnded);
        QVERIFY(!rig.state->status().isUp());
        // The callback refers to local variables, so it is taken off before further calls to the
        // host can come.
        rig.host->onCall = nullptr;
        QCOMPARE(rig.host->count(QStringLiteral("stop")), 1);
        // Equal counts show that the tunnel was stopped before the list was loaded again.
        QCOMPARE(listsAtStop, listsBefore);
        QVERIFY(rig.demo.requests(QStringLiteral("GET /sessions/active")) > listsBefore);
        // The number of disconnect requests is left open; what matters is that the service was
        // told about this session.
        QVERIFY(rig.demo.requests(QStringLiteral("POST /sessions/") + sid + QStringLiteral("/disconnect")) >= 1);
        for (const auto& s : rig.state->activeSessions()) QVERIFY(!rig.state->isThisDevice(s));
        rig.settle();
    }

    void sessionsWithoutId_data() {
        QTest::addColumn<bool>("mine");
        QTest::addColumn<bool>("up");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("stops");
        QTest::newRow("another device: refused, nothing asked") << false << true << kNoId << 0;
        // The tunnel ended here is the whole session: that is a success, not the refusal.
        QTest::newRow("this device, tunnel up: ended locally") << true << true << kEnded << 1;
        // With neither an id nor a running tunnel there is nothing to act on, so the same refusal
        // as for another device is due.
        QTest::newRow("this device, tunnel down: nothing to end") << true << false << kNoId << 0;
    }
    void sessionsWithoutId() {
        QFETCH(bool, mine);
        QFETCH(bool, up);
        QFETCH(QString, answer);
        QFETCH(int, stops);
        StateRig rig;
        rig.host->on(QStringLiteral("status"), ScriptedHost::status(up ? QStringLiteral("connected") : QStringLiteral("disconnected")));
        rig.host->on(QStringLiteral("stop"), ScriptedHost::status(QStringLiteral("disconnected")));
        QVERIFY(rig.signedInWithCatalogue());
        QCOMPARE(rig.state->status().isUp(), up);
        // The device id alone decides whose session this is, as the session has no id of its own
        // in any row.
        const SessionInfo s = session(QString(), ServerProtocol::vless, mine ? rig.state->deviceId() : QStringLiteral("elsewhere"),
                                      std::nullopt, std::nullopt);
        // Puts the session into the list directly, without asking the service for it.
        rig.state->setActiveSessionsForTest({s});
        // The path a request with an empty id would have. Its count must not change, which shows
        // that no such request went out.
        const int disconnects = rig.demo.requests(QStringLiteral("POST /sessions//disconnect"));
        auto run = pending(rig.state->forceStopDevice(s));
        QVERIFY(rig.drive(run));
        QCOMPARE(run.value(), answer);
        QCOMPARE(rig.host->count(QStringLiteral("stop")), stops);
        QCOMPARE(rig.demo.requests(QStringLiteral("POST /sessions//disconnect")), disconnects);
        // The tunnel stays up only when it was up and the session belonged to another device: true
        // for the first row, false for the other two.
        QCOMPARE(rig.state->status().isUp(), up && !mine);
        rig.settle();
    }

    void failedEndKeepsTheRow() {
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        const QString other = connectOtherDevice(rig, QStringLiteral("dev-office"), QStringLiteral("사무실 PC"));
        QVERIFY(!other.isEmpty());
        QVERIFY(pending(rig.state->loadActiveDevices()).wait());
        // This device never connected here, so the list holds the office session alone and the
        // first entry is the right one.
        const SessionInfo target = rig.state->activeSessions().first();
        QCOMPARE(target.id, other);
        // The connection drops on both bases: no answer, so nothing is known to have ended.
        rig.demo.addFault(Json{{"method", "POST"}, {"path", ("/sessions/" + other + "/disconnect").toStdString()}, {"close", true}});
        auto run = pending(rig.state->forceDisconnectDevice(target));
        QVERIFY(rig.drive(run));
        // A value means an error text to show; an empty optional would mean the session was ended.
        QVERIFY(run.value().has_value());
        QVERIFY(!run.value()->isEmpty());
        QCOMPARE(rig.state->activeSessions().size(), 1);
        auto stop = pending(rig.state->forceStopDevice(target));
        QVERIFY(rig.drive(stop));
        // Both ways of ending a session must give the user the same explanation.
        QCOMPARE(stop.value(), *run.value());
        // The row has to stay, or the user would take a session for ended that may still be
        // running.
        QCOMPARE(rowsOf(rig, QStringLiteral("dev-office")), 1);
        rig.settle();
    }

    void reloadTellsItsFailure() {
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        const QString other = connectOtherDevice(rig, QStringLiteral("dev-office"), QStringLiteral("사무실 PC"));
        QVERIFY(!other.isEmpty());
        auto first = pending(rig.state->loadActiveDevices());
        QVERIFY(first.wait());
        // An empty optional is the answer for success.
        QCOMPARE(first.value(), std::optional<QString>());
        QCOMPARE(rig.state->activeSessions().size(), 1);
        rig.demo.addFault(Json{{"method", "GET"}, {"path", "/sessions/active"}, {"status", 503}, {"body", {{"detail", "점검 중"}}}});
        auto failed = pending(rig.state->loadActiveDevices());
        QVERIFY(failed.wait());
        // The service's own detail is added in brackets after the general sentence.
        QCOMPARE(failed.value(), std::optional<QString>(QStringLiteral("기기 목록을 불러오지 못했습니다. (점검 중)")));
        // The failure is both returned and shown as a notice, with the same wording.
        QCOMPARE(rig.state->noticeText(), *failed.value());
        // A failed reload keeps the list loaded before, and the loading flag must drop again, or
        // the screen would seem to load without end.
        QCOMPARE(rig.state->activeSessions().size(), 1);
        QVERIFY(!rig.state->loadingSessions());
        rig.settle();
    }
};

TOVAR_TEST(AppStateAccountScreenTest)
#include "app_state_account_screen_test.moc"
