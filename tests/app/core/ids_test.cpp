/*
 * Draws 400 UUIDs and checks their form, that none repeats, and that the random digits really
 * spread.
 */
#include "core/ids.h"
#include "support/test_registry.h"

#include <QRegularExpression>
#include <QSet>

using namespace tovar;

class IdsTest : public test::TestCase {
    Q_OBJECT
private slots:
    void uuidHasVersionAndVariant() {
        static const QRegularExpression kForm(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
        QSet<QString> seen;
        // Every free hex position must vary across draws; a byte left unfilled
        // or copied from another would stay constant.
        QList<QSet<QChar>> perPosition(36);
        QSet<QChar> variants;
        for (int i = 0; i < 400; ++i) {
            const QString id = newUuidV4();
            QCOMPARE(id.size(), 36);
            QVERIFY2(kForm.match(id).hasMatch(), qPrintable(id));
            QCOMPARE(id.at(14), QLatin1Char('4'));
            variants.insert(id.at(19));
            seen.insert(id);
            for (int p = 0; p < 36; ++p) perPosition[p].insert(id.at(p));
        }
        QCOMPARE(seen.size(), 400);
        // Two bits of this digit are fixed and two are random, so 8, 9, a and b should all turn up
        // in 400 draws.
        QCOMPARE(variants.size(), 4);
        for (int p = 0; p < 36; ++p) {
            // Skips the four hyphens, the constant version digit at 14, and the digit at 19, whose
            // four possible values could never reach the 12 asked for below.
            if (p == 8 || p == 13 || p == 14 || p == 18 || p == 19 || p == 23) continue;
            QVERIFY2(perPosition[p].size() >= 12, qPrintable(QStringLiteral("position %1 barely varies").arg(p)));
        }
    }
};

TOVAR_TEST(IdsTest)
#include "ids_test.moc"
