/*
 * Tests how the controller decides that an update exists, what its labels then say, and when it
 * prompts. Availability comes from two sources: a manifest fetched by an UpdateChecker aimed at
 * the demo service, or the latest version a login returned when no manifest was read. The prompt
 * tests start no service; they pass hand-made UpdateInfo values and move the manual clock. Each
 * test body builds its own StateRig, so stored marks and canned replies do not carry over.
 */
#include "services/update_checker.h"
#include "state_rig.h"
#include "support/test_registry.h"

using namespace tovar;
using namespace tovar::test;
using namespace std::chrono_literals;

namespace {

// Points the controller's checker at the demo service's two update bases.
void useDemoManifest(StateRig& rig) {
    // Both addresses carry the demo service's ports, so startService() has to come before this
    // call, and build() too, since the checker is set on the controller.
    const QStringList bases{QStringLiteral("http://127.0.0.1:%1/updates").arg(rig.demo.port(0)),
                            QStringLiteral("http://127.0.0.1:%1/updates").arg(rig.demo.port(1))};
    // Sharing the rig's clock lets a test compare checkedAt with rig.clock->now() exactly.
    rig.state->setUpdateChecker(std::make_shared<UpdateChecker>(rig.clock, UpdateChecker::NetworkFactory{}, bases));
}

// The canned 200 reply stands in for the service's own manifest; rows with an empty manifest text
// skip this call.
void serveManifest(StateRig& rig, Json manifest) {
    rig.demo.addFault(Json{{"method", "GET"}, {"path", "/updates/version.json"}, {"status", 200}, {"body", std::move(manifest)}});
}

UpdateInfo infoFor(const QString& version, const QString& minSupported = {}) {
    UpdateInfo info;
    info.version = version;
    if (!minSupported.isEmpty()) info.minSupported = minSupported;
    return info;
}

// A time-out or a failed task counts as "no", so true means the controller itself asked for a
// prompt.
bool ask(StateRig& rig, const UpdateInfo& info) {
    auto run = pending(rig.state->shouldPromptFor(info));
    return run.wait() && !run.failed() && run.value();
}

}  // namespace

class AppStateUpdatesTest : public TestCase {
    Q_OBJECT
private slots:
    void checkAgainstTheManifest_data() {
        QTest::addColumn<QString>("manifest");  // empty: the demo service's own
        QTest::addColumn<bool>("available");
        QTest::addColumn<QString>("ready");
        QTest::addColumn<QString>("checkLabel");
        QTest::addColumn<QString>("statusLabel");
        QTest::newRow("same version") << "" << false << "" << "최신 버전 v1.4.2" << "최신 버전입니다";
        // The build suffix shows in the label but does not make 1.4.2+9 newer than 1.4.2.
        QTest::newRow("same with build") << R"({"version":"1.4.2+9"})" << false << ""
                                         << "최신 버전 v1.4.2+9" << "최신 버전입니다";
        // Parts compare as numbers: 10 is above 2, while as plain text "1.4.10" would sort before
        // "1.4.2". Notes, when present, become the check label.
        QTest::newRow("newer with notes") << R"({"version":"1.4.10","notes":"새 기능"})" << true << "1.4.10" << "새 기능"
                                          << "v1.4.10 업데이트가 있습니다";
        // The version sits in the per-platform entry here, and 1.5 beats 1.4.2 at the second part
        // although it has no third. Without notes the check label falls back to the version.
        QTest::newRow("newer without notes") << R"({"versions":{"macos":"1.5"}})" << true << "1.5" << "v1.5 사용 가능"
                                             << "v1.5 업데이트가 있습니다";
        QTest::newRow("older") << R"({"version":"1.3"})" << false << "" << "최신 버전 v1.3" << "최신 버전입니다";
    }
    void checkAgainstTheManifest() {
        QFETCH(QString, manifest);
        QFETCH(bool, available);
        QFETCH(QString, ready);
        QFETCH(QString, checkLabel);
        QFETCH(QString, statusLabel);
        StateRig rig;
        QVERIFY2(rig.startService(), qPrintable(rig.error()));
        rig.build();
        QVERIFY(rig.boot());
        useDemoManifest(rig);
        if (!manifest.isEmpty()) serveManifest(rig, parseJson(manifest));
        QCOMPARE(rig.state->updateCheckLabel(), QStringLiteral("v1.4.2 · 업데이트 서버에서 최신 버전 확인"));

        QSignalSpy changed(rig.state.get(), &AppState::changed);
        auto run = pending(rig.state->checkForUpdate());
        // Read before any wait, so the flag has to be up by the time the call returns.
        QVERIFY(rig.state->checkingUpdate());
        QCOMPARE(rig.state->updateCheckLabel(), QStringLiteral("확인 중…"));
        // A second check while one runs does nothing.
        auto second = pending(rig.state->checkForUpdate());
        QVERIFY(second.done());
        QVERIFY(run.wait(15000));
        QVERIFY(!rig.state->checkingUpdate());
        // One request in all: the second call sent none of its own.
        QCOMPARE(rig.demo.requests(QStringLiteral("GET /updates/version.json")), 1);
        // Two signals cover the whole run, matching the label's move to "checking" and then to the
        // result; the ignored second call adds none.
        QCOMPARE(changed.count(), 2);

        QVERIFY(rig.state->updateResult().has_value());
        QCOMPARE(rig.state->updateResult()->checkedAt, rig.clock->now());
        QCOMPARE(rig.state->updateAvailable(), available);
        QCOMPARE(rig.state->updateReadyVersion().value_or(QString()), ready);
        QCOMPARE(rig.state->updateCheckLabel(), checkLabel);
        QCOMPARE(rig.state->updateStatusLabel(), statusLabel);
    }

