/*
 * Checks how Subscription reads an expiry text, counts the days left and writes the date label.
 * The results depend on the local time zone, because a text without a zone means local time while
 * one with a zone names a fixed moment. The tests therefore set TZ through ScopedTimeZone before
 * calling the code. An invalid date, -1 or a fallback label in the tables stands for no usable
 * expiry.
 */
#include "domain/account/subscription.h"
#include "support/test_registry.h"

#include <ctime>

using namespace tovar;

namespace {

// Runs the test in a known local zone, so that UTC and local time differ.
class ScopedTimeZone {
public:
    // Notes the old value before overwriting it. The tzset call makes the C library read the
    // changed variable.
    explicit ScopedTimeZone(const char* zone) : had_(qEnvironmentVariableIsSet("TZ")), old_(qgetenv("TZ")) {
        qputenv("TZ", zone);
        tzset();
    }
    // Puts TZ back when the test function is left, even through the early return of a failed
    // check. The variable belongs to the whole process, so later tests would otherwise run in this
    // zone.
    ~ScopedTimeZone() {
        if (had_)
            qputenv("TZ", old_);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    // Needed beside the old value because an unset TZ and an empty one both read back as empty,
    // yet have to be restored differently.
    bool had_;
    QByteArray old_;
};

// Builds expected moments from numbers, so the tables do not lean on the parser they test.
QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}
QDateTime local(int y, int mo, int d, int h = 0, int mi = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::LocalTime);
}

}  // namespace

