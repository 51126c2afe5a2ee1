/*
 * Loads the splash and error screens on their own, without the shell, and checks their texts,
 * buttons and colours. StartupGate or startupErrorDetail() makes the texts, which the tests set as
 * properties on the screen. ScreenWiring supplies the retry and copy actions: a click starts a
 * retry that stays busy until the test releases it, and copied text lands in a fake clipboard. The
 * wiring is created before the fixture in each test that uses both, so it outlives the screen that
 * points to it.
 */
#include "app_gate.h"
#include "brand/brands.h"
#include "core/clock.h"
#include "support/fake_plugins.h"
#include "support/qml_fixture.h"
#include "support/test_registry.h"
#include "ui/common/clipboard_action.h"
#include "ui/common/screen_action.h"
#include "ui/common/transient_message.h"
#include "ui/boot/startup_texts.h"
#include "ui/theme/theme.h"

using namespace tovar;
using namespace std::chrono_literals;

namespace {

// Sends a real mouse click to the middle of the item through the window, so a disabled button
// ignores it as it would for a user.
void click(QQuickWindow* w, QQuickItem* item) {
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier,
                      item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
}

// Thirty frames numbered from 0, with addresses in hexadecimal: the first is "#0 0x1000 in
// tovar::open()", as 4096 is 0x1000. A cut after twelve lines therefore ends with #11.
QString longTrace() {
    QStringList lines;
    for (int i = 0; i < 30; ++i) lines << QStringLiteral("#%1 0x%2 in tovar::open()").arg(i).arg(4096 + i, 0, 16);
    return lines.join(QLatin1Char('\n'));
}

// What an error screen needs from outside: a retry that the test finishes
// by hand, and copying through a fake clipboard.
struct ScreenWiring {
    // The order of the members matters: message is built from clock, and copy from clipboard and
    // message, so these must come first.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<test::FakeClipboard> clipboard = std::make_shared<test::FakeClipboard>();
    ClockSignal release;
    int retries = 0;
    TransientMessage message{clock};
    ClipboardAction copy{clipboard, &message};
    // The count goes up before the coroutine suspends, so retries tells how many runs were
    // started, finished or not. The lambda holds this, so the object must stay where it is while a
    // retry is waiting.
    ScreenAction retry{[this]() -> QCoro::Task<> {
        ++retries;
        co_await qCoro(&release, &ClockSignal::fired);
    }};
    void wire(QQuickItem* screen) {
        screen->setProperty("retryAction", QVariant::fromValue(&retry));
        screen->setProperty("copyAction", QVariant::fromValue(&copy));
    }
};

}  // namespace

class StartupScreensTest : public test::TestCase {
    Q_OBJECT
private slots:
    // One test installs a theme that lives on its own stack; taking it away after each test keeps
    // the later ones from using it.
    void cleanup() { Theme::install(nullptr); }

    void splashScreenShowsMarkNameAndTagline() {
        test::QmlFixture fx;
        QVERIFY2(fx.load(QUrl(QStringLiteral("qrc:/Tovar/ui/boot/SplashScreen.qml")), QSize(480, 640)),
                 qPrintable(fx.errorText()));
        auto* root = fx.root();
        QVERIFY(test::QmlFixture::findItem(root, QStringLiteral("brandMark")));
        QCOMPARE(test::QmlFixture::findItem(root, QStringLiteral("brandMark"))->width(), 78.0);
        QCOMPARE(test::QmlFixture::findItem(root, QStringLiteral("productName"))->property("text").toString(),
                 QStringLiteral("MIRANTO"));
        QCOMPARE(test::QmlFixture::findItem(root, QStringLiteral("tagline"))->property("text").toString(),
                 QStringLiteral("중국 인터넷, 한 번의 터치로"));
        const QImage img = fx.window()->grabWindow();
        // A pixel near the corner lies outside the mark and the texts, so it shows the plain
        // background.
        QCOMPARE(img.pixelColor(4, 4).rgb(), kestoBrand().backgroundColor.rgb());
        fx.grab(QStringLiteral("boot-splash-screen"));
        QVERIFY(fx.errors().isEmpty());
    }

