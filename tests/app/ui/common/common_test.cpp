/*
 * Exercises the shared UI building blocks: a one-at-a-time async action, a timed message, a
 * clipboard copy, the icon painter and a QML gallery of controls. Time-based tests hand a
 * ManualClock to the object under test and move it by hand, so four seconds pass at once and
 * limits can be checked to the millisecond. The gallery test installs a Theme, loads the scene
 * through QmlFixture, clicks in it and reads pixels back, and cleanup() uninstalls the theme
 * afterwards.
 */
#include "core/clock.h"
#include "support/fake_plugins.h"
#include "support/qml_fixture.h"
#include "support/test_registry.h"
#include "ui/common/app_icon.h"
#include "ui/common/clipboard_action.h"
#include "ui/common/screen_action.h"
#include "ui/common/transient_message.h"
#include "ui/theme/theme.h"

#include <QDir>
#include <QSignalSpy>

using namespace tovar;
using namespace std::chrono_literals;

namespace {

// Finds the scene next to this source file through __FILE__, so the source tree must be present
// where the test runs.
QUrl galleryUrl() { return QUrl::fromLocalFile(QFileInfo(QStringLiteral(__FILE__)).dir().filePath("Gallery.qml")); }

// Clicks the item's centre, mapped to scene coordinates because the click is sent to the window
// rather than to the item.
void click(QQuickWindow* w, QQuickItem* item) {
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier,
                      item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
}

}  // namespace

class CommonTest : public test::TestCase {
    Q_OBJECT
private slots:
    // Qt Test calls this after every test function, even one that stopped at a failed check. The
    // theme is a local of its test, so the installed pointer must not carry over into the next
    // one.
    void cleanup() { Theme::install(nullptr); }

    void screenActionRunsOnceWhileBusy() {
        ClockSignal release;
        int starts = 0;
        // The lambda captures release and starts by reference, so both are declared before the
        // action and outlive it.
        ScreenAction action([&]() -> QCoro::Task<> {
            ++starts;
            co_await qCoro(&release, &ClockSignal::fired);
        });
        QSignalSpy finished(&action, &ScreenAction::finished);
        action.trigger();
        QVERIFY(action.busy());
        action.trigger();
        action.trigger();
        QCOMPARE(starts, 1);
        emit release.fired();
        // The coroutine may resume through the event loop, which QTRY_VERIFY keeps running until
        // busy clears.
        QTRY_VERIFY(!action.busy());
        // Three triggers give one finish: those made while busy are dropped, not queued.
        QCOMPARE(finished.count(), 1);
        action.trigger();  // free again once the first run ended
        QCOMPARE(starts, 2);
        // Lets the second run end before the locals it refers to are destroyed.
        emit release.fired();
    }

    void screenActionClearsBusyWhenTheOperationThrows() {
        ScreenAction action([]() -> QCoro::Task<> {
            throw std::runtime_error("store unavailable");
            // Never reached, but its presence makes the lambda a coroutine, so the exception
            // travels through the task instead of straight out of the call.
            co_return;
        });
        // Must be set up before the trigger. Qt Test also fails the function if this exact warning
        // never arrives.
        QTest::ignoreMessage(QtWarningMsg, "screen action: store unavailable");
        action.trigger();
        QVERIFY(!action.busy());
    }

    void transientMessageLastsFourSeconds() {
        auto clock = std::make_shared<ManualClock>();
        TransientMessage msg(clock);
        msg.show(QStringLiteral("첫 번째"));
        QVERIFY(msg.shown());
        clock->advance(3999ms);
        QVERIFY(msg.shown());
        clock->advance(1ms);
        QVERIFY(!msg.shown());
        // Expiry has to leave no timer behind in the clock.
        QCOMPARE(clock->pendingTimers(), 0);
    }

