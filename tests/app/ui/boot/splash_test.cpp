/*
 * Checks that the Noto Sans CJK KR font can draw the brand's Korean tagline, and says what to
 * install when it cannot.
 */
#include "brand/brands.h"
#include "support/qml_fixture.h"
#include "support/test_registry.h"

using namespace tovar;

class SplashTest : public test::TestCase {
    Q_OBJECT
private slots:
    void koreanTextHasGlyphs() {
        QFont font(QStringLiteral("Noto Sans CJK KR"));
        QVERIFY2(test::rendersWithoutTofu(kestoBrand().tagline, font),
                 "Korean text renders as boxes: install fonts-noto-cjk");
    }
};

TOVAR_TEST(SplashTest)
#include "splash_test.moc"