    void startupErrorRetriesOnceAndShowsBusy() {
        StartupGate gate;
        gate.fail({QStringLiteral("TimeoutException"), QStringLiteral("저장 공간을 25초 안에 열지 못했습니다")},
                  longTrace());
        ScreenWiring w;
        test::QmlFixture fx;
        QVERIFY2(fx.load(QUrl(QStringLiteral("qrc:/Tovar/ui/boot/StartupErrorScreen.qml")), QSize(1120, 760)),
                 qPrintable(fx.errorText()));
        auto* screen = fx.root();
        w.wire(screen);
        screen->setProperty("summary", gate.summary());
        screen->setProperty("detail", gate.detail());

        auto* title = test::QmlFixture::findItem(screen, QStringLiteral("title"));
        QCOMPARE(title->property("text").toString(), QStringLiteral("앱을 시작하지 못했습니다"));
        // The box says what went wrong; the type and the trace are only copied.
        auto* detail = test::QmlFixture::findItem(screen, QStringLiteral("detailText"));
        QCOMPARE(detail->property("text").toString(), QStringLiteral("저장 공간을 25초 안에 열지 못했습니다"));
        auto* retry = test::QmlFixture::findItem(screen, QStringLiteral("retryButton"));
        auto* copy = test::QmlFixture::findItem(screen, QStringLiteral("copyButton"));
        QCOMPARE(retry->property("text").toString(), QStringLiteral("다시 시도"));
        QCOMPARE(retry->width(), copy->width());
        fx.grab(QStringLiteral("boot-startup-error-wide"));

        click(fx.window(), retry);
        // The second click follows at once, with the first retry still waiting. It must have no
        // effect, so the count stays at one.
        click(fx.window(), retry);
        QCOMPARE(w.retries, 1);
        QCOMPARE(retry->property("text").toString(), QStringLiteral("다시 여는 중…"));
        QVERIFY(!retry->isEnabled());
        fx.grab(QStringLiteral("boot-startup-error-busy"));

        emit w.release.fired();
        // The retry goes on after the signal, and the label is waited for in case that takes
        // another turn of the event loop.
        QTRY_COMPARE(retry->property("text").toString(), QStringLiteral("다시 시도"));
        QVERIFY(retry->isEnabled());
        click(fx.window(), retry);
        QCOMPARE(w.retries, 2);
        // Lets the second retry end before the wiring it uses is destroyed.
        emit w.release.fired();
        QVERIFY(fx.errors().isEmpty());
    }

    void startupErrorCopiesTheCutDetail() {
        StartupGate gate;
        gate.fail({QStringLiteral("PreferenceStoreException"), QStringLiteral("store unavailable")}, longTrace());
        ScreenWiring w;
        test::QmlFixture fx;
        QVERIFY2(fx.load(QUrl(QStringLiteral("qrc:/Tovar/ui/boot/StartupErrorScreen.qml")), QSize(420, 760)),
                 qPrintable(fx.errorText()));
        auto* screen = fx.root();
        w.wire(screen);
        screen->setProperty("summary", gate.summary());
        screen->setProperty("detail", gate.detail());
        auto* copy = test::QmlFixture::findItem(screen, QStringLiteral("copyButton"));
        auto* snack = test::QmlFixture::findItem(screen, QStringLiteral("snackBar"));
        QVERIFY(!snack->property("shown").toBool());

        click(fx.window(), copy);
        QCOMPARE(w.clipboard->content, gate.detail());
        // The detail holds twelve frames, #0 to #11. The space after the number keeps the search
        // from matching part of a longer text.
        QVERIFY(!w.clipboard->content.contains(QStringLiteral("#12 ")));
        QVERIFY(w.clipboard->content.contains(QStringLiteral("#11 ")));
        QVERIFY(snack->property("shown").toBool());
        QCOMPARE(test::QmlFixture::findItem(snack, QStringLiteral("snackText"))->property("text").toString(),
                 QStringLiteral("복사했습니다. 문의에 붙여 넣어 주세요."));
        // The fade runs in real time and is waited for; the time the message stays up runs on the
        // manual clock and is skipped below.
        QTRY_COMPARE(snack->opacity(), 1.0);
        fx.grab(QStringLiteral("boot-startup-error-narrow-copied"));
        w.clock->advance(4s);
        QVERIFY(!snack->property("shown").toBool());
        QVERIFY(fx.errors().isEmpty());
    }

