/*
 * Checks the update prompt from its wording to its clicks: the lines contentFor() composes, what
 * each button does, and how the start-up prompt and the home banner lead to the dialog. Tests of
 * the dialog alone use Fakes; the others attach a StateRig's state to the flow and, where a
 * manifest is wanted, let the rig's demo server answer. Opening the dialog is asynchronous and
 * stays pending until it is closed, so a test that opens it keeps the pending result, acts on the
 * dialog and then waits for that result.
 */
#include "core/async.h"
#include "services/update_checker.h"
#include "state_rig.h"
#include "support/fake_plugins.h"
#include "support/qml_fixture.h"
#include "support/screen_helpers.h"
#include "support/test_registry.h"
#include "ui/common/transient_message.h"
#include "ui/theme/theme.h"
#include "ui/updates/update_flow.h"

#include <QFileInfo>

// Lets the data table carry an UpdateInfo as a column. The macro has to stand outside every
// namespace and ahead of the first addColumn<UpdateInfo>().
Q_DECLARE_METATYPE(tovar::UpdateInfo)

using namespace tovar;
using namespace tovar::test;
using namespace std::chrono_literals;

namespace {

const QString kLater = QStringLiteral("나중에 눌러도 홈 화면과 설정에 이 안내가 계속 보입니다.");
// Also serves as the marker of a forced row: dialogContent() expects the forced flag exactly when
// this line is in the list.
const QString kForcedLine = QStringLiteral("지금 쓰는 버전은 더 이상 지원되지 않습니다. 계속 쓰시려면 새 버전으로 업데이트해 주세요.");
const QString kWithUrl =
    QStringLiteral("다운로드 버튼을 누르면 브라우저에서 설치 파일을 받습니다. 받은 파일을 실행하면 새 버전으로 바뀝니다.");
const QString kNoUrl = QStringLiteral("다운로드 주소가 아직 등록되지 않았습니다. 고객지원으로 알려 주세요.");

// Empty arguments leave the optional fields unset, so a manifest without an address differs from
// one with an empty address. The host is the same in every case, which makes a download from
// dl.example or other.example one from a different host than the manifest's.
UpdateInfo info(const QString& version, const QString& url = {}, const QString& minSupported = {}, bool insecure = false,
                const QString& notes = {}) {
    UpdateInfo i;
    i.version = version;
    if (!url.isEmpty()) i.url = url;
    if (!minSupported.isEmpty()) i.minSupported = minSupported;
    if (!notes.isEmpty()) i.notes = notes;
    i.insecure = insecure;
    i.host = QStringLiteral("updates.example");
    i.source = insecure ? QStringLiteral("secondary") : QStringLiteral("primary");
    return i;
}

// A flow over fakes, with no controller: the running version counts as 1.0.0.
struct Fakes {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(QDateTime::currentDateTime());
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::shared_ptr<FakeUrlLauncher> launcher = std::make_shared<FakeUrlLauncher>();
    // Runs on the manual clock, so a message goes away only when the test advances the time. The
    // order of the members matters: message needs clock, and flow needs clipboard, launcher and
    // the address of message.
    TransientMessage message{clock};
    UpdateFlow flow{clipboard, launcher, &message};
};

// Points the controller's checker at two ports of the demo server under the same path, so a fault
// registered for /updates/version.json decides what the check finds.
void useDemoManifest(StateRig& rig) {
    const QStringList bases{QStringLiteral("http://127.0.0.1:%1/updates").arg(rig.demo.port(0)),
                            QStringLiteral("http://127.0.0.1:%1/updates").arg(rig.demo.port(1))};
    rig.state->setUpdateChecker(std::make_shared<UpdateChecker>(rig.clock, UpdateChecker::NetworkFactory{}, bases));
}

// Found next to this source file through __FILE__, so the source tree has to be present where the
// test runs.
QUrl hostUrl() { return QUrl::fromLocalFile(QFileInfo(QStringLiteral(__FILE__)).dir().filePath("UpdateDialogHost.qml")); }

}  // namespace

class UpdateFlowTest : public TestCase {
    Q_OBJECT
private slots:
    void cleanup() { Theme::install(nullptr); }

