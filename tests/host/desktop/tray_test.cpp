/*
 * Tests the desktop side of the app: tray menu and icon, closing and quitting, the single running
 * instance and the autostart entry. For the tray, a Rig joins a real TrayController and
 * NotificationCenter to a fake control, a plain window and a manual clock. A test moves the
 * control, whose changed signal brings the tray up to date, and then reads actions, icons and
 * counters. The quit question is answered by a hook, so no dialog holds up a run. The instance and
 * autostart tests work on file paths and use nothing of the Rig.
 */
#include "host/autostart_entry.h"
#include "host/desktop_notifier.h"
#include "host/single_instance.h"
#include "support/test_registry.h"
#include "host/tray_controller.h"
#include "ui/theme/theme.h"

#include <QCloseEvent>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QPainter>
#include <QFile>
#include <QTemporaryDir>
#include <QWindow>

#include <atomic>
#include <thread>

using namespace tovar;

namespace {
// A tunnel the test moves by hand.
class FakeControl : public TunnelControl {
public:
    TunnelView v;
    int toggles = 0;
    int stops = 0;
    int lifts = 0;
    TunnelView view() const override { return v; }
    // Counts and leaves the view alone, so a test can press the item and still compare icon and
    // menu with the state it set.
    void toggle() override { ++toggles; }
    void liftBlock() override {
        ++lifts;
        v.blocked = false;
        emit changed();
    }
    // Runs to its end without suspending: the phase is idle and changed() is sent before a
    // caller's co_await goes on, so a quit that waits for the stop finds the tunnel down.
    QCoro::Task<> stop() override {
        ++stops;
        v.phase = TunnelPhase::idle;
        emit changed();
        co_return;
    }
    void set(TunnelPhase p, bool verified = true, bool blocked = false) {
        v.phase = p;
        v.verified = verified;
        v.blocked = blocked;
        v.signedIn = true;
        v.server = QStringLiteral("서울 01");
        emit changed();
    }
};

class FakeNotifier : public DesktopNotifier {
public:
    void show(const QString& title, const QString&) override { titles << title; }
    QStringList titles;
};

// Member order matters. out and clock come before notices, which is built from them, and tray
// comes last so that it is destroyed first, while the window, control and notices it points to
// still exist. The hooks capture this, so a Rig has to stay where it was built.
struct Rig {
    QWindow window;
    FakeControl control;
    std::shared_ptr<FakeNotifier> out = std::make_shared<FakeNotifier>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    NotificationCenter notices{out, clock, [] { return true; }};
    TrayController::QuitChoice answer = TrayController::QuitChoice::cancel;
    int asked = 0;
    int quits = 0;
    std::unique_ptr<TrayController> tray;

    explicit Rig(bool trayAvailable) {
        tray = std::make_unique<TrayController>(&window, trayAvailable,
                                                TrayController::Hooks{[this] {
                                                                          ++asked;
                                                                          return answer;
                                                                      },
                                                                      [this] { ++quits; }});
        tray->setNotifications(&notices);
        tray->setControl(&control);
        window.resize(200, 100);
        window.show();
    }
    // Showing the window raises it, which the offscreen platform only warns about.
    void expectRaise() {
        // ignoreMessage covers one message per call and fails the test if that message does not
        // come. So call this once before a step that shows the window, and not before one that
        // hides it.
        if (QGuiApplication::platformName() == QLatin1String("offscreen"))
            QTest::ignoreMessage(QtWarningMsg, "This plugin does not support raise()");
    }
    // What the window system sends when the user closes the window; true: it closed.
    bool close() {
        // A close event starts out accepted. It comes back refused only if a handler ignores it,
        // which is how the tray keeps the window.
        QCloseEvent e;
        QCoreApplication::sendEvent(&window, &e);
        return e.isAccepted();
    }
};
}  // namespace

