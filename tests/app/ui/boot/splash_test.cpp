/*
 * Loads the splash window without a controller, checks its texts, progress ring and background,
 * and makes sure that the Korean tagline has glyphs to be drawn with.
 */
#include "brand/brands.h"
#include "support/qml_fixture.h"
#include "support/test_registry.h"

#include <QFileInfo>

using namespace tovar;

class SplashTest : public test::TestCase {
    Q_OBJECT
private slots:
    void rendersOffscreenWithoutQmlErrors() {
        test::QmlFixture fx;
        QVERIFY2(fx.load(QUrl(QStringLiteral("qrc:/Tovar/ui/boot/SplashWindow.qml"))), qPrintable(fx.errorText()));
        QCOMPARE(fx.window()->title(), QStringLiteral("MIRANTO"));
        auto* name = test::QmlFixture::findItem(fx.window()->contentItem(), QStringLiteral("productName"));
        QVERIFY(name);
        QCOMPARE(name->property("text").toString(), QStringLiteral("MIRANTO"));
        QVERIFY(test::QmlFixture::findItem(fx.window()->contentItem(), QStringLiteral("progressRing")));
        const QString png = fx.grab(QStringLiteral("startup-splash"));
        QVERIFY(!png.isEmpty());
        QVERIFY(QFileInfo(png).size() > 0);
        // The saved picture is read back, so the colour check also proves that the file holds a
        // real rendering. The pixel near the corner lies clear of the centred content.
        const QImage img(png);
        // The background is the brand's dark colour.
        QCOMPARE(img.pixelColor(5, 5).rgb(), kestoBrand().backgroundColor.rgb());
        QVERIFY(fx.errors().isEmpty());
    }

    void koreanTextHasGlyphs() {
        // Qt substitutes another font when this family is absent, so the glyphs are checked and
        // not the name.
        QFont font(QStringLiteral("Noto Sans CJK KR"));
        QVERIFY2(test::rendersWithoutTofu(kestoBrand().tagline, font),
                 "Korean text renders as boxes: install fonts-noto-cjk");
    }
};

TOVAR_TEST(SplashTest)
#include "splash_test.moc"
