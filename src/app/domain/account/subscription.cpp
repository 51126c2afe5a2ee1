/*
 * Reads an expiry text into a local date-time and derives the days left and a date label from it.
 * Both results go through parseExpiry, which tries the trimmed text as it stands and then once
 * more with dots and slashes turned into dashes. The parser is a cursor that moves forward over
 * the text and steps back only where an optional part turns out to be absent. Unreadable input
 * travels as an empty optional, not as an exception.
 */
#include "domain/account/subscription.h"

#include <QDate>
#include <QTime>

namespace tovar::Subscription {

namespace {

constexpr qint64 kMsPerHour = 3600LL * 1000;

// Cursor over the text with the small grammar of ISO 8601 that the service uses.
class IsoParser {
public:
    explicit IsoParser(const QString& s) : s_(s) {}

    // For "20250301" six digits read year 202503 and month 01 and then find no day; five read
    // 20250 and month 30 and fail the same way; four give 2025, 03, 01.
    std::optional<QDateTime> parse() {
        // The year takes 4 to 6 digits and the dashes are optional, so
        // "20250301" is only readable with a 4-digit year: try the longest first.
        for (int yearDigits = 6; yearDigits >= 4; --yearDigits) {
            // A failed attempt leaves the cursor somewhere inside the text, so each year length
            // starts over.
            pos_ = 0;
            if (auto r = parseWithYear(yearDigits)) return r;
        }
        return std::nullopt;
    }

private:
    std::optional<QDateTime> parseWithYear(int yearDigits) {
        int sign = 1;
        if (peek(u'+') || peek(u'-')) sign = s_[pos_++] == QLatin1Char('-') ? -1 : 1;
        const auto year = digits(yearDigits);
        if (!year) return std::nullopt;
        accept(u'-');
        const auto month = digits(2);
        if (!month) return std::nullopt;
        accept(u'-');
        const auto day = digits(2);
        if (!day) return std::nullopt;

        // Qt's calendar has no year 0: astronomical year 0 is 1 BC.
        const int astro = sign * *year;
        // Shifts the astronomical year to Qt's numbering: 0 becomes -1 and -1 becomes -2, while
        // positive years stay. expiryLabel undoes this shift.
        const QDate date(astro <= 0 ? astro - 1 : astro, *month, *day);
        if (!date.isValid()) return std::nullopt;
        if (atEnd()) return QDateTime(date, QTime(0, 0), Qt::LocalTime);

        if (!(accept(u'T') || accept(u' '))) return std::nullopt;
        const auto hour = digits(2);
        if (!hour) return std::nullopt;
        int minute = 0, second = 0, ms = 0;
        // Minutes and seconds are optional. When no digits follow, the cursor returns to this
        // point, so a colon with nothing after it stays unread and fails the end check.
        const qsizetype afterHour = pos_;
        accept(u':');
        if (const auto mi = digits(2)) {
            minute = *mi;
            const qsizetype afterMinute = pos_;
            accept(u':');
            if (const auto se = digits(2)) {
                second = *se;
                if (accept(u'.') || accept(u',')) {
                    const qsizetype start = pos_;
                    while (!atEnd() && isDigit(s_[pos_])) ++pos_;
                    if (pos_ == start) return std::nullopt;
                    // Pads or cuts the fraction to three digits: "5" becomes "500" and gives 500
                    // ms, "1234" is cut to 123 ms.
                    const QString frac = (s_.mid(start, pos_ - start) + QStringLiteral("00")).left(3);
                    ms = frac.toInt();
                }
            } else {
                pos_ = afterMinute;
            }
        } else {
            pos_ = afterHour;
        }

        // Stays empty when the text names no zone, which is different from an offset of 0: empty
        // means local time, 0 means UTC.
        std::optional<int> offsetSecs;
        accept(u' ');
        if (accept(u'Z') || accept(u'z')) {
            offsetSecs = 0;
        } else if (peek(u'+') || peek(u'-')) {
            const int osign = s_[pos_++] == QLatin1Char('-') ? -1 : 1;
            const auto oh = digits(2);
            if (!oh || *oh > 23) return std::nullopt;
            int om = 0;
            const qsizetype afterOh = pos_;
            accept(u':');
            if (const auto m = digits(2)) {
                if (*m > 59) return std::nullopt;
                om = *m;
            } else {
                pos_ = afterOh;
            }
            offsetSecs = osign * (*oh * 3600 + om * 60);
        }
        if (!atEnd()) return std::nullopt;

        QDate d = date;
        int h = *hour;
        // 24:00 closes the day; it is the next day's midnight.
        if (h == 24 && minute == 0 && second == 0 && ms == 0) {
            h = 0;
            d = d.addDays(1);
        }
        const QTime time(h, minute, second, ms);
        if (!time.isValid()) return std::nullopt;
        if (!offsetSecs) return QDateTime(d, time, Qt::LocalTime);
        // The offset is subtracted to reach UTC: 00:00 at +09:00 is 15:00 UTC of the day before.
        // The conversion to local time can change the date again.
        return QDateTime(d, time, Qt::UTC).addSecs(-*offsetSecs).toLocalTime();
    }

    static bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }
    bool atEnd() const { return pos_ >= s_.size(); }
    bool peek(char16_t c) const { return !atEnd() && s_[pos_] == QChar(c); }
    bool accept(char16_t c) {
        if (!peek(c)) return false;
        ++pos_;
        return true;
    }
    // Takes exactly n digits or none: on failure the cursor does not move, which the optional
    // parts rely on.
    std::optional<int> digits(int n) {
        if (pos_ + n > s_.size()) return std::nullopt;
        int v = 0;
        for (int i = 0; i < n; ++i) {
            const QChar c = s_[pos_ + i];
            if (!isDigit(c)) return std::nullopt;
            v = v * 10 + (c.unicode() - u'0');
        }
        pos_ += n;
        return v;
    }

    // A reference, so the text must outlive the parser; parseExpiry uses each parser within a
    // single expression.
    const QString& s_;
    qsizetype pos_ = 0;
};

}  // namespace

std::optional<QDateTime> parseExpiry(const std::optional<QString>& t) {
    if (!t) return std::nullopt;
    const QString text = t->trimmed();
    if (text.isEmpty()) return std::nullopt;
    if (auto r = IsoParser(text).parse()) return r;
    QString alt = text;
    alt.replace(QLatin1Char('.'), QLatin1Char('-')).replace(QLatin1Char('/'), QLatin1Char('-'));
    // Kept as parsed: a text without zone already is local time.
    return IsoParser(alt).parse();
}

std::optional<qint64> remainingDays(const std::optional<QString>& t, const QDateTime& now) {
    const auto expiry = parseExpiry(t);
    if (!expiry) return std::nullopt;
    // Division drops the fraction twice, first to whole hours and then to whole days: 47 h 59 min
    // gives 47 hours and then 1 day. Anything under 24 hours gives 0, the same as an expiry
    // already past.
    const qint64 hours = now.msecsTo(*expiry) / kMsPerHour;
    if (hours <= 0) return 0;
    return hours / 24;
}

QString expiryLabel(const std::optional<QString>& t) {
    const auto expiry = parseExpiry(t);
    if (!expiry) return QStringLiteral("만료일 미확인");
    const QDate d = expiry->date();
    const int year = d.year() < 0 ? d.year() + 1 : d.year();
    return QStringLiteral("%1-%2-%3")
        .arg(year)
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'));
}

}  // namespace tovar::Subscription