    void dialogContent_data() {
        QTest::addColumn<UpdateInfo>("update");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("url");
        QTest::newRow("newer, notes, https")
            << info("1.5", "https://dl.example/m.pkg", {}, false, "빨라졌습니다") << "새 버전이 있습니다"
            << QStringList{"현재 v1.4.2 (142) → 새 버전 v1.5", "빨라졌습니다", kWithUrl, kLater} << "https://dl.example/m.pkg";
        // The running 1.4.2 is below the minimum of 1.5, so the update is forced and the line
        // about putting it off is missing.
        QTest::newRow("forced") << info("2.0", "https://dl.example/m.pkg", "1.5") << "업데이트가 필요합니다"
                                << QStringList{"현재 v1.4.2 (142) → 새 버전 v2.0", kForcedLine, kWithUrl}
                                << "https://dl.example/m.pkg";
        // The manifest came insecurely from updates.example and names a download on other.example.
        // The address is dropped, so the dialog shows the line for a missing one and url stays
        // empty.
        QTest::newRow("plain http manifest, download elsewhere")
            << info("1.5", "http://other.example/m.pkg", {}, true) << "새 버전이 있습니다"
            << QStringList{"현재 v1.4.2 (142) → 새 버전 v1.5", kNoUrl, kLater} << "";
        QTest::newRow("forced, no address") << info("2.0", {}, "2.0") << "업데이트가 필요합니다"
                                            << QStringList{"현재 v1.4.2 (142) → 새 버전 v2.0", kForcedLine, kNoUrl} << "";
    }
    void dialogContent() {
        QFETCH(UpdateInfo, update);
        QFETCH(QString, title);
        QFETCH(QStringList, lines);
        QFETCH(QString, url);
        // The first version is the label printed in the dialog, build number included; the second
        // is the bare number.
        const auto c = UpdateFlow::contentFor(update, QStringLiteral("1.4.2 (142)"), QStringLiteral("1.4.2"));
        QCOMPARE(c.title, title);
        QCOMPARE(c.lines, lines);
        QCOMPARE(c.url.value_or(QString()), url);
        QCOMPARE(c.forced, lines.contains(kForcedLine));
    }

    void buttons() {
        {  // "닫기" copies the version
            Fakes f;
            auto shown = pending(f.flow.showDialog(info("1.5")));
            QVERIFY(f.flow.dialogShown() && !f.flow.hasUrl());
            // With no address the dialog offers closing instead of a download. Closing does two
            // things: it copies "v" plus the new version and ends the pending call.
            f.flow.closeCopying();
            QVERIFY(shown.wait(1000));
            QCOMPARE(f.clipboard->content, QStringLiteral("v1.5"));
        }
        {  // a forced update cannot be put off
            Fakes f;
            auto shown = pending(f.flow.showDialog(info("2.0", "https://dl.example/m.pkg", "1.5")));
            // The running version counts as 1.0.0 and the minimum is 1.5, so later() must change
            // nothing. Only the download ends this dialog.
            f.flow.later();
            QVERIFY(f.flow.dialogShown());
            f.flow.download();
            QVERIFY(shown.wait(1000));
            QCOMPARE(f.launcher->launched, QList<QUrl>{QUrl(QStringLiteral("https://dl.example/m.pkg"))});
        }
        {  // the browser does not open: the address is copied, the dialog stays
            Fakes f;
            f.launcher->answer = false;
            auto shown = pending(f.flow.showDialog(info("1.5", "https://dl.example/m.pkg")));
            f.flow.download();
            QTRY_COMPARE(f.clipboard->content, QStringLiteral("https://dl.example/m.pkg"));
            QCOMPARE(f.message.text(), QStringLiteral("브라우저를 열지 못했습니다. 다운로드 주소를 복사했습니다."));
            QVERIFY(f.message.shown());
            QVERIFY(f.flow.dialogShown());
            // Four seconds hide the message but not the dialog, so later() still has a dialog to
            // close and a pending call to finish.
            f.clock->advance(4s);
            QVERIFY(!f.message.shown());
            f.flow.later();
            QVERIFY(shown.wait(1000));
        }
    }

    void tapOutside_data() {
        QTest::addColumn<bool>("forced");
        QTest::newRow("forced: ignored") << true;
        QTest::newRow("not forced: put off") << false;
    }
    void tapOutside() {
        QFETCH(bool, forced);
        // Declared before the fixture, so the QML objects that hold a pointer to the flow are
        // destroyed first.
        Fakes f;
        QmlFixture fx;
        QVERIFY2(fx.load(hostUrl(), QSize(800, 600)), qPrintable(fx.errorText()));
        fx.root()->setProperty("flow", QVariant::fromValue(&f.flow));
        auto shown = pending(f.flow.showDialog(forced ? info("2.0", "https://dl.example/m.pkg", "1.5")
                                                      : info("1.5", "https://dl.example/m.pkg")));
        QTRY_VERIFY(findShown(fx.window()->contentItem(), QStringLiteral("updateDownload")));
        QCOMPARE(findShown(fx.window()->contentItem(), QStringLiteral("updateLater")) != nullptr, !forced);
        // Both variants carry an address, so the close button, which belongs to a dialog without
        // one, must be absent.
        QVERIFY(!findShown(fx.window()->contentItem(), QStringLiteral("updateClose")));
        fx.grab(forced ? QStringLiteral("update-dialog-forced") : QStringLiteral("update-dialog"));
        // A point near the window's corner, well outside the dialog's box.
        QTest::mouseClick(fx.window(), Qt::LeftButton, Qt::NoModifier, QPoint(6, 6));
        // For a forced update the right outcome is that nothing changes, which cannot be polled
        // for. The short real wait gives a wrong close time to happen.
        QTest::qWait(50);
        QCOMPARE(f.flow.dialogShown(), forced);
        QCOMPARE(shown.done(), !forced);
        QVERIFY(fx.errors().isEmpty());
        // The forced dialog is still open here and needs a way to end; the other was ended by the
        // click, so the wait below returns at once.
        if (forced) f.flow.download();
        QVERIFY(shown.wait(1000));
    }

