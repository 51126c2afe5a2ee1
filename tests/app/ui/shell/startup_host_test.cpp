/*
 * Starts the application on fake plug-ins, through tovar::main() with a real window or through a
 * bare StartupHost, and checks what follows when the preference store hangs, fails or opens. A
 * test passes Plugins::registry() to the host and keeps the Plugins, so it can still switch the
 * store's behaviour and read the clipboard while the host runs. The 25-second limit and the colour
 * animation are crossed by advancing the manual clock, while the QTRY and wait calls deal with
 * work that needs the event loop. Each test ends with drain() before its locals are destroyed.
 */
#include "app.h"
#include "core/async.h"
#include "state/app_state.h"
#include "state_rig.h"
#include "support/fake_plugins.h"
#include "support/screen_helpers.h"
#include "support/test_registry.h"
#include "ui/common/screen_action.h"
#include "ui/theme/theme.h"

#include <QQuickView>

using namespace tovar;
using namespace tovar::test;
using namespace std::chrono_literals;

namespace {

// The plug-ins of a run without a host: in-memory store, fake keychain.
struct Plugins {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(QDateTime::currentDateTime());
    std::shared_ptr<MemoryPreferenceStore> prefs = std::make_shared<MemoryPreferenceStore>();
    // Built from prefs, so it has to stay declared after it: members are initialised in
    // declaration order.
    std::shared_ptr<MemoryPreferenceOpener> opener = std::make_shared<MemoryPreferenceOpener>(prefs);
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    BinaryMessenger messenger;
    // Clock, opener and clipboard are shared with the caller, which can steer them later; the
    // other fakes are made anew on each call. The messenger goes in as a bare pointer to a member,
    // so the Plugins must outlive any host built from the registry. The tests declare it first for
    // that reason.
    PluginRegistry registry() {
        PluginRegistry r;
        r.clock = clock;
        r.preferences = opener;
        r.secureStore = std::make_shared<FakeSecureStore>();
        r.deviceInfo = std::make_shared<FakeDeviceInfo>();
        r.packageInfo = std::make_shared<FakePackageInfo>();
        r.resolver = std::make_shared<FakeResolver>();
        r.clipboard = clipboard;
        r.messenger = &messenger;
        return r;
    }
    // Lets the bootstrap's channel calls and time-outs run out before the
    // view (and the controller with it) goes away.
    void drain() {
        // Events run before each step, so work queued by one second's time-outs can start new ones
        // that the next second reaches. In all 40 s of clock time pass, and the last
        // processEvents() delivers what the final step queued.
        for (int i = 0; i < 40; ++i) {
            QCoreApplication::processEvents();
            clock->advance(1s);
        }
        QCoreApplication::processEvents();
    }
};

QQuickItem* page(QQuickView& view, const QString& name) { return findShown(view.rootObject(), name); }

}  // namespace

class StartupHostTest : public TestCase {
    Q_OBJECT
private slots:
    // QtTest runs this after every test and data row, also when a check returned early, so no
    // controller or theme from one row is still installed in the next.
    void cleanup() {
        AppState::setInstance(nullptr);
        Theme::install(nullptr);
    }