    void bootErrorScreenRetriesOnce() {
        ScreenWiring w;
        test::QmlFixture fx;
        QVERIFY2(fx.load(QUrl(QStringLiteral("qrc:/Tovar/ui/boot/BootErrorScreen.qml")), QSize(860, 640)),
                 qPrintable(fx.errorText()));
        auto* screen = fx.root();
        w.wire(screen);
        const QString text = QStringLiteral("ApiException: 서버에 연결하지 못했습니다");
        // This screen takes a single text, which it both shows and copies, where the start-up
        // screen has a summary and a separate detail.
        screen->setProperty("errorText", text);
        QCOMPARE(test::QmlFixture::findItem(screen, QStringLiteral("title"))->property("text").toString(),
                 QStringLiteral("앱을 마저 시작하지 못했습니다"));
        auto* retry = test::QmlFixture::findItem(screen, QStringLiteral("retryButton"));
        click(fx.window(), retry);
        click(fx.window(), retry);
        QCOMPARE(w.retries, 1);
        QCOMPARE(retry->property("text").toString(), QStringLiteral("다시 시작하는 중…"));
        emit w.release.fired();
        QTRY_COMPARE(retry->property("text").toString(), QStringLiteral("다시 시도"));

        click(fx.window(), test::QmlFixture::findItem(screen, QStringLiteral("copyButton")));
        QCOMPARE(w.clipboard->content, text);
        QVERIFY(w.message.shown());
        fx.grab(QStringLiteral("boot-boot-error"));
        QVERIFY(fx.errors().isEmpty());
    }

    void errorScreensKeepBrandColoursUnderLightTheme() {
        auto clock = std::make_shared<ManualClock>();
        Theme theme(clock);
        theme.setMode(QStringLiteral("light"));
        // Runs the colour change to its end before the theme is installed, so the picture is
        // compared under the finished light theme and not halfway through.
        clock->advance(Theme::kAnimation);
        Theme::install(&theme);
        ScreenWiring w;
        test::QmlFixture fx;
        QVERIFY2(fx.load(QUrl(QStringLiteral("qrc:/Tovar/ui/boot/BootErrorScreen.qml")), QSize(640, 480)),
                 qPrintable(fx.errorText()));
        w.wire(fx.root());
        const QImage img = fx.window()->grabWindow();
        // The error screen keeps the brand's own background although the light theme is installed.
        QCOMPARE(img.pixelColor(3, 3).rgb(), kestoBrand().backgroundColor.rgb());
        QVERIFY(fx.errors().isEmpty());
    }