    void newerMessageGetsTheFullTime() {
        auto clock = std::make_shared<ManualClock>();
        TransientMessage msg(clock);
        msg.show(QStringLiteral("첫 번째"));
        clock->advance(3s);
        msg.show(QStringLiteral("두 번째"));
        clock->advance(2s);  // the first one's timer must not hide the second
        QVERIFY(msg.shown());
        QCOMPARE(msg.text(), QStringLiteral("두 번째"));
        // The second message started at 3 s, so it ends at 7 s; the first would have ended at 4 s.
        clock->advance(2s);
        QVERIFY(!msg.shown());
    }

    void copyPutsTextOnClipboardAndConfirms() {
        auto clock = std::make_shared<ManualClock>();
        auto clipboard = std::make_shared<test::FakeClipboard>();
        TransientMessage msg(clock);
        ClipboardAction copy(clipboard, &msg);
        copy.copy(QStringLiteral("오류: 자세한 내용"));
        QCOMPARE(clipboard->content, QStringLiteral("오류: 자세한 내용"));
        QVERIFY(msg.shown());
        QCOMPARE(msg.text(), QStringLiteral("복사했습니다. 문의에 붙여 넣어 주세요."));
    }

    void iconsDrawSomething_data() {
        QTest::addColumn<QString>("name");
        for (const char* n : {"power", "bolt", "refresh", "menu", "check", "close", "star", "starOutline", "copy",
                              "key", "globe", "apps", "chevronRight", "chevronDown", "storage", "alert"})
            QTest::newRow(n) << QString::fromLatin1(n);
    }
    void iconsDrawSomething() {
        QFETCH(QString, name);
        // Checked first, so an unknown name is told apart from a known icon that paints too
        // little.
        QVERIFY(AppIcon::knows(name));
        QImage img(48, 48, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        AppIcon::paintIcon(p, QRectF(0, 0, 48, 48), name, Qt::white);
        p.end();
        int painted = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 48; ++x) painted += qAlpha(img.pixel(x, y)) > 128;
        // White on a transparent image makes alpha the measure of coverage: more than 20 of the
        // 2304 pixels must be over half opaque.
        QVERIFY2(painted > 20, qPrintable(name));
    }

    void galleryRendersAndBusyButtonIgnoresTaps() {
        auto clock = std::make_shared<ManualClock>();
        // Declared before the fixture, so the QML scene is torn down while the theme still exists.
        Theme theme(clock);
        Theme::install(&theme);
        test::QmlFixture fx;
        QVERIFY2(fx.load(galleryUrl(), QSize(720, 560)), qPrintable(fx.errorText()));
        auto* root = fx.root();
        auto* circle = test::QmlFixture::findItem(root, QStringLiteral("refreshButton"));
        auto* busyCircle = test::QmlFixture::findItem(root, QStringLiteral("busyButton"));
        QVERIFY(circle && busyCircle);

        click(fx.window(), circle);
        QCOMPARE(root->property("taps").toInt(), 1);
        click(fx.window(), busyCircle);
        QCOMPARE(root->property("taps").toInt(), 1);
        auto* ring = test::QmlFixture::findItem(busyCircle, QStringLiteral("busyRing"));
        QVERIFY(ring && ring->isVisible());

        // Filled buttons take the accent deepened for their white label, with the theme's height and radius.
        auto* filled = test::QmlFixture::findItem(root, QStringLiteral("filled"));
        QVERIFY(filled);
        QCOMPARE(filled->height(), 52.0);
        const QImage img = fx.window()->grabWindow();
        // Eight pixels in from the left edge at half height, where rounded corners do not cut into
        // the fill.
        const QPointF mid = filled->mapToScene(QPointF(8, filled->height() / 2));
        QCOMPARE(img.pixelColor(mid.toPoint()).rgb(), theme.accentStrong().rgb());
        fx.grab(QStringLiteral("common-gallery-dark"));

        theme.setMode(QStringLiteral("light"));
        // Moves the theme's clock past the colour change, so the grab shows the light mode itself
        // and not a step on the way.
        clock->advance(Theme::kAnimation);
        fx.grab(QStringLiteral("common-gallery-light"));
        QVERIFY(fx.errors().isEmpty());
    }
};

TOVAR_TEST(CommonTest)
#include "common_test.moc"