    void startPromptOncePerRun() {
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        useDemoManifest(rig);
        // The minimum equals the offered version, so any older app is forced. The body has no
        // address, which is why the test leaves through closeCopying().
        rig.demo.addFault(Json{{"method", "GET"}, {"path", "/updates/version.json"}, {"status", 200},
                               {"body", Json{{"version", "9.0"}, {"min_supported", "9.0"}}}});
        auto clipboard = std::make_shared<FakeClipboard>();
        TransientMessage message(rig.clock);
        UpdateFlow flow(clipboard, std::make_shared<FakeUrlLauncher>(), &message);
        flow.setState(rig.state.get());
        auto first = pending(flow.promptStartup([] { return true; }));
        QTRY_VERIFY(flow.dialogShown());
        QCOMPARE(flow.title(), QStringLiteral("업데이트가 필요합니다"));
        flow.closeCopying();
        QVERIFY(first.wait());
        QCOMPARE(clipboard->content, QStringLiteral("v9.0"));
        // A second shell in the same run (sign-out, sign-in) does not prompt again.
        const int checks = rig.demo.requests(QStringLiteral("GET /updates/version.json"));
        auto second = pending(flow.promptStartup([] { return true; }));
        QVERIFY(second.wait());
        QVERIFY(!flow.dialogShown());
        QCOMPARE(rig.demo.requests(QStringLiteral("GET /updates/version.json")), checks);
    }

    void bannerOnTheHomeScreenOpensTheDialog_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("wide") << QSize(1280, 800);
        QTest::newRow("narrow") << QSize(600, 900);
    }
    void bannerOnTheHomeScreenOpensTheDialog() {
        QFETCH(QSize, size);
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        useDemoManifest(rig);
        rig.demo.addFault(Json{{"method", "GET"}, {"path", "/updates/version.json"}, {"status", 200},
                               {"body", Json{{"version", "1.6.0"}, {"notes", "연결이 더 빨라졌습니다"}}}});
        // The check is finished before the screen loads, because the banner text below is looked
        // up once and not polled for.
        QVERIFY(pending(rig.state->checkForUpdate()).wait());
        QCOMPARE(rig.state->updateReadyVersionText(), QStringLiteral("1.6.0"));
        AppState::setInstance(rig.state.get());
        TransientMessage message(rig.clock);
        UpdateFlow flow(std::make_shared<FakeClipboard>(), std::make_shared<FakeUrlLauncher>(), &message);
        flow.setState(rig.state.get());
        {
            // The inner block destroys the screen while the flow and the controller it uses still
            // exist; only then is the global instance cleared.
            QmlFixture fx;
            QVERIFY2(fx.load(QUrl(QStringLiteral("qrc:/Tovar/ui/home/HomeScreen.qml")), size), qPrintable(fx.errorText()));
            fx.root()->setProperty("updates", QVariant::fromValue(&flow));
            QQuickItem* text = findShown(fx.root(), QStringLiteral("updateBannerText"));
            QVERIFY(text);
            QCOMPARE(textOf(text), QStringLiteral("새 버전 v1.6.0 을(를) 받을 수 있습니다"));
            fx.grab(size.width() >= 860 ? QStringLiteral("home-wide-update-banner") : QStringLiteral("home-narrow-update-banner"));
            clickItem(fx.window(), findShown(fx.root(), QStringLiteral("updateBannerArea")));
            QTRY_VERIFY(flow.dialogShown());
            QCOMPARE(flow.lines().value(1), QStringLiteral("연결이 더 빨라졌습니다"));
            flow.later();
            QVERIFY(fx.errors().isEmpty());
        }
        AppState::setInstance(nullptr);
    }

    void bannerWithoutManifestSaysWhy() {
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        // Nothing answers at the update bases.
        rig.state->setUpdateChecker(std::make_shared<UpdateChecker>(
            rig.clock, UpdateChecker::NetworkFactory{},
            QStringList{QStringLiteral("http://127.0.0.1:9/updates"), QStringLiteral("http://127.0.0.1:9/updates")}));
        TransientMessage message(rig.clock);
        UpdateFlow flow(std::make_shared<FakeClipboard>(), std::make_shared<FakeUrlLauncher>(), &message);
        flow.setState(rig.state.get());
        auto run = pending(flow.openFromBanner([] { return true; }));
        QVERIFY(rig.drive(run, 1s, 60));
        QVERIFY(!flow.dialogShown());
        QVERIFY(message.shown());
        // Needed besides the comparison below: if the result carried no message, value_or() would
        // turn it into an empty string and match an empty text.
        QVERIFY2(!message.text().isEmpty(), qPrintable(message.text()));
        QCOMPARE(message.text(), rig.state->updateResult()->message.value_or(QString()));
    }
};

TOVAR_TEST(UpdateFlowTest)
#include "update_flow_test.moc"