class TrayTest : public test::TestCase {
    Q_OBJECT
private slots:
    // A window closed in a test must not end the test run.
    void initTestCase() { QGuiApplication::setQuitOnLastWindowClosed(false); }
    void cleanupTestCase() { QGuiApplication::setQuitOnLastWindowClosed(true); }

    void menuFollowsTheTunnel_data() {
        QTest::addColumn<int>("phase");
        QTest::addColumn<bool>("verified");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("toggle");
        QTest::addColumn<int>("icon");
        QTest::addColumn<bool>("blocked");
        QTest::newRow("idle") << int(TunnelPhase::idle) << true << "연결 안 됨" << "연결" << int(TunnelView::Icon::idle) << false;
        // The block outranks the phase: idle and error give the same line and icon once blocked is
        // true, and the toggle still offers to connect.
        QTest::newRow("blocked") << int(TunnelPhase::idle) << true << "인터넷 차단 중 · VPN 연결 전까지" << "연결"
                                 << int(TunnelView::Icon::blocked) << true;
        QTest::newRow("failed, blocked") << int(TunnelPhase::error) << true << "인터넷 차단 중 · VPN 연결 전까지" << "연결"
                                         << int(TunnelView::Icon::blocked) << true;
        QTest::newRow("connecting") << int(TunnelPhase::connecting) << true << "연결 중 · 서울 01" << "연결 해제"
                                    << int(TunnelView::Icon::moving) << false;
        QTest::newRow("verified") << int(TunnelPhase::connected) << true << "연결 성공 · 서울 01" << "연결 해제"
                                  << int(TunnelView::Icon::connected) << false;
        // A tunnel that is up without proof of traffic gets the moving icon, not the connected
        // one, yet the toggle already offers to disconnect.
        QTest::newRow("unverified") << int(TunnelPhase::tunnelReady) << false << "연결됨 · 통신 미확인 · 서울 01"
                                    << "연결 해제" << int(TunnelView::Icon::moving) << false;
        QTest::newRow("stopping") << int(TunnelPhase::disconnecting) << true << "연결 해제 중" << "연결 해제"
                                  << int(TunnelView::Icon::moving) << false;
        QTest::newRow("error") << int(TunnelPhase::error) << true << "연결 실패" << "연결" << int(TunnelView::Icon::error) << false;
    }
    void menuFollowsTheTunnel() {
        QFETCH(int, phase);
        QFETCH(bool, verified);
        QFETCH(QString, line);
        QFETCH(QString, toggle);
        QFETCH(int, icon);
        QFETCH(bool, blocked);
        Rig r(true);
        r.control.set(TunnelPhase(phase), verified, blocked);
        QCOMPARE(r.tray->stateAction()->text(), line);
        QVERIFY(!r.tray->stateAction()->isEnabled());
        QCOMPARE(r.tray->toggleAction()->text(), toggle);
        QCOMPARE(int(r.tray->view().icon()), icon);
        QCOMPARE(r.tray->openAction()->text(), QStringLiteral("창 열기"));
        QCOMPARE(r.tray->quitAction()->text(), QStringLiteral("종료"));
        // A block in place is lifted from the menu in one step.
        QCOMPARE(r.tray->liftBlockAction()->isVisible(), blocked);
        r.tray->toggleAction()->trigger();
        QCOMPARE(r.control.toggles, 1);
        // Each state has its own picture.
        const QImage mine = TrayController::iconFor(TunnelView::Icon(icon)).pixmap(32).toImage();
        // The row's tag becomes a file name: "failed, blocked" gives tray-menu-failed-blocked. The
        // picture is taken before the block is lifted below, since that changes the menu.
        grab(r, QStringLiteral("tray-menu-") + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-').replace(',', ""));
        if (blocked) {
            QCOMPARE(r.tray->liftBlockAction()->text(), QStringLiteral("인터넷 차단 해제"));
            r.tray->liftBlockAction()->trigger();
            QCOMPARE(r.control.lifts, 1);
            QVERIFY(!r.tray->liftBlockAction()->isVisible());
        }
        // The row's own icon is skipped; the other four must differ from it when drawn at 32
        // pixels.
        for (auto other : {TunnelView::Icon::idle, TunnelView::Icon::moving, TunnelView::Icon::connected,
                           TunnelView::Icon::error, TunnelView::Icon::blocked})
            if (int(other) != icon) QVERIFY(TrayController::iconFor(other).pixmap(32).toImage() != mine);
    }

    void signedOutCannotConnect() {
        Rig r(true);
        // Set by hand, because set() would sign in again.
        r.control.v.signedIn = false;
        emit r.control.changed();
        QCOMPARE(r.tray->stateAction()->text(), QStringLiteral("로그인이 필요합니다"));
        QVERIFY(!r.tray->toggleAction()->isEnabled());
    }

    // Belongs to closeHidesWhileUpOnlyWithATray further down; QTest pairs the two by name, so
    // rename them together. A tunnel that is up without a tray is left to the next pair, because a
    // question comes first there.
    void closeHidesWhileUpOnlyWithATray_data() {
        QTest::addColumn<bool>("tray");
        QTest::addColumn<int>("phase");
        QTest::addColumn<bool>("closes");
        QTest::newRow("tray, idle: quits") << true << int(TunnelPhase::idle) << true;
        QTest::newRow("tray, up: hides") << true << int(TunnelPhase::connected) << false;
        QTest::newRow("tray, moving: hides") << true << int(TunnelPhase::connecting) << false;
        QTest::newRow("no tray, idle: quits") << false << int(TunnelPhase::idle) << true;
    }
    // Without a panel to hide in, closing with a tunnel up or on the way asks
    // what 종료 asks, and does what the answer says.
    void closeWithoutATrayAsksFirst_data() {
        QTest::addColumn<int>("phase");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<int>("stops");
        QTest::addColumn<int>("quits");
        using Q = TrayController::QuitChoice;
        QTest::newRow("up, cancel: stays") << int(TunnelPhase::connected) << int(Q::cancel) << false << 0 << 0;
        // Keeping the tunnel lets the close event through, and quits stays 0: the closing window
        // is itself the way out, so the quit hook is not called.
        QTest::newRow("up, keep: closes") << int(TunnelPhase::connected) << int(Q::keepAndQuit) << true << 0 << 0;
        // Here the close is refused, because the stop has to be waited for first. The quit hook
        // runs after it, and the window is still visible at the end.
        QTest::newRow("up, disconnect: stops, then quits") << int(TunnelPhase::connected) << int(Q::disconnectAndQuit)
                                                           << false << 1 << 1;
        QTest::newRow("moving, cancel: stays") << int(TunnelPhase::connecting) << int(Q::cancel) << false << 0 << 0;
    }
    void closeWithoutATrayAsksFirst() {
        QFETCH(int, phase);
        QFETCH(int, answer);
        QFETCH(bool, closes);
        QFETCH(int, stops);
        QFETCH(int, quits);
        Rig r(false);
        r.control.set(TunnelPhase(phase));
        r.answer = TrayController::QuitChoice(answer);
        QCOMPARE(r.close(), closes);
        // Can be checked at once: the question is put and answered while the close event is
        // handled, as the answer decides whether the event is accepted. The stop and the quit may
        // come later, so those are polled.
        QCOMPARE(r.asked, 1);
        QTRY_COMPARE(r.control.stops, stops);
        QTRY_COMPARE(r.quits, quits);
        QCOMPARE(r.window.isVisible(), !closes);
    }

    void closeHidesWhileUpOnlyWithATray() {
        QFETCH(bool, tray);
        QFETCH(int, phase);
        QFETCH(bool, closes);
        Rig r(tray);
        r.control.set(TunnelPhase(phase));
        // If reaching the phase brought out a notice, its gap would hold back the one about
        // hiding. Letting the gap pass and clearing the list leaves room for that notice to appear
        // at once and alone.
        r.clock->advance(NotificationCenter::kMinGap);
        r.out->titles.clear();
        QCOMPARE(r.close(), closes);
        // Closed, the window is gone (and the app quits); hidden, it waits in the tray.
        QVERIFY(!r.window.isVisible());
        // The window is invisible either way. The platform handle tells the two apart: an accepted
        // close destroys it, while hiding keeps it.
        QCOMPARE(r.window.handle() == nullptr, closes);
        if (closes) return;
        // The first time only, a notice says where the app went.
        QCOMPARE(r.out->titles, QStringList{QStringLiteral("MIRANTO가 계속 실행 중입니다")});
        r.expectRaise();
        r.tray->toggleWindow();
        QVERIFY(r.window.isVisible());
        // Gives the gap after the first notice time to run out. A count that is still 1 then means
        // no second notice was posted, not that one is waiting.
        r.clock->advance(std::chrono::seconds(30));
        QVERIFY(!r.close());
        QCOMPARE(r.out->titles.size(), 1);
        r.expectRaise();
        r.tray->toggleWindow();
        QVERIFY(r.window.isVisible());
        // No expectRaise() here, since this toggle hides the window.
        r.tray->toggleWindow();
        QVERIFY(!r.window.isVisible());
        r.expectRaise();
        r.tray->openAction()->trigger();
        QVERIFY(r.window.isVisible());
    }

    void quitAsksWhileConnected_data() {
        QTest::addColumn<int>("phase");
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("stops");
        QTest::addColumn<int>("quits");
        using C = TrayController::QuitChoice;
        // With cancel as the answer, a quit count of 1 shows that idle neither asks nor looks at
        // the answer.
        QTest::newRow("idle quits at once") << int(TunnelPhase::idle) << int(C::cancel) << 0 << 0 << 1;
        QTest::newRow("disconnect first") << int(TunnelPhase::connected) << int(C::disconnectAndQuit) << 1 << 1 << 1;
        // Unlike closing the window, the menu item has no close event to end the app with, so here
        // keeping the tunnel must still reach the quit hook.
        QTest::newRow("keep the tunnel") << int(TunnelPhase::connected) << int(C::keepAndQuit) << 1 << 0 << 1;
        QTest::newRow("cancel") << int(TunnelPhase::connected) << int(C::cancel) << 1 << 0 << 0;
        QTest::newRow("while connecting") << int(TunnelPhase::connecting) << int(C::disconnectAndQuit) << 1 << 1 << 1;
    }
    void quitAsksWhileConnected() {
        QFETCH(int, phase);
        QFETCH(int, answer);
        QFETCH(int, asked);
        QFETCH(int, stops);
        QFETCH(int, quits);
        Rig r(true);
        r.control.set(TunnelPhase(phase));
        r.answer = TrayController::QuitChoice(answer);
        r.tray->quitAction()->trigger();
        // An expected quit comes after the stop, so once it has been seen the other counters can
        // be compared without waiting.
        QTRY_COMPARE(r.quits, quits);
        QCOMPARE(r.asked, asked);
        QCOMPARE(r.control.stops, stops);
        // A cancelled quit must leave the item usable for another try.
        if (quits == 0) QVERIFY(r.tray->quitAction()->isEnabled());
    }

    void quitQuestionTexts() {
        QCOMPARE(TrayController::quitQuestion(), QStringLiteral("VPN이 연결되어 있습니다. 종료하기 전에 연결을 해제할까요?"));
    }

    // The quit question wears the window's theme, not the desktop's grey, and keeps its choices.
    void quitQuestionWearsTheTheme_data() {
        QTest::addColumn<QString>("mode");
        QTest::newRow("dark") << QStringLiteral("dark");
        QTest::newRow("light") << QStringLiteral("light");
    }
    void quitQuestionWearsTheTheme() {
        QFETCH(QString, mode);
        auto clock = std::make_shared<ManualClock>();
        Theme theme(clock);
        theme.setMode(mode);
        // Colours may still be moving towards the new mode. Advancing the clock by the animation's
        // length brings them to their end values, which the comparisons below need.
        clock->advance(Theme::kAnimation);
        // The box takes its colours from the installed theme while it is built. The theme is a
        // local, so it is uninstalled right after that, before a failing check can return early
        // and leave a dangling pointer installed.
        Theme::install(&theme);
        auto box = TrayController::quitBox();
        Theme::install(nullptr);
        box->adjustSize();
        const QImage img = box->grab().toImage();
        QCOMPARE(img.pixelColor(2, 2), theme.surface());
        const QStringList labels = [&] {
            QStringList out;
            for (auto* b : box->buttons()) out << b->text();
            return out;
        }();
        QCOMPARE(labels.size(), 3);
        // Membership is checked and not order, since the order of message box buttons depends on
        // the platform.
        for (const char* label : {"연결 해제 후 종료", "연결 유지하고 종료", "취소"})
            QVERIFY2(labels.contains(QString::fromUtf8(label)), label);
        // The object name Qt itself gives to the text label of a message box.
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        QVERIFY(label);
        QCOMPARE(label->palette().color(label->foregroundRole()), theme.text());
        QCOMPARE(box->defaultButton()->text(), QStringLiteral("연결 해제 후 종료"));
        QCOMPARE(box->escapeButton()->property("text").toString(), QStringLiteral("취소"));
        const QString dir = qEnvironmentVariable("TOVAR_TEST_OUTPUT");
        if (!dir.isEmpty()) img.save(dir + QStringLiteral("/host-quit-question-") + mode + QStringLiteral(".png"));
    }

private:
    // The panel icon beside its open menu, for scripts/screenshots.
    void grab(Rig& r, const QString& name) {
        // Pictures are made only when the variable names a folder. This is a plain private
        // function and not a slot, so QTest does not run it as a test.
        const QString dir = qEnvironmentVariable("TOVAR_TEST_OUTPUT");
        if (dir.isEmpty()) return;
        QMenu* m = r.tray->menu();
        m->ensurePolished();
        m->adjustSize();
        const QImage menu = m->grab().toImage();
        // The icon takes 28 pixels with 6 on either side, 40 in all, and 4 more keep it apart from
        // the menu, which starts at x 44. A menu of 150 by 30 gives a canvas of 194 by 40.
        QImage out(menu.width() + 44, qMax(menu.height(), 40), QImage::Format_ARGB32);
        out.fill(QColor(0x0A, 0x0D, 0x14));
        QPainter p(&out);
        r.tray->currentIcon().paint(&p, QRect(6, 6, 28, 28));
        p.drawImage(44, 0, menu);
        p.end();
        QDir().mkpath(dir);
        QVERIFY(out.save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
    }
};

class SingleInstanceTest : public test::TestCase {
    Q_OBJECT
    // A later start, from another thread: it blocks while the first answers.
    static SingleInstance::Role startAgain(const QString& path) {
        // -1 means no answer yet, and the wait below ends when the thread replaces it. Joining
        // straight away would stop the event loop that the claim depends on. The later instance is
        // created and destroyed inside the thread that uses it.
        std::atomic<int> role{-1};
        std::thread t([&] {
            SingleInstance later(path);
            role = int(later.claim());
        });
        // The first answers from this thread's event loop.
        (void)QTest::qWaitFor([&] { return role != -1; }, 20000);
        t.join();
        return SingleInstance::Role(role.load());
    }
private slots:
    void secondStartRaisesTheFirst() {
        QTemporaryDir dir;
        const QString path = dir.path() + "/instance.sock";
        SingleInstance first(path);
        QCOMPARE(first.claim(), SingleInstance::Role::primary);
        QSignalSpy raised(&first, &SingleInstance::activationRequested);
        QCOMPARE(startAgain(path), SingleInstance::Role::secondary);
        QTRY_COMPARE(raised.size(), 1);
        QCOMPARE(startAgain(path), SingleInstance::Role::secondary);
        QTRY_COMPARE(raised.size(), 2);
    }

    void leftoverSocketFileIsTakenOver() {
        QTemporaryDir dir;
        const QString path = dir.path() + "/instance.sock";
        {
            // An ordinary file that nobody listens on takes the path first. The later start then
            // checks that the first instance really listens there, not just that claim() said so.
            QFile junk(path);
            QVERIFY(junk.open(QIODevice::WriteOnly));
        }
        SingleInstance first(path);
        QCOMPARE(first.claim(), SingleInstance::Role::primary);
        QCOMPARE(startAgain(path), SingleInstance::Role::secondary);
    }

    void eachUserHasTheirOwn() {
        QTemporaryDir a, b;
        // Ownership goes by path, so even two instances in one process are both primary when their
        // paths differ.
        SingleInstance one(a.path() + "/instance.sock");
        SingleInstance two(b.path() + "/instance.sock");
        QCOMPARE(one.claim(), SingleInstance::Role::primary);
        QCOMPARE(two.claim(), SingleInstance::Role::primary);
        // The default lives in the user's runtime folder.
        QVERIFY(SingleInstance::defaultSocketPath().startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR")));
    }
};

class AutostartTest : public test::TestCase {
    Q_OBJECT
private slots:
    void writesAndRemoves() {
        QTemporaryDir dir;
        // The autostart folder does not exist in the fresh temporary one, so apply(true) has to
        // create it too. The space in the program path puts the quotes in Exec to use.
        const QString path = dir.path() + "/autostart/com.miranto.kesto.desktop";
        AutostartEntry e(path, QStringLiteral("/opt/my apps/miranto"));
        QVERIFY(!e.present());
        QVERIFY(e.apply(true));
        QVERIFY(e.present());
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        QVERIFY(text.startsWith("[Desktop Entry]\n"));
        QVERIFY2(text.contains("\nExec=\"/opt/my apps/miranto\" --hidden\n"), qPrintable(text));
        QVERIFY(text.contains("\nIcon=com.miranto.kesto\n"));
        QVERIFY(e.apply(true));  // again: the same entry
        QVERIFY(e.apply(false));
        QVERIFY(!e.present());
        // Removing an entry that is already gone counts as success.
        QVERIFY(e.apply(false));
    }

    void execQuoting_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "/usr/bin/miranto" << "\"/usr/bin/miranto\"";
        // Two layers of escaping: within quotes, the dollar and the quote get a backslash, and the
        // string rule of desktop files then doubles it. So a$b stands in the file as a\\$b, which
        // takes four backslashes in this literal.
        QTest::newRow("dollar and quote") << "/tmp/a$b\"c" << "\"/tmp/a\\\\$b\\\\\"c\"";
        // A single percent sign would begin a field code in Exec, so it is doubled.
        QTest::newRow("percent") << "/tmp/100%" << "\"/tmp/100%%\"";
    }
    void execQuoting() {
        QFETCH(QString, program);
        QFETCH(QString, exec);
        const QString text = AutostartEntry("/x/com.miranto.kesto.desktop", program).text();
        QVERIFY2(text.contains("\nExec=" + exec + " --hidden\n"), qPrintable(text));
    }

    void anUnwritableFolderFails() {
        // Folders cannot be made under /proc even by root, so the failure does not depend on who
        // runs the test.
        AutostartEntry e("/proc/none/autostart/x.desktop", "/usr/bin/miranto");
        QVERIFY(!e.apply(true));
    }
};

TOVAR_TEST(TrayTest)
TOVAR_TEST(SingleInstanceTest)
TOVAR_TEST(AutostartTest)
#include "tray_test.moc"
