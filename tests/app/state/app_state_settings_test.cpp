/*
 * Checks the settings AppState offers: dial mode, theme, automatic switching, the device card and
 * the version entries. The usual path is to call a setter, then compare what was stored, which
 * texts and option rows are shown, and how often changed() fired. Tests of stored values fill
 * rig.prefs before build() and boot(), as that is when they are read. Tests that need the service
 * start it or sign in first, and the others run on the state alone. Shown texts are compared word
 * for word, so a change of wording has to be made here too.
 */
#include "services/update_checker.h"
#include "state_rig.h"
#include "support/test_registry.h"

using namespace tovar;
using namespace tovar::test;
using namespace std::chrono_literals;

namespace {

// Shared by the data rows, the option list and the refused write test, so that all of them expect
// the same wording.
const QString kAuto = QStringLiteral("자동 (UDP 먼저 시도 후 안 되면 TCP 전환)");
const QString kUdp = QStringLiteral("UDP (Hysteria2) 우선 · 가장 빠르지만 UDP가 막힌 망에서는 실패할 수 있습니다");
const QString kTcp = QStringLiteral("TCP (VLESS) 우선 · 느리지만 대부분의 망에서 연결됩니다");

// Returns a list and not one value, so a test also sees when no row or more than one is marked
// current. For the theme "dark" it gives {"dark"}, for the unknown "sepia" an empty list.
QStringList currentOf(const QVariantList& options, const QString& key) {
    QStringList out;
    for (const auto& o : options)
        if (o.toMap().value(QStringLiteral("current")).toBool()) out << o.toMap().value(key).toString();
    return out;
}

// Keeps the order of the options, so comparing a column checks the order of the rows as well. A
// row without the key shows up as an empty string.
QStringList column(const QVariantList& options, const QString& key) {
    QStringList out;
    for (const auto& o : options) out << o.toMap().value(key).toString();
    return out;
}

// An empty optional means that nothing is stored under the key, which is different from a stored
// empty text.
std::optional<QString> stored(StateRig& rig, const QString& key) {
    return rig.prefs->getString(QStringLiteral("tovar.kesto.") + key);
}

// Points the update check at two ports of the demo service. Call it after the service has started,
// since the ports are read here, and after build(), since it needs rig.state.
void useDemoManifest(StateRig& rig) {
    const QStringList bases{QStringLiteral("http://127.0.0.1:%1/updates").arg(rig.demo.port(0)),
                            QStringLiteral("http://127.0.0.1:%1/updates").arg(rig.demo.port(1))};
    rig.state->setUpdateChecker(std::make_shared<UpdateChecker>(rig.clock, UpdateChecker::NetworkFactory{}, bases));
}

}  // namespace