    void failedCheckKeepsTheMessage() {
        StateRig rig;
        QVERIFY2(rig.startService(), qPrintable(rig.error()));
        rig.build();
        QVERIFY(rig.boot());
        useDemoManifest(rig);
        rig.demo.setDown(0, true);
        rig.demo.setDown(1, true);
        auto run = pending(rig.state->checkForUpdate());
        QVERIFY(run.wait(15000));
        QVERIFY(!rig.state->updateAvailable());
        // With both bases down, the message names the second one, hence port(1).
        const QString expected = QStringLiteral("http://127.0.0.1:%1/updates 응답 없음").arg(rig.demo.port(1));
        QCOMPARE(rig.state->updateCheckLabel(), expected);
        // A failed check leaves no newer version to report, so the status line reads the same as
        // when the app is up to date.
        QCOMPARE(rig.state->updateStatusLabel(), QStringLiteral("최신 버전입니다"));
        QVERIFY(!rig.state->updateReadyVersion());
    }

    // Without a manifest the login's latest version decides.
    void sessionVersionWithoutManifest_data() {
        QTest::addColumn<QString>("running");
        QTest::addColumn<bool>("available");
        QTest::addColumn<QString>("statusLabel");
        // The demo login says latest_version 1.4.2.
        QTest::newRow("older app") << "1.4.0" << true << "v1.4.2 업데이트가 있습니다";
        // Only a strictly older app gets an update: 1.4.0 is below 1.4.2, while an equal or newer
        // one is not offered the login's version.
        QTest::newRow("same app") << "1.4.2" << false << "최신 버전입니다";
        QTest::newRow("newer app") << "1.4.3" << false << "최신 버전입니다";
    }
    void sessionVersionWithoutManifest() {
        QFETCH(QString, running);
        QFETCH(bool, available);
        QFETCH(QString, statusLabel);
        StateRig rig;
        QVERIFY2(rig.startService(), qPrintable(rig.error()));
        // Set before build(), so the controller never sees another running version.
        rig.package->value = PackageVersion(running, QStringLiteral("57"));
        rig.build();
        QVERIFY(rig.boot());
        QCOMPARE(rig.signIn(), std::optional<QString>());
        QCOMPARE(rig.state->session()->latestVersion, std::optional<QString>(QStringLiteral("1.4.2")));
        QCOMPARE(rig.state->updateAvailable(), available);
        QCOMPARE(rig.state->updateStatusLabel(), statusLabel);
        QCOMPARE(rig.state->updateReadyVersion().value_or(QString()), available ? QStringLiteral("1.4.2") : QString());
    }

    void promptPolicy() {
        StateRig rig;
        rig.package->value = PackageVersion(QStringLiteral("1.4.2"), QStringLiteral("57"));
        rig.build();
        QVERIFY(rig.boot());
        QCOMPARE(rig.state->appVersion(), QStringLiteral("1.4.2 (57)"));

        QVERIFY(!ask(rig, infoFor(QString())));
        // Same version apart from the build suffix, so there is nothing to prompt for.
        QVERIFY(!ask(rig, infoFor(QStringLiteral("1.4.2+9"))));
        QVERIFY(ask(rig, infoFor(QStringLiteral("1.4.10"))));

        auto mark = pending(rig.state->markUpdatePrompted(infoFor(QStringLiteral("1.4.10"))));
        QVERIFY(mark.wait());
        QVERIFY(!mark.failed());
        QCOMPARE(rig.storage->updatePromptedVersion(), QStringLiteral("1.4.10"));
        // The clock has not moved since the mark, so the stored text must match its present time.
        // The steps below count their hours from this moment.
        QCOMPARE(rig.storage->updatePromptedAt(), AppStorage::isoLocalText(rig.clock->now()));

        rig.clock->advance(19h);
        QVERIFY(!ask(rig, infoFor(QStringLiteral("1.4.10"))));
        QVERIFY(ask(rig, infoFor(QStringLiteral("1.4.11"))));            // another version at once
        // The running 1.4.2 is below the minimum 1.5, which overrides the silence that held for
        // this same version two lines up.
        QVERIFY(ask(rig, infoFor(QStringLiteral("1.4.10"), QStringLiteral("1.5"))));  // forced every time
        rig.clock->advance(1h);
        // 19 h + 1 h = 20 h after the mark the same version may prompt again, so the silence ends
        // somewhere after 19 h and no later than 20 h.
        QVERIFY(ask(rig, infoFor(QStringLiteral("1.4.10"))));
    }

    void unreadablePromptTimeDoesNotSilence() {
        StateRig rig;
        // The stored version equals the one asked about below, so only the stored time could hold
        // the prompt back; as that text is no date, the prompt has to come.
        rig.prefs->data[QStringLiteral("tovar.kesto.update_prompted_version")] = "1.5.0";
        rig.prefs->data[QStringLiteral("tovar.kesto.update_prompted_at")] = "어제";
        rig.build();
        QVERIFY(rig.boot());
        QVERIFY(ask(rig, infoFor(QStringLiteral("1.5.0"))));
    }
};

TOVAR_TEST(AppStateUpdatesTest)
#include "app_state_updates_test.moc"
