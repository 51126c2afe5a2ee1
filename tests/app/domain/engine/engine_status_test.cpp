#include "engine_rig.h"
#include "support/test_registry.h"

using namespace tovar;
using namespace tovar::test;
using namespace std::chrono_literals;

namespace {
const QString kNone = QStringLiteral("<none>");
const QString kServiceLost = QStringLiteral("VPN 확장과 연결이 끊어졌습니다. 다시 연결해 주세요.");

std::optional<QString> opt(const QString& s) { return s == kNone ? std::nullopt : std::optional<QString>(s); }

// Programs one failure kind of the host for a method.
ScriptedHost::Reply scripted(const QString& kind) {
    // The keywords are tested first; any other text is parsed as JSON and becomes a normal reply.
    // The late reply takes 30 s, longer than the 4 s wait for "status" and the 12 s wait for
    // "stop", so the engine has given up by then.
    if (kind == "timeout") return ScriptedHost::silent();
    if (kind == "late") return ScriptedHost::after(30s, ScriptedHost::status(QStringLiteral("connected")));
    if (kind == "notimpl") return ScriptedHost::notImplemented();
    // The prefix has six characters. What follows is passed on untrimmed, so "error:  " gives the
    // host error a message of two blanks.
    if (kind.startsWith("error:")) return ScriptedHost::error(QStringLiteral("failed"), kind.mid(6));
    return ScriptedHost::value(parseJson(kind));
}

// Brings the engine's last status to the given host phase through a refresh.
void settleAt(EngineRig& rig, const QString& phase) {
    // The text and engine name are marks for later checks: a test can see whether the previous
    // status survived or was replaced.
    rig.host->on(QStringLiteral("status"), ScriptedHost::status(phase, QStringLiteral("이전 상태"), QStringLiteral("prx")));
    rig.run(rig.engine->refresh());
    // Drops the refresh from the call list, so a test that compares the list sees only its own
    // calls.
    rig.host->clearCalls();
}
}  // namespace

class EngineStatusTest : public test::TestCase {
    Q_OBJECT
private slots:
    void mapsStatusReplies_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<TunnelPhase>("phase");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("core");
        QTest::addColumn<qint64>("rx");
        QTest::addColumn<qint64>("tx");
        QTest::addColumn<QString>("engine");
        QTest::addColumn<qint64>("since");  // -1: the clock's now, -2: none

