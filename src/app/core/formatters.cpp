#include "core/formatters.h"

namespace tovar {

// Divides by 1024 up to TB and drops the decimal from 100 on: 1536 gives "1.5 KB", 153600 gives
// "150 KB".
QString Fmt::bytes(qint64 n) {
    if (n < 1024) return QStringLiteral("%1 B").arg(n);
    static const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
    double v = static_cast<double>(n) / 1024.0;
    int unit = 0;
    while (v >= 1024.0 && unit < 3) {
        v /= 1024.0;
        ++unit;
    }
    const QString number = QString::number(v, 'f', v >= 100.0 ? 0 : 1);
    return number + QLatin1Char(' ') + QLatin1String(kUnits[unit]);
}

// Whole seconds, cut not rounded; negative counts as zero. 65 s gives "01:05", 3725 s gives
// "1:02:05".
QString Fmt::duration(std::chrono::milliseconds d) {
    const qint64 total = std::max<qint64>(0, std::chrono::duration_cast<std::chrono::seconds>(d).count());
    const qint64 h = total / 3600;
    const qint64 m = (total % 3600) / 60;
    const qint64 s = total % 60;
    const QString mmss = QStringLiteral("%1:%2").arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
    if (h == 0) return mmss;
    return QStringLiteral("%1:").arg(h) + mmss;
}

QString Fmt::since(const QDateTime& t, const QDateTime& now) {
    const qint64 secs = t.msecsTo(now) / 1000;  // truncates toward zero
    // Also catches a t later than now, whose difference is negative.
    if (secs < 60) return QStringLiteral("방금");
    const qint64 mins = secs / 60;
    if (mins < 60) return QStringLiteral("%1분 전").arg(mins);
    const qint64 hours = mins / 60;
    if (hours < 24) return QStringLiteral("%1시간 전").arg(hours);
    return QStringLiteral("%1일 전").arg(hours / 24);
}

namespace {

// Whether the word, read aloud in Korean, ends in a consonant (a final consonant takes 을).
bool endsInConsonant(const QString& word) {
    const QString w = word.trimmed();
    if (w.isEmpty()) return false;
    const QChar last = w.back();
    const char16_t u = last.unicode();
    if (u >= 0xAC00 && u <= 0xD7A3) return (u - 0xAC00) % 28 != 0;
    if (last.isDigit()) return QStringLiteral("013678").contains(last);  // 영 일 삼 육 칠 팔
    if (last.isUpper()) return QStringLiteral("LMNR").contains(last);     // letters read one by one: 엘 엠 엔 알
    // A word read as a word: vowels and the sounds Korean spells with a vowel after them.
    return QStringLiteral("lmnkgtpb").contains(last.toLower());
}

}  // namespace

QString Fmt::withObjectParticle(const QString& word) {
    return word + (endsInConsonant(word) ? QStringLiteral("을") : QStringLiteral("를"));
}

}  // namespace tovar
