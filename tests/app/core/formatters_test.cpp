#include "core/formatters.h"
#include "support/test_registry.h"

#include <limits>

using namespace tovar;
using namespace std::chrono_literals;

class FormattersTest : public test::TestCase {
    Q_OBJECT
private slots:
    void bytes_data() {
        QTest::addColumn<qint64>("n");
        QTest::addColumn<QString>("expected");
        constexpr qint64 K = 1024;
        QTest::newRow("negative") << qint64(-5) << "-5 B";
        QTest::newRow("zero") << qint64(0) << "0 B";
        QTest::newRow("512") << qint64(512) << "512 B";
        QTest::newRow("1023") << qint64(1023) << "1023 B";
        QTest::newRow("1024") << K << "1.0 KB";
        QTest::newRow("1536") << qint64(1536) << "1.5 KB";
        // 1126 / 1024 is 1.0996, which rounds to 1.1; cutting off the digits would give 1.0.
        QTest::newRow("rounds one decimal") << qint64(1126) << "1.1 KB";
        QTest::newRow("99.5 KB") << qint64(99 * K + 512) << "99.5 KB";
        QTest::newRow("100 KB drops the decimal") << 100 * K << "100 KB";
        // The unit is chosen before rounding: 1048575 bytes are 1023.999 KB, still below a
        // megabyte, so the text is 1024 KB and not 1.0 MB.
        QTest::newRow("just under a MB") << K * K - 1 << "1024 KB";
        QTest::newRow("1 MB") << K * K << "1.0 MB";
        // Multiplying by 5 before halving keeps the half that integer division of 5 / 2 would
        // lose.
        QTest::newRow("2.5 GB") << K * K * K * 5 / 2 << "2.5 GB";
        QTest::newRow("1 TB") << K * K * K * K << "1.0 TB";
        QTest::newRow("1024 TB stays in TB") << K * K * K * K * K << "1024 TB";
        // 2^63 - 1 over 2^40 is just under 2^23, and rounds up to 8388608.
        QTest::newRow("int64 max") << std::numeric_limits<qint64>::max() << "8388608 TB";
    }
    void bytes() {
        QFETCH(qint64, n);
        QFETCH(QString, expected);
        QCOMPARE(Fmt::bytes(n), expected);
    }

    void duration_data() {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zero") << qint64(0) << "00:00";
        QTest::newRow("59 s") << qint64(59'000) << "00:59";
        // Rounding to the nearest second would give 01:00 here.
        QTest::newRow("truncates fractions") << qint64(59'999) << "00:59";
        QTest::newRow("4:07") << qint64(247'000) << "04:07";
        QTest::newRow("59:59") << qint64(3'599'000) << "59:59";
        QTest::newRow("one hour") << qint64(3'600'000) << "1:00:00";
        QTest::newRow("1:02:03") << qint64(3'723'000) << "1:02:03";
        QTest::newRow("hours unbounded") << qint64(27LL * 3'600'000) << "27:00:00";
        QTest::newRow("many hours") << qint64(1234LL * 3'600'000 + 5'000) << "1234:00:05";
        QTest::newRow("negative") << qint64(-5'000) << "00:00";
    }
    void duration() {
        QFETCH(qint64, ms);
        QFETCH(QString, expected);
        QCOMPARE(Fmt::duration(std::chrono::milliseconds(ms)), expected);
    }

    void since_data() {
        QTest::addColumn<qint64>("agoMs");
        QTest::addColumn<QString>("expected");
        QTest::newRow("now") << qint64(0) << "방금";
        QTest::newRow("59 s") << qint64(59'000) << "방금";
        QTest::newRow("59.9 s") << qint64(59'900) << "방금";
        // A negative age puts the moment two hours after now; it reads the same as an age under a
        // minute.
        QTest::newRow("future") << qint64(-7'200'000) << "방금";
        QTest::newRow("60 s") << qint64(60'000) << "1분 전";
        QTest::newRow("5 min 59 s") << qint64(359'000) << "5분 전";
        QTest::newRow("59 min") << qint64(3'599'000) << "59분 전";
        QTest::newRow("1 h") << qint64(3'600'000) << "1시간 전";
        QTest::newRow("23 h 59 min") << qint64((23 * 60 + 59) * 60'000LL) << "23시간 전";
        QTest::newRow("24 h") << qint64(24 * 3'600'000LL) << "1일 전";
        // 49 hours hold two whole days, and the odd hour is dropped.
        QTest::newRow("2 days") << qint64(49 * 3'600'000LL) << "2일 전";
        QTest::newRow("a year") << qint64(365 * 24 * 3'600'000LL) << "365일 전";
    }
    void since() {
        QFETCH(qint64, agoMs);
        QFETCH(QString, expected);
        const QDateTime now(QDate(2025, 3, 1), QTime(12, 0));
        QCOMPARE(Fmt::since(now.addMSecs(-agoMs), now), expected);
    }

    // The particle follows the last sound as Korean reads the word.
    void objectParticle_data() {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("expected");
        QTest::newRow("Hangul, open") << "서비스" << "서비스를";
        QTest::newRow("Hangul, closed") << "연결" << "연결을";
        QTest::newRow("letters read one by one") << "VPN" << "VPN을";
        QTest::newRow("capitals ending in a vowel sound") << "MIRANTO" << "MIRANTO를";
        QTest::newRow("a word") << "Miranto" << "Miranto를";
        QTest::newRow("x reads 엑스") << "sing-box" << "sing-box를";
        QTest::newRow("p reads 앱") << "app" << "app을";
        QTest::newRow("digit 1") << "v1" << "v1을";
        QTest::newRow("digit 2") << "v2" << "v2를";
        QTest::newRow("empty") << "" << "를";
    }
    void objectParticle() {
        QFETCH(QString, word);
        QFETCH(QString, expected);
        QCOMPARE(Fmt::withObjectParticle(word), expected);
    }
};

TOVAR_TEST(FormattersTest)
#include "formatters_test.moc"