        const QString ready = QStringLiteral("터널 인터페이스는 준비되었지만 프로토콜 코어가 이 빌드에 없습니다.");
        // An empty message reads as no message, and a positive "since" is taken as milliseconds
        // since the epoch.
        QTest::newRow("connected, full map")
            << R"({"phase":"connected","message":"","engine":"prx","core_attached":true,"rx":10,"tx":20,"since":1740800000000,"server_name":"x","protocol":"vless"})"
            << TunnelPhase::connected << kNone << true << 10LL << 20LL << "prx" << 1740800000000LL;
        // Counts may arrive as text or as floats: "1024" gives 1024 and 2048.0 gives 2048. With no
        // "since", a connected tunnel counts from the clock's now.
        QTest::newRow("counts as text and float")
            << R"({"phase":"connected","rx":"1024","tx":2048.0})" << TunnelPhase::connected << kNone << false
            << 1024LL << 2048LL << kNone << -1LL;
        // Text that is no number counts as 0. The fraction is cut toward zero, so -3.7 gives -3
        // and not -4, and negative counts pass through. A "since" of 0 is treated like a missing
        // one.
        QTest::newRow("unparsable and fractional counts")
            << R"({"phase":"connected","rx":"abc","tx":-3.7,"since":0})" << TunnelPhase::connected << kNone
            << false << 0LL << -3LL << kNone << -1LL;
        // 1e300 does not fit in 64 bits, and converting such a double directly is undefined in
        // C++, so the expected value is the largest qint64. A null count reads as 0.
        QTest::newRow("huge float count is clamped")
            << R"({"phase":"connected","rx":1e300,"tx":null})" << TunnelPhase::connected << kNone << false
            << std::numeric_limits<qint64>::max() << 0LL << kNone << -1LL;
        // The text "true" does not set the flag. The message is trimmed to its word, and an engine
        // name made of blanks becomes none.
        QTest::newRow("core flag must be the boolean true")
            << R"({"phase":"connected","core_attached":"true","message":"  서울  ","engine":"  "})"
            << TunnelPhase::connected << "서울" << false << 0LL << 0LL << kNone << -1LL;
        // This phase keeps counts, engine and start time as connected does, but the core flag
        // stays false even when the host sends true. The missing text is replaced by a fixed one.
        QTest::newRow("ready without text, core ignored")
            << R"({"phase":"ready","core_attached":true,"engine":"prx","rx":5,"since":1740800000000})"
            << TunnelPhase::tunnelReady << ready << false << 5LL << 0LL << "prx" << 1740800000000LL;
        // A blank message counts as missing and gets the general error text. The engine name
        // survives, while the count of 9 is dropped to 0 and no start time is set.
        QTest::newRow("error without text keeps engine")
            << R"({"phase":"error","message":" ","engine":"wide","rx":9})" << TunnelPhase::error
            << "VPN 오류가 발생했습니다." << false << 0LL << 0LL << "wide" << -2LL;
        QTest::newRow("error with text")
            << R"({"phase":"error","message":"  인증 실패\n"})" << TunnelPhase::error << "인증 실패" << false << 0LL
            << 0LL << kNone << -2LL;
        // Only the message is carried over: the count of 7 becomes 0, and engine and start time
        // are gone.
        QTest::newRow("connecting drops everything else")
            << R"({"phase":"connecting","message":"연결 준비","engine":"prx","rx":7,"since":1740800000000})"
            << TunnelPhase::connecting << "연결 준비" << false << 0LL << 0LL << kNone << -2LL;
        QTest::newRow("preparing") << R"({"phase":"preparing","message":"권한 확인"})" << TunnelPhase::preparing
                                   << "권한 확인" << false << 0LL << 0LL << kNone << -2LL;
        // Unlike connecting and preparing, this phase loses its message too.
        QTest::newRow("disconnecting has no text")
            << R"({"phase":"disconnecting","message":"해제 중"})" << TunnelPhase::disconnecting << kNone << false
            << 0LL << 0LL << kNone << -2LL;
        // The capital letter makes the phase unknown, and unknown means idle. The message is still
        // kept, but the count of 3 is not.
        QTest::newRow("phase compared exactly") << R"({"phase":"Connected","message":"m","rx":3})"
                                                << TunnelPhase::idle << "m" << false << 0LL << 0LL << kNone << -2LL;
        QTest::newRow("no phase is idle") << R"({"message":"대기"})" << TunnelPhase::idle << "대기" << false << 0LL
                                          << 0LL << kNone << -2LL;
        // A reply that is no map has no fields to read, so it gives a plain idle status instead of
        // an error.
        QTest::newRow("null reply is idle")
            << "null" << TunnelPhase::idle << kNone << false << 0LL << 0LL << kNone << -2LL;
        QTest::newRow("list reply is idle")
            << R"(["connected"])" << TunnelPhase::idle << kNone << false << 0LL << 0LL << kNone << -2LL;
    }
    void mapsStatusReplies() {
        QFETCH(QString, reply);
        QFETCH(TunnelPhase, phase);
        QFETCH(QString, message);
        QFETCH(bool, core);
        QFETCH(qint64, rx);
        QFETCH(qint64, tx);
        QFETCH(QString, engine);
        QFETCH(qint64, since);

        EngineRig rig;
        const Json parsed = parseJson(reply);
        // Catches a row with broken JSON here, before it could be mistaken for a reply that maps
        // to idle.
        QVERIFY(!parsed.is_discarded());
        rig.host->on(QStringLiteral("status"), ScriptedHost::value(parsed));
        auto p = rig.run(rig.engine->refresh());
        QVERIFY(p.done());
        // Refers into the state held by p, so p has to outlive s.
        const TunnelStatus& s = p.value();
        QCOMPARE(s.phase, phase);
        QCOMPARE(s.message, opt(message));
        QCOMPARE(s.coreAttached, core);
        QCOMPARE(s.rxBytes, rx);
        QCOMPARE(s.txBytes, tx);
        QCOMPARE(s.engine, opt(engine));
        // Holds for every row, idle ones included: an answer from the host counts as verified
        // whatever phase it maps to.
        QVERIFY(s.verified);
        // The clock can be read after the call because an immediate reply needs no time step, so
        // now is still the moment of the refresh.
        if (since == -2)
            QVERIFY(!s.since);
        else
            QCOMPARE(s.since, std::optional<QDateTime>(since == -1 ? rig.clock.now()
                                                                   : QDateTime::fromMSecsSinceEpoch(since)));
        QCOMPARE(rig.engine->lastStatus(), s);
        QCOMPARE(rig.host->methods(), QStringList{"status"});
    }

    // One failed poll must not drop a tunnel that is up, but must end a dial in flight.
    void refreshAfterChannelFailure_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<TunnelPhase>("phase");
        QTest::addColumn<QString>("message");
        QTest::addColumn<qint64>("at");

        QTest::newRow("up, time-out") << "connected" << "timeout" << TunnelPhase::connected << "이전 상태" << 4000LL;
        QTest::newRow("up, late reply") << "connected" << "late" << TunnelPhase::connected << "이전 상태" << 4000LL;
        QTest::newRow("up, error reply") << "connected" << "error:오류" << TunnelPhase::connected << "이전 상태" << 0LL;
        QTest::newRow("moving, time-out") << "connecting" << "timeout" << TunnelPhase::error << kServiceLost
                                          << 4000LL;
        QTest::newRow("moving, error reply")
            << "disconnecting" << "error:오류" << TunnelPhase::error << kServiceLost << 0LL;
        QTest::newRow("moving, no handler") << "connecting" << "notimpl" << TunnelPhase::idle << kNone << 0LL;
        QTest::newRow("idle, time-out") << "idle" << "timeout" << TunnelPhase::idle << "이전 상태" << 4000LL;
        QTest::newRow("error stays, time-out") << "error" << "timeout" << TunnelPhase::error << "이전 상태" << 4000LL;
    }
    void refreshAfterChannelFailure() {
        QFETCH(QString, before);
        QFETCH(QString, failure);
        QFETCH(TunnelPhase, phase);
        QFETCH(QString, message);
        QFETCH(qint64, at);

        EngineRig rig;
        settleAt(rig, before);
        const TunnelStatus previous = rig.engine->lastStatus();
        const Ms started = rig.clock.elapsed();
        rig.host->on(QStringLiteral("status"), scripted(failure));
        auto p = rig.run(rig.engine->refresh());
        QVERIFY(p.done());
        QCOMPARE(p.value().phase, phase);
        QCOMPARE(p.value().message, opt(message));
        QCOMPARE((p.at() - started).count(), at);
        if (phase == previous.phase) QCOMPARE(p.value(), previous);
        QCOMPARE(rig.engine->lastStatus(), p.value());
        // A reply that arrives after the time-out changes nothing.
        rig.clock.advance(60s);
        QCOMPARE(rig.engine->lastStatus(), p.value());
    }

    void initialize_data() {
        QTest::addColumn<QString>("capabilities");
        QTest::addColumn<bool>("ikev2");
        QTest::addColumn<bool>("wide");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<qint64>("statusAt");  // when "status" was asked

        const QString hostReason =
            QStringLiteral("IKEv2는 VPN 서비스의 IKEv2 클라이언트로 연결합니다. AI 우회는 PRX 연결에서만 적용됩니다.");
        QTest::newRow("host map")
            << QStringLiteral(R"({"ikev2":true,"ikev2_userspace":false,"ikev2_reason":"  %1 ","wide":true,"prx":true})")
                   .arg(hostReason)
            << true << true << hostReason << 0LL;
        QTest::newRow("no wide key") << R"({"ikev2":false})" << false << false << kNone << 0LL;
        QTest::newRow("blank reason") << R"({"ikev2":true,"ikev2_reason":"   ","wide":false})" << true << false
                                      << kNone << 0LL;
        QTest::newRow("non-boolean flags, numeric reason")
            << R"({"ikev2":"true","wide":1,"ikev2_reason":5})" << false << false << kNone << 0LL;
        QTest::newRow("not a map keeps defaults") << R"("yes")" << true << false << kNone << 0LL;
        QTest::newRow("error reply keeps defaults") << "error:실패" << true << false << kNone << 0LL;
        QTest::newRow("no handler keeps defaults") << "notimpl" << true << false << kNone << 0LL;
        QTest::newRow("time-out keeps defaults") << "timeout" << true << false << kNone << 6000LL;
    }
    void initialize() {
        QFETCH(QString, capabilities);
        QFETCH(bool, ikev2);
        QFETCH(bool, wide);
        QFETCH(QString, reason);
        QFETCH(qint64, statusAt);

        EngineRig rig;
        QVERIFY(!rig.engine->initialized());
        rig.host->on(QStringLiteral("capabilities"), scripted(capabilities));
        rig.host->on(QStringLiteral("status"), ScriptedHost::status(QStringLiteral("connected"), {}, QStringLiteral("prx")));
        auto p = rig.run(rig.engine->initialize());
        QVERIFY(p.done());
        QVERIFY(p.s->error.isEmpty());
        QVERIFY(rig.engine->initialized());
        QCOMPARE(rig.engine->ikev2Available(), ikev2);
        QCOMPARE(rig.engine->wideAvailable(), wide);
        QCOMPARE(rig.engine->ikev2Reason(), opt(reason));
        QCOMPARE(rig.host->methods(), (QStringList{"capabilities", "status"}));
        QCOMPARE(rig.host->calls().at(1).at.count(), statusAt);
        QCOMPARE(rig.engine->lastStatus().phase, TunnelPhase::connected);

        // Once per run, even after a failed first run.
        rig.host->clearCalls();
        QVERIFY(rig.run(rig.engine->initialize()).done());
        QVERIFY(rig.host->calls().isEmpty());
    }

    void prepareForConnect_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("prepareError");
        QTest::addColumn<qint64>("at");
        QTest::newRow("allowed") << "true" << kNone << 0LL;
        QTest::newRow("refused, reply ignored") << "false" << kNone << 0LL;
        // The text is trimmed at both ends before it is stored as the prepare error.
        QTest::newRow("error with text") << "error:  시스템 확장 승인이 필요합니다.\n" << "시스템 확장 승인이 필요합니다."
                                         << 0LL;
        // Blanks alone leave no prepare error, so callers cannot tell this failure from success by
        // that field.
        QTest::newRow("error without text") << "error:  " << kNone << 0LL;
        QTest::newRow("no handler") << "notimpl" << kNone << 0LL;
        // The wait for "prepare" is 20 s, and running out of it is not recorded as an error.
        QTest::newRow("time-out") << "timeout" << kNone << 20000LL;
    }
    void prepareForConnect() {
        QFETCH(QString, reply);
        QFETCH(QString, prepareError);
        QFETCH(qint64, at);

        EngineRig rig;
        // An earlier failure is forgotten by the next attempt.
        rig.host->on(QStringLiteral("prepare"), ScriptedHost::error(QStringLiteral("prepare_failed"), QStringLiteral("이전 실패")));
        // Sets a prepare error first, so the rows that expect none prove it was cleared and not
        // merely never set.
        rig.run(rig.engine->prepareForConnect());
        QCOMPARE(rig.engine->prepareError(), opt(QStringLiteral("이전 실패")));

        rig.host->on(QStringLiteral("prepare"), scripted(reply));
        const Ms started = rig.clock.elapsed();
        auto p = rig.run(rig.engine->prepareForConnect());
        QVERIFY(p.done());
        // Even an error reply does not make the task throw; its text is found only in
        // prepareError().
        QVERIFY(p.s->error.isEmpty());
        QCOMPARE(rig.engine->prepareError(), opt(prepareError));
        QCOMPARE((p.at() - started).count(), at);
    }

    void disconnect_data() {
        QTest::addColumn<QString>("stop");
        QTest::addColumn<TunnelPhase>("phase");
        QTest::addColumn<QString>("message");
        QTest::addColumn<qint64>("at");

        const QString stopFailed = QStringLiteral("VPN을 종료하지 못했습니다.");
        // After a stop, a reply that still names an active phase is read as idle and its text is
        // dropped, so an outdated host phase cannot keep the tunnel shown as up.
        QTest::newRow("host still connected") << R"({"phase":"connected","message":"연결됨"})" << TunnelPhase::idle
                                              << kNone << 0LL;
        QTest::newRow("host still connecting") << R"({"phase":"connecting"})" << TunnelPhase::idle << kNone << 0LL;
        QTest::newRow("host disconnecting") << R"({"phase":"disconnecting"})" << TunnelPhase::idle << kNone << 0LL;
        QTest::newRow("host ready") << R"({"phase":"ready"})" << TunnelPhase::idle << kNone << 0LL;
        // A reply that is itself idle or error is taken over with its message.
        QTest::newRow("host idle with text") << R"({"phase":"idle","message":"중지됨"})" << TunnelPhase::idle
                                             << "중지됨" << 0LL;
        QTest::newRow("host error") << R"({"phase":"error","message":"중지 실패"})" << TunnelPhase::error
                                    << "중지 실패" << 0LL;
        QTest::newRow("error reply with text") << "error:  중지할 수 없습니다 " << TunnelPhase::error
                                               << "중지할 수 없습니다" << 0LL;
        // With no usable text from the host, a fixed message takes its place.
        QTest::newRow("error reply without text") << "error:" << TunnelPhase::error << stopFailed << 0LL;
        // Silence ends in idle after 12 s, whereas an explicit error reply ends in error at once.
        // The late row, answering at 30 s, behaves like silence.
        QTest::newRow("time-out") << "timeout" << TunnelPhase::idle << kNone << 12000LL;
        QTest::newRow("late reply") << "late" << TunnelPhase::idle << kNone << 12000LL;
        QTest::newRow("no handler") << "notimpl" << TunnelPhase::idle << kNone << 0LL;
    }
    void disconnect() {
        QFETCH(QString, stop);
        QFETCH(TunnelPhase, phase);
        QFETCH(QString, message);
        QFETCH(qint64, at);

        EngineRig rig;
        settleAt(rig, QStringLiteral("connected"));
        // Read before the call, because disconnect() raises it by one as soon as it starts, before
        // the host has answered.
        const qint64 generation = rig.engine->generation();
        rig.host->on(QStringLiteral("stop"), scripted(stop));
        const Ms started = rig.clock.elapsed();
        // Uses launch instead of run: the task goes as far as its first wait and returns here, so
        // the state in between can be checked before the clock moves.
        auto p = launch(rig.clock, rig.engine->disconnect());
        // While "stop" runs, the tunnel is shown going down, with the rest of its status kept.
        QCOMPARE(rig.engine->generation(), generation + 1);
        QCOMPARE(rig.engine->lastStatus().phase, TunnelPhase::disconnecting);
        // The engine sets this phase on the existing status, so text survives here, although a
        // "disconnecting" reply from the host would lose it.
        QCOMPARE(rig.engine->lastStatus().message, opt(QStringLiteral("이전 상태")));
        QCOMPARE(rig.engine->lastStatus().engine, opt(QStringLiteral("prx")));
        rig.driveUntilDone(p);
        QVERIFY(p.done());
        QCOMPARE(p.value().phase, phase);
        QCOMPARE(p.value().message, opt(message));
        // Compares with a plain idle status in full, which proves that the engine name from before
        // is gone too. The row whose idle reply has text is left out, as its message differs.
        if (phase == TunnelPhase::idle && message == kNone) QCOMPARE(p.value(), TunnelStatus::idle());
        QCOMPARE(rig.engine->lastStatus(), p.value());
        QCOMPARE((p.at() - started).count(), at);
        // The final status comes from the "stop" reply alone, with no "status" call after it.
        QCOMPARE(rig.host->methods(), QStringList{"stop"});
    }

    // A host without the bridge is no error for refresh and disconnect.
    void noHandlerAtAllReadsIdle() {
        // No host object exists in this rig, so only results are checked, not calls. The flags
        // match those of a host that lacks the capabilities handler.
        EngineRig rig(false);
        auto init = rig.run(rig.engine->initialize());
        QVERIFY(init.done() && init.s->error.isEmpty());
        QVERIFY(rig.engine->ikev2Available());
        QVERIFY(!rig.engine->wideAvailable());
        auto r = rig.run(rig.engine->refresh());
        QVERIFY(r.done());
        QCOMPARE(r.value(), TunnelStatus::idle());
        auto d = rig.run(rig.engine->disconnect());
        QVERIFY(d.done());
        QCOMPARE(d.value(), TunnelStatus::idle());
        QCOMPARE(rig.engine->lastStatus(), TunnelStatus::idle());
    }
};

// The class uses Q_OBJECT inside a .cpp, so the generated moc code has to be included below, after
// the full class definition.
TOVAR_TEST(EngineStatusTest)
#include "engine_status_test.moc"