class SubscriptionTest : public test::TestCase {
    Q_OBJECT
private slots:
    void parseExpiry_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected");  // invalid: none
        // Local zone is Seoul (UTC+9, no daylight saving) throughout.
        QTest::newRow("utc instant") << "2025-03-01T00:00:00Z" << utc(2025, 3, 1);
        QTest::newRow("lower-case z") << "2025-03-01T00:00:00z" << utc(2025, 3, 1);
        QTest::newRow("date only is local midnight") << "2025-03-01" << local(2025, 3, 1);
        QTest::newRow("padded") << "  2025-03-01 \n" << local(2025, 3, 1);
        QTest::newRow("no dashes") << "20250301" << local(2025, 3, 1);
        QTest::newRow("space separator, local") << "2025-03-01 10:20" << local(2025, 3, 1, 10, 20);
        QTest::newRow("hours only") << "2025-03-01T10Z" << utc(2025, 3, 1, 10);
        QTest::newRow("no colons") << "20250301T102030Z" << utc(2025, 3, 1, 10, 20, 30);
        // The offset is taken off to reach UTC: 10:20:30.5 at +02:00 is 08:20:30.500.
        QTest::newRow("fraction with dot and offset") << "2025-03-01T10:20:30.5+02:00" << utc(2025, 3, 1, 8, 20, 30, 500);
        // Digits past the millisecond are cut, so ,123456 becomes 123 ms.
        QTest::newRow("fraction with comma") << "2025-03-01T10:20:30,123456Z" << utc(2025, 3, 1, 10, 20, 30, 123);
        // A negative offset is added back: 10:20:30 plus 5:30 is 15:50:30 UTC.
        QTest::newRow("offset without colon") << "2025-03-01T10:20:30-0530" << utc(2025, 3, 1, 15, 50, 30);
        QTest::newRow("offset hours only") << "2025-03-01T10:20:30+05" << utc(2025, 3, 1, 5, 20, 30);
        QTest::newRow("offset across midnight") << "2025-03-01T01:00-03:00" << utc(2025, 3, 1, 4);
        // Hour 24 is accepted only as the very end of a day and becomes midnight of the next one.
        // With minutes, as in the 24:30 row below, it is refused.
        QTest::newRow("end of day") << "2025-03-01T24:00:00Z" << utc(2025, 3, 2);
        QTest::newRow("leap day") << "2024-02-29" << local(2024, 2, 29);
        QTest::newRow("signed six-digit year") << "+002025-03-01" << local(2025, 3, 1);
        QTest::newRow("five-digit year") << "12025-03-01" << local(12025, 3, 1);
        QTest::newRow("slashes") << "2025/03/01" << local(2025, 3, 1);
        QTest::newRow("dots") << "2025.03.01" << local(2025, 3, 1);
        QTest::newRow("slashes with time") << "2025/03/01 08:00" << local(2025, 3, 1, 8);
        // Impossible dates are refused, not rolled over into March.
        QTest::newRow("February 30th") << "2025-02-30" << QDateTime();
        QTest::newRow("not a leap year") << "2025-02-29" << QDateTime();
        QTest::newRow("month 13") << "2025-13-01" << QDateTime();
        QTest::newRow("day 0") << "2025-03-00" << QDateTime();
        QTest::newRow("hour 25") << "2025-03-01T25:00" << QDateTime();
        QTest::newRow("minute 60") << "2025-03-01T10:60" << QDateTime();
        QTest::newRow("24 with minutes") << "2025-03-01T24:30" << QDateTime();
        QTest::newRow("offset minute 60") << "2025-03-01T10:00+01:60" << QDateTime();
        QTest::newRow("dangling T") << "2025-03-01T" << QDateTime();
        QTest::newRow("empty fraction") << "2025-03-01T10:20:30.Z" << QDateTime();
        QTest::newRow("one-digit hour") << "2025-03-01T9:00" << QDateTime();
        QTest::newRow("trailing junk") << "2025-03-01T10:20:30Zjunk" << QDateTime();
        QTest::newRow("zone without time") << "2025-03-01Z" << QDateTime();
        // Slashes and dots are accepted as separators, but month and day still need two digits
        // each.
        QTest::newRow("one-digit month and day") << "2025/3/1" << QDateTime();
        QTest::newRow("three-digit year") << "225-03-01" << QDateTime();
        QTest::newRow("seven-digit year") << "2025000-03-01" << QDateTime();
        QTest::newRow("word") << "soon" << QDateTime();
        QTest::newRow("blank") << "   " << QDateTime();
        // Full-width digits count as digits in Unicode, so a parser that asks only for "a digit"
        // would let them in.
        QTest::newRow("non-ASCII digits") << "２０２５-03-01" << QDateTime();
    }
    void parseExpiry() {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        ScopedTimeZone zone("Asia/Seoul");
        const auto got = Subscription::parseExpiry(text);
        // An invalid expected date means the parser has to return nothing. The return below then
        // keeps the checks after it from reading an empty optional.
        QCOMPARE(got.has_value(), expected.isValid());
        if (!got) return;
        // Compares moments in UTC, since the expected value may be in UTC or local time. The
        // result itself is always handed out in local time, as the next check demands.
        QCOMPARE(got->toUTC(), expected.toUTC());
        QCOMPARE(got->timeSpec(), Qt::LocalTime);
    }

    void parseExpiryOfNone() { QVERIFY(!Subscription::parseExpiry(std::nullopt)); }

    void remainingDays_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("expected");  // -1: none
        // now is 2025-03-01T00:00:00Z
        QTest::newRow("47 hours") << "2025-03-02T23:00:00Z" << qint64(1);
        QTest::newRow("48 hours") << "2025-03-03T00:00:00Z" << qint64(2);
        // Only full 24-hour spans count, so one minute short of a day is 0 and 47 hours are 1.
        QTest::newRow("23 h 59 min") << "2025-03-01T23:59:00Z" << qint64(0);
        QTest::newRow("30 days") << "2025-03-31T00:00:00Z" << qint64(30);
        // An expiry in the past stays at 0 and does not go negative, which leaves -1 free to mean
        // no answer in this table.
        QTest::newRow("just passed") << "2025-02-28T23:59:59Z" << qint64(0);
        QTest::newRow("long past") << "2020-01-01" << qint64(0);
        QTest::newRow("local date") << "2025-03-05" << qint64(3);  // Seoul midnight = 03-04T15:00Z: 87 h
        QTest::newRow("unparsable") << "next month" << qint64(-1);
        QTest::newRow("empty") << "" << qint64(-1);
    }
    void remainingDays() {
        QFETCH(QString, text);
        QFETCH(qint64, expected);
        ScopedTimeZone zone("Asia/Seoul");
        const QDateTime now = utc(2025, 3, 1).toLocalTime();
        const auto got = Subscription::remainingDays(text, now);
        // 0 is a real answer, an expiry reached or less than a day away, and must be told apart
        // from a text that could not be read.
        QCOMPARE(got.has_value(), expected >= 0);
        if (got) QCOMPARE(*got, expected);
    }

    void expiryLabel_data() {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // New York is five hours behind UTC on that date, so midnight UTC is still 19:00 on 28
        // February there.
        QTest::newRow("instant, west of UTC") << QByteArray("America/New_York") << "2025-03-01T00:00:00Z"
                                              << "2025-02-28";
        // Seoul is nine hours ahead, so 20:00 UTC is already 05:00 on 1 March.
        QTest::newRow("instant, east of UTC") << QByteArray("Asia/Seoul") << "2025-02-28T20:00:00Z" << "2025-03-01";
        // A bare date is taken as local midnight and keeps its day in a zone west of UTC. Read as
        // UTC it would show 28 February.
        QTest::newRow("slashes") << QByteArray("America/New_York") << "2025/03/01" << "2025-03-01";
        QTest::newRow("dots") << QByteArray("Asia/Seoul") << "2025.12.31" << "2025-12-31";
        QTest::newRow("big year unpadded") << QByteArray("Asia/Seoul") << "12025-01-02" << "12025-01-02";
        // Anything parseExpiry refuses gets the label that says the expiry date is unconfirmed,
        // never the raw text.
        QTest::newRow("one-digit month and day") << QByteArray("Asia/Seoul") << "2025/3/1" << "만료일 미확인";
        QTest::newRow("word") << QByteArray("Asia/Seoul") << "unlimited" << "만료일 미확인";
        QTest::newRow("impossible date") << QByteArray("Asia/Seoul") << "2025-02-30" << "만료일 미확인";
    }
    void expiryLabel() {
        QFETCH(QByteArray, zone);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        ScopedTimeZone tz(zone.constData());
        QCOMPARE(Subscription::expiryLabel(text), expected);
    }

    void expiryLabelOfNone() { QCOMPARE(Subscription::expiryLabel(std::nullopt), QStringLiteral("만료일 미확인")); }
};

TOVAR_TEST(SubscriptionTest)
#include "subscription_test.moc"