    // However long the detail (a deep build folder makes every frame longer),
    // both buttons stay inside the window and the copy takes all of it. The
    // start-up error shows only its words, never the trace; the boot error's
    // own text scrolls inside its box.
    void longDetailKeepsTheButtonsOnScreen_data() {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("property");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QSize>("size");
        // The start-up rows pass these words as the summary. The boot row passes an empty one,
        // which also tells the test which of its two branches to take.
        const QString words = QStringLiteral("저장 공간을 열지 못했습니다");
        QTest::newRow("start-up error, smallest window") << "StartupErrorScreen" << "detail" << words << QSize(640, 480);
        QTest::newRow("start-up error, default window") << "StartupErrorScreen" << "detail" << words << QSize(1120, 760);
        QTest::newRow("boot error, smallest window") << "BootErrorScreen" << "errorText" << QString() << QSize(640, 480);
    }
    void longDetailKeepsTheButtonsOnScreen() {
        QFETCH(QString, screen);
        QFETCH(QString, property);
        QFETCH(QString, summary);
        QFETCH(QSize, size);
        QStringList frames;
        // A folder name of 150 letters makes each frame far wider than the window. There are
        // twelve frames, exactly the limit, so the detail keeps them all.
        const QString folder = QStringLiteral("/") + QString(150, QLatin1Char('f'));
        for (int i = 0; i < 12; ++i)
            frames << QStringLiteral("#%1 %2/libApp.so(_ZN5tovar4openEv+0x%3) [0x7f00]").arg(i).arg(folder).arg(i);
        const QString detail = startupErrorDetail(QStringLiteral("TimeoutException: 저장 공간을 열지 못했습니다"),
                                                  frames.join(QLatin1Char('\n')));
        ScreenWiring w;
        test::QmlFixture fx;
        QVERIFY2(fx.load(QUrl(QStringLiteral("qrc:/Tovar/ui/boot/%1.qml").arg(screen)), size), qPrintable(fx.errorText()));
        w.wire(fx.root());
        fx.root()->setProperty(qPrintable(property), detail);
        if (!summary.isEmpty()) fx.root()->setProperty("summary", summary);
        const QRectF window(QPointF(0, 0), QSizeF(size));
        for (const char* name : {"retryButton", "copyButton"}) {
            auto* button = test::QmlFixture::findItem(fx.root(), QString::fromLatin1(name));
            const QRectF r = button->mapRectToScene(QRectF(0, 0, button->width(), button->height()));
            // The whole button must lie inside the window, in scene coordinates; one that is
            // partly cut off fails.
            QVERIFY2(window.contains(r), name);
        }
        const QString shown = test::QmlFixture::findItem(fx.root(), QStringLiteral("detailText"))->property("text").toString();
        if (summary.isEmpty()) {
            auto* scroll = test::QmlFixture::findItem(fx.root(), QStringLiteral("detailScroll"));
            // In a low window the text must be taller than its box, or the test would not show
            // that scrolling is what keeps the buttons in place. The boot row, 480 high, meets
            // this condition.
            if (size.height() < 600) QVERIFY(scroll->property("contentHeight").toReal() > scroll->height());
            QCOMPARE(shown, detail);
        } else {
            QCOMPARE(shown, summary);
            QVERIFY2(!shown.contains(QStringLiteral("#0")) && !shown.contains(QStringLiteral("libApp.so")), qPrintable(shown));
        }
        click(fx.window(), test::QmlFixture::findItem(fx.root(), QStringLiteral("copyButton")));
        // The copy holds the full detail in both cases, also where the screen shows just the
        // summary.
        QCOMPARE(w.clipboard->content, detail);
        fx.grab(QStringLiteral("boot-%1-long-detail-%2x%3").arg(screen).arg(size.width()).arg(size.height()));
        QVERIFY(fx.errors().isEmpty());
    }

    void withoutActionsTheButtonsAreOff() {
        test::QmlFixture fx;
        QVERIFY2(fx.load(QUrl(QStringLiteral("qrc:/Tovar/ui/boot/StartupErrorScreen.qml")), QSize(640, 480)),
                 qPrintable(fx.errorText()));
        // wire() is not called here, so the screen has no actions, and a button that could do
        // nothing must not look usable.
        QVERIFY(!test::QmlFixture::findItem(fx.root(), QStringLiteral("retryButton"))->isEnabled());
        QVERIFY(!test::QmlFixture::findItem(fx.root(), QStringLiteral("copyButton"))->isEnabled());
        QVERIFY(fx.errors().isEmpty());
    }
};

TOVAR_TEST(StartupScreensTest)
#include "startup_screens_test.moc"