    void storeThatNeverOpensEndsOnTheErrorScreenAfter25Seconds() {
        Plugins p;
        p.opener->neverOpens = true;
        QQuickView view;
        view.resize(640, 480);
        auto run = pending(tovar::main(p.registry(), &view));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(page(view, QStringLiteral("startupSplash")));
        QCOMPARE(view.title(), QStringLiteral("MIRANTO"));

        // 24999 ms leaves the splash up and the run unfinished; 1 ms more makes exactly 25000 ms
        // and ends it. The two steps pin the limit from both sides.
        p.clock->advance(24999ms);
        QVERIFY(page(view, QStringLiteral("startupSplash")));
        QVERIFY(!run.done());
        p.clock->advance(1ms);
        QVERIFY(run.wait());
        auto* screen = page(view, QStringLiteral("startupErrorScreen"));
        QVERIFY(screen);
        // The screen says what went wrong in words; the trace is not on it.
        const QString shown = textOf(findShown(screen, QStringLiteral("detailText")));
        QCOMPARE(shown, QStringLiteral("저장 공간을 25초 안에 열지 못했습니다"));
        // Both buttons stay inside the smallest window.
        for (const char* name : {"retryButton", "copyButton"}) {
            // The whole rectangle is mapped, not just its corner, so a button cut off at the right
            // or bottom edge of the 640 x 480 window fails too.
            auto* b = findShown(screen, QString::fromLatin1(name));
            QVERIFY2(QRectF(0, 0, view.width(), view.height())
                         .contains(b->mapRectToScene(QRectF(0, 0, b->width(), b->height()))), name);
        }
        StartupHost* host = run.value();
        // A failed start still yields a host, because the retry needs one; only its state() is
        // null.
        QVERIFY(!host->state());
        view.grabWindow().save(outputDir() + QStringLiteral("/shell-startup-error-long-trace.png"));

        // The copy holds the type and the cut trace.
        clickItem(&view, findShown(screen, QStringLiteral("copyButton")));
        const QString detail = p.clipboard->content;
        QCOMPARE(detail, host->gate()->detail());
        QVERIFY2(detail.startsWith(QStringLiteral("StoreOpenTimeout: 저장 공간을 25초 안에 열지 못했습니다\n\n#0 ")),
                 qPrintable(detail));
        // One message line, one empty line and 12 trace lines make 14 pieces. A trailing line
        // break would add a fifteenth and fail.
        QCOMPARE(detail.split(QLatin1Char('\n')).size(), 2 + 12);
        // Frames name functions, not mangled symbols, and no folder of the build.
        QVERIFY2(!detail.contains(QCoreApplication::applicationDirPath()), qPrintable(detail));
        QVERIFY2(!detail.contains(QStringLiteral("(_Z")), qPrintable(detail));
        // Without this, a trace with no function names at all would pass the two checks above.
        QVERIFY2(detail.contains(QStringLiteral("tovar::")), qPrintable(detail));

        // The store opens on the second try: the app replaces the error screen.
        p.opener->neverOpens = false;
        // The flag is cleared before the click, so the attempt started by the button can succeed.
        // Together with the one that hung, that makes two opens.
        auto* retry = findShown(screen, QStringLiteral("retryButton"));
        clickItem(&view, retry);
        QTRY_VERIFY(host->state());
        QCOMPARE(p.opener->opens, 2);
        QVERIFY(page(view, QStringLiteral("tovarApp")));
        QCOMPARE(AppState::instance(), host->state());
        // Signed out after the boot: the login screen.
        QTRY_VERIFY(page(view, QStringLiteral("loginScreen")));
        // A second retry cannot build a second controller.
        AppState* first = host->state();
        runSync(host->open());
        QCOMPARE(host->state(), first);
        QCOMPARE(p.opener->opens, 2);
        p.drain();
    }

    void failingStoreShowsItsError() {
        Plugins p;
        p.opener->failOpen = true;
        StartupHost host(p.registry());
        // The failure is read from the gate, not from the call: open() is expected to finish
        // normally. Opening the same host again must then clear that error.
        runSync(host.open());
        QVERIFY(host.gate()->hasError());
        QVERIFY(host.gate()->errorText().startsWith(QStringLiteral("PreferenceStoreException: ")));
        QVERIFY(!host.state());
        p.opener->failOpen = false;
        runSync(host.open());
        QVERIFY(!host.gate()->hasError());
        QVERIFY(host.state());
        p.drain();
    }

    // Where the system setting must not matter, systemDark is the opposite of the expected result,
    // so a theme that wrongly followed the system would fail. Only "system" has a row for each
    // value.
    void themeFollowsTheStoredMode_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("systemDark");
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << "light" << true << false;
        QTest::newRow("system, system light") << "system" << false << false;
        QTest::newRow("system, system dark") << "system" << true << true;
        QTest::newRow("dark") << "dark" << false << true;
        QTest::newRow("anything else") << "sepia" << false << true;
        QTest::newRow("nothing stored") << "" << false << true;
    }
    void themeFollowsTheStoredMode() {
        QFETCH(QString, stored);
        QFETCH(bool, systemDark);
        QFETCH(bool, dark);
        Plugins p;
        // The empty row leaves the key out altogether instead of storing an empty string.
        if (!stored.isEmpty()) p.prefs->data[QStringLiteral("tovar.kesto.theme_mode")] = stored.toStdString();
        QQuickView view;
        view.resize(800, 600);
        auto run = pending(tovar::main(p.registry(), &view));
        QVERIFY(run.wait());
        StartupHost* host = run.value();
        host->theme()->setSystemDark(systemDark);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTRY_VERIFY(!host->state()->booting());
        // An unknown mode is kept as it was stored but drawn dark: "sepia" reads back as "sepia"
        // with isDark() true. Only a missing value reads back as "dark".
        QCOMPARE(host->theme()->mode(), stored.isEmpty() ? QStringLiteral("dark") : stored);
        QCOMPARE(host->theme()->isDark(), dark);
        // The colours move over 200 ms, then stop.
        p.clock->advance(Theme::kAnimation);
        QVERIFY(!host->theme()->animating());
        p.drain();
    }
};

TOVAR_TEST(StartupHostTest)
#include "startup_host_test.moc"