class AppStateSettingsTest : public TestCase {
    Q_OBJECT
private slots:
    void prxModeIsKeptAndShown_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QStringList>("firstDial");  // the ids dialled for the Hong Kong 01 UDP row
        // Singapore 01 shares the trailing digits: the chosen row must stay the one dialled.
        QTest::newRow("udp") << "udp" << "UDP" << kUdp << QStringList{"hk-01-hy2"};
        QTest::newRow("tcp") << "tcp" << "TCP" << kTcp << QStringList{"hk-01-vl"};
        QTest::newRow("auto") << "auto" << "자동" << kAuto << QStringList{"hk-01-hy2", "hk-01-vl"};
    }
    // Sets one mode per row and follows it to the store, the shown texts, the option list and the
    // order of the next dial.
    void prxModeIsKeptAndShown() {
        QFETCH(QString, mode);
        QFETCH(QString, label);
        QFETCH(QString, description);
        QFETCH(QStringList, firstDial);
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        // Start from another mode, so every row really changes something.
        QVERIFY(pending(rig.state->setPrxMode(mode == QLatin1String("tcp") ? PrxMode::udp : PrxMode::tcp)).wait());
        // Created after the preparing change above, so the count of 1 covers just the change under
        // test.
        QSignalSpy changed(rig.state.get(), &AppState::changed);
        auto run = pending(rig.state->setPrxMode(parsePrxMode(mode)));
        QVERIFY(run.wait());
        // wait() tells that the call ended and failed() how it ended, so both are needed.
        // refusedWriteStillShowsTheChoice() has a call that ends and has failed.
        QVERIFY(!run.failed());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(stored(rig, QStringLiteral("prx_mode")), std::optional<QString>(mode));
        QCOMPARE(rig.state->prxModeName(), mode);
        QCOMPARE(rig.state->prxModeLabel(), label);
        QCOMPARE(rig.state->prxModeDescription(), description);
        const QVariantList options = rig.state->prxModeOptions();
        // The rows keep the order auto, udp, tcp whichever is chosen; only the current mark moves.
        QCOMPARE(column(options, QStringLiteral("name")), (QStringList{"auto", "udp", "tcp"}));
        QCOMPARE(column(options, QStringLiteral("label")), (QStringList{"자동", "UDP", "TCP"}));
        QCOMPARE(column(options, QStringLiteral("description")), (QStringList{kAuto, kUdp, kTcp}));
        QCOMPARE(currentOf(options, QStringLiteral("name")), QStringList{mode});
        // The next connect dials by the new mode.
        QStringList dialled;
        // The UDP row is asked for in all modes. In udp mode it is dialled itself, in tcp mode its
        // TCP counterpart hk-01-vl takes its place, and in auto both are tried with UDP first.
        for (const auto& row : rig.state->dialOrder(rig.server(QStringLiteral("hk-01-hy2")))) dialled << row.id;
        QCOMPARE(dialled, firstDial);
        rig.settle();
    }

    // Begins at tcp, so that falling back to auto is a real change. The fallback is also what gets
    // stored, not the unknown name "quic".
    void prxModeByNameFallsBackToAutomatic() {
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        QVERIFY(pending(rig.state->setPrxMode(PrxMode::tcp)).wait());
        rig.state->setPrxModeByName(QStringLiteral("quic"));
        // This setter is not waited for through pending(), so the result is polled.
        QTRY_COMPARE(rig.state->prxModeName(), QStringLiteral("auto"));
        QCOMPARE(stored(rig, QStringLiteral("prx_mode")), std::optional<QString>(QStringLiteral("auto")));
        rig.settle();
    }

    // Changes the dial mode under a running WIDE tunnel and expects nothing about that tunnel to
    // move. The mode is meant for the next connect.
    void prxModeWhileConnectedLeavesTheTunnel() {
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        rig.host->on(QStringLiteral("start"), ScriptedHost::status(QStringLiteral("connected"), QStringLiteral("WIDE 연결됨"),
                                                                   QStringLiteral("wide")));
        rig.host->on(QStringLiteral("status"), ScriptedHost::status(QStringLiteral("connected"), QStringLiteral("WIDE 연결됨"),
                                                                    QStringLiteral("wide")));
        rig.host->on(QStringLiteral("stop"), ScriptedHost::status(QStringLiteral("disconnected")));
        QVERIFY(pending(rig.state->selectServer(rig.server(QStringLiteral("wide-kr-01")))).wait());
        auto dial = pending(rig.state->connect());
        QVERIFY(rig.drive(dial));
        QCOMPARE(rig.state->status().phase, TunnelPhase::connected);
        // Session and epoch are taken before the change, so a quiet reconnect would show even
        // though the phase reads connected again.
        const auto session = rig.state->registeredSessionId();
        const qint64 epoch = rig.state->connectEpoch();
        // Drops the calls of the connect, so the zero counts below cover the change and the ticker
        // rounds.
        rig.host->clearCalls();

        QVERIFY(pending(rig.state->setPrxMode(PrxMode::tcp)).wait());
        rig.clock->advance(3s);  // a few ticker rounds
        QCOMPARE(rig.state->status().phase, TunnelPhase::connected);
        QCOMPARE(rig.state->registeredSessionId(), session);
        QCOMPARE(rig.state->connectEpoch(), epoch);
        QCOMPARE(rig.state->selectedServer()->id, QStringLiteral("wide-kr-01"));
        QVERIFY(rig.state->heartbeatRunning());
        QCOMPARE(rig.host->count(QStringLiteral("stop")), 0);
        QCOMPARE(rig.host->count(QStringLiteral("start")), 0);
        QCOMPARE(rig.demo.requests(QStringLiteral("POST /sessions/") + session.value_or(QString()) +
                                   QStringLiteral("/disconnect")),
                 0);
        // Disconnecting comes after the zero counts, because from here on a stop is expected.
        auto stop = pending(rig.state->disconnect());
        QVERIFY(rig.drive(stop));
        rig.settle();
    }

    void themeModeIsKeptAndShown_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QStringList>("checked");
        QTest::newRow("system") << "system" << "시스템 설정 따르기" << QStringList{"system"};
        QTest::newRow("light") << "light" << "라이트 모드" << QStringList{"light"};
        QTest::newRow("dark") << "dark" << "다크 모드" << QStringList{"dark"};
        // An older or foreign value is drawn dark, and no row claims it.
        QTest::newRow("unknown") << "sepia" << "다크 모드" << QStringList{};
    }
    // Needs no service or sign-in, so build() and boot() are enough. The same steps run for a
    // value that is not among the options.
    void themeModeIsKeptAndShown() {
        QFETCH(QString, mode);
        QFETCH(QString, label);
        QFETCH(QStringList, checked);
        StateRig rig;
        rig.build();
        QVERIFY(rig.boot());
        // What is shown with nothing stored. The dark row therefore sets the value already in use,
        // and changed() must still fire once.
        QCOMPARE(rig.state->themeMode(), QStringLiteral("dark"));
        QSignalSpy changed(rig.state.get(), &AppState::changed);
        QVERIFY(pending(rig.state->setThemeMode(mode)).wait());
        QCOMPARE(changed.count(), 1);
        // The value is kept as given, even "sepia". Only the label treats an unknown value as
        // dark.
        QCOMPARE(rig.state->themeMode(), mode);
        QCOMPARE(stored(rig, QStringLiteral("theme_mode")), std::optional<QString>(mode));
        QCOMPARE(rig.state->themeModeLabel(), label);
        const QVariantList options = rig.state->themeOptions();
        QCOMPARE(column(options, QStringLiteral("value")), (QStringList{"system", "light", "dark"}));
        QCOMPARE(column(options, QStringLiteral("label")), (QStringList{"시스템 설정 따르기", "라이트 모드", "다크 모드"}));
        QCOMPARE(currentOf(options, QStringLiteral("value")), checked);
    }

    // Fills the store by hand and starts the state afterwards, so the choices can be shown only if
    // the start reads them. Values different from the defaults are used, otherwise a skipped read
    // would go unnoticed.
    void storedChoicesComeBackAtStart() {
        StateRig rig;
        rig.prefs->data[QStringLiteral("tovar.kesto.prx_mode")] = Json("udp");
        rig.prefs->data[QStringLiteral("tovar.kesto.theme_mode")] = Json("light");
        rig.prefs->data[QStringLiteral("tovar.kesto.auto_switch_server")] = Json(true);
        rig.build();
        QVERIFY(rig.boot());
        QCOMPARE(rig.state->prxModeName(), QStringLiteral("udp"));
        QCOMPARE(rig.state->themeModeLabel(), QStringLiteral("라이트 모드"));
        QCOMPARE(rig.state->autoSwitchSubtitle(), QStringLiteral("연결 불안정 시 가장 쾌적한 서버로 자동 전환"));
    }

    // The store refuses the write: the choice holds for this run and is shown, the failure is not swallowed.
    void refusedWriteStillShowsTheChoice() {
        StateRig rig;
        rig.build();
        QVERIFY(rig.boot());
        // Switched on after the boot, so only the two setters below meet a refusing store.
        rig.prefs->failWrites = true;
        QSignalSpy changed(rig.state.get(), &AppState::changed);
        auto prx = pending(rig.state->setPrxMode(PrxMode::tcp));
        QVERIFY(prx.wait());
        QVERIFY(prx.failed());
        auto theme = pending(rig.state->setThemeMode(QStringLiteral("light")));
        QVERIFY(theme.wait());
        QVERIFY(theme.failed());
        // One signal for each setter: the screen is told of the new choice although saving it
        // failed.
        QCOMPARE(changed.count(), 2);
        QCOMPARE(rig.state->prxModeDescription(), kTcp);
        QCOMPARE(rig.state->themeMode(), QStringLiteral("light"));
        // The empty optional proves the write was really refused, so the mode shown above lives in
        // memory alone.
        QVERIFY(!stored(rig, QStringLiteral("prx_mode")));
    }

    // Turns the switch on and off again, as the subtitle and the stored value have to follow in
    // both directions.
    void autoSwitchSubtitleFollowsTheSwitch() {
        StateRig rig;
        rig.build();
        QVERIFY(rig.boot());
        QCOMPARE(rig.state->autoSwitchSubtitle(), QStringLiteral("꺼짐 · 고정한 서버로만 연결합니다"));
        rig.state->setAutoSwitchServerAsync(true);
        QTRY_VERIFY(rig.state->autoSwitchServer());
        // Read without a wait of its own, so the store must already hold the value by the time the
        // getter reports it.
        QCOMPARE(rig.prefs->getBool(QStringLiteral("tovar.kesto.auto_switch_server")), std::optional<bool>(true));
        QCOMPARE(rig.state->autoSwitchSubtitle(), QStringLiteral("연결 불안정 시 가장 쾌적한 서버로 자동 전환"));
        rig.state->setAutoSwitchServerAsync(false);
        QTRY_VERIFY(!rig.state->autoSwitchServer());
        QCOMPARE(rig.prefs->getBool(QStringLiteral("tovar.kesto.auto_switch_server")), std::optional<bool>(false));
    }

    // Compares the card before and after signing in with the same state object, so the text has to
    // follow the session.
    void deviceCardFollowsTheSignIn() {
        StateRig rig;
        QVERIFY2(rig.startService(), qPrintable(rig.error()));
        rig.build();
        QVERIFY(rig.boot());
        QCOMPARE(rig.state->deviceCardSubtitle(), QStringLiteral("로그인하면 접속 기기를 확인할 수 있습니다"));
        // signIn() gives back an optional error text, and an empty optional means success.
        QCOMPARE(rig.signIn(), std::optional<QString>());
        rig.settle();
        QVERIFY(!rig.state->deviceUsageLabel().isEmpty());
        // The usage part depends on the service, so it is taken from the state; the fixed start of
        // the text is checked on the next line.
        QCOMPARE(rig.state->deviceCardSubtitle(), rig.state->deviceUsageLabel() + QStringLiteral(" · 접속 기기 확인·강제 종료"));
        QVERIFY(rig.state->deviceCardSubtitle().startsWith(QStringLiteral("동시접속 ")));
    }

    void versionEntries_data() {
        QTest::addColumn<QString>("running");   // empty: the package information fails
        QTest::addColumn<QString>("manifest");  // empty: no check run
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("badge");
        QTest::addColumn<bool>("offered");
        QTest::newRow("no check yet") << "1.4.2" << "" << "v1.4.2 (57) · 최신 버전입니다" << "" << false;
        // Without package information the version falls back to 1.0.0, and the build number in
        // brackets is left out.
        QTest::newRow("unknown version") << "" << "" << "v1.0.0 · 최신 버전입니다" << "" << false;
        QTest::newRow("up to date") << "1.4.2" << R"({"version":"1.4.2"})" << "v1.4.2 (57) · 최신 버전입니다" << ""
                                    << false;
        QTest::newRow("newer") << "1.4.2" << R"({"version":"1.6.0"})" << "v1.4.2 (57) · v1.6.0 업데이트가 있습니다"
                               << "v1.6.0 받기" << true;
    }
    // Combines the running version with an optional manifest and checks the subtitle, the badge,
    // the offer and the four dialog lines, which have to agree with each other.
    void versionEntries() {
        QFETCH(QString, running);
        QFETCH(QString, manifest);
        QFETCH(QString, subtitle);
        QFETCH(QString, badge);
        QFETCH(bool, offered);
        StateRig rig;
        QVERIFY2(rig.startService(), qPrintable(rig.error()));
        rig.package->value = PackageVersion(running, QStringLiteral("57"));
        // An empty version in the row stands for a failing lookup, so the value set just before is
        // not what the state gets to see.
        rig.package->throws = running.isEmpty();
        rig.build();
        // The package version is not known until the boot has run. The text is cut at the first
        // space, so "v1.0.0 · ..." gives "v1.0.0".
        QCOMPARE(rig.state->versionSubtitle().section(QLatin1Char(' '), 0, 0), QStringLiteral("v1.0.0"));  // before the boot
        QVERIFY(rig.boot());
        useDemoManifest(rig);
        if (!manifest.isEmpty()) {
            // Uses the fault list to answer the manifest request with a normal 200 and this row's
            // body, so the offered version is set by the row. It has to be added before the check
            // runs.
            rig.demo.addFault(Json{{"method", "GET"}, {"path", "/updates/version.json"}, {"status", 200},
                                   {"body", parseJson(manifest)}});
            QVERIFY(pending(rig.state->checkForUpdate()).wait(15000));
        }
        QCOMPARE(rig.state->versionSubtitle(), subtitle);
        QCOMPARE(rig.state->updateBadgeLabel(), badge);
        QCOMPARE(rig.state->updateOffered(), offered);
        const QStringList lines = rig.state->versionDialogLines();
        // The size is checked first because the lines after it index the list directly.
        QCOMPARE(lines.size(), 4);
        // Here the version has no leading "v": 1.4.2 gives "1.4.2 (57)", and the fallback gives
        // "1.0.0" alone.
        QCOMPARE(lines[0], QStringLiteral("현재 버전: ") + (running.isEmpty() ? QStringLiteral("1.0.0") : running + " (57)"));
        QCOMPARE(lines[1], rig.state->updateStatusLabel());
        QCOMPARE(lines[2], QStringLiteral("업데이트 서버: ") + rig.state->updateCheckLabel());
        // No row signs in, so the line about staying signed in reads as logged out throughout.
        QCOMPARE(lines[3], QStringLiteral("로그인 유지: 꺼짐 (로그아웃 상태)"));
    }

    // The login says a newer version exists but no manifest told where: ready, not offered.
    void newerBySessionOnlyIsNotOffered() {
        StateRig rig;
        QVERIFY2(rig.startService(), qPrintable(rig.error()));
        rig.package->value = PackageVersion(QStringLiteral("1.4.0"), QStringLiteral("57"));
        rig.build();
        QVERIFY(rig.boot());
        QCOMPARE(rig.signIn(), std::optional<QString>());
        QVERIFY(rig.state->updateAvailable());
        // The running version is 1.4.0 and the sign-in reports 1.4.2, so the badge can name the
        // version. No update check has run, which is why updateOffered() stays false below.
        QCOMPARE(rig.state->updateBadgeLabel(), QStringLiteral("v1.4.2 받기"));
        QVERIFY(!rig.state->updateOffered());
        // value(3) gives an empty string when the list is too short, so a missing line fails the
        // comparison instead of reading past the end.
        QCOMPARE(rig.state->versionDialogLines().value(3), rig.state->autoLoginLabel().prepend("로그인 유지: "));
        QVERIFY(rig.state->versionDialogLines().value(3).startsWith(QStringLiteral("로그인 유지: 켜짐")));
        rig.settle();
    }
};

TOVAR_TEST(AppStateSettingsTest)
#include "app_state_settings_test.moc"
