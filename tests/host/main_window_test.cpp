/*
 * Checks how the window's size is derived from a screen's available area and that resizeToScreen()
 * applies it. contentSizeFor() is tested on plain rectangles, so the sizes do not depend on the
 * machine's screen; the second test compares a real window with that function's result for the
 * screen it is on.
 */
#include "host/main_window.h"
#include "support/test_registry.h"

#include <QGuiApplication>
#include <QScreen>

using namespace tovar;

class MainWindowTest : public test::TestCase {
    Q_OBJECT
private slots:
    void contentSizeForTheScreen_data() {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<bool>("hasScreen");
        QTest::addColumn<QSize>("size");
        QTest::newRow("1000 x 700") << QRect(0, 0, 1000, 700) << true << QSize(960, 660);
        QTest::newRow("large screen") << QRect(0, 25, 2560, 1415) << true << QSize(1120, 760);
        // Each side loses 40 and is then capped at 1120 x 760: 1161 x 801 gives 1121 x 761, one
        // too many each way.
        QTest::newRow("just above the cap") << QRect(0, 0, 1161, 801) << true << QSize(1120, 760);
        QTest::newRow("wide but short") << QRect(0, 0, 1920, 600) << true << QSize(1120, 560);
        QTest::newRow("no screen") << QRect() << false << QSize(1120, 760);
    }
    void contentSizeForTheScreen() {
        QFETCH(QRect, available);
        QFETCH(bool, hasScreen);
        QFETCH(QSize, size);
        QCOMPARE(MainWindow::contentSizeFor(hasScreen ? std::optional<QRect>(available) : std::nullopt), size);
    }

    void resizeCentresOnTheScreenAndKeepsTheMinimum() {
        MainWindow w;
        w.resizeToScreen();
        QScreen* screen = w.screen() ? w.screen() : QGuiApplication::primaryScreen();
        QVERIFY(screen);
        const QRect area = screen->availableGeometry();
        const QSize expected = MainWindow::contentSizeFor(area);
        QCOMPARE(w.minimumSize(), QSize(640, 480));
        QCOMPARE(w.size(), expected.expandedTo(QSize(640, 480)));
        // QRect::center() rounds down: 1000 x 700 at the origin has its centre at 499,349, so a
        // 960 x 660 window starts at 19,19.
        QCOMPARE(w.position(), area.center() - QPoint(expected.width() / 2, expected.height() / 2));
    }
};

TOVAR_TEST(MainWindowTest)
#include "main_window_test.moc"
