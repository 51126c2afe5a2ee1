/*
 * Turns loosely typed JSON values into the text, integers and flags that the models read. A model
 * folds the envelope in with unwrap, picks a value with field or firstPresent, and hands it to one
 * of the typed readers. Both lookups return references, either into the given object or to one
 * shared null, so that object must outlive the result.
 */
#include "data/api/json_utils.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace tovar::json_utils {

namespace {

// Shortest round-trip text of a finite real, in fixed notation from 1e-6 up to
// (not including) 1e21 and exponent notation outside, an integral value keeping ".0".
QString realText(double v) {
    std::string out;
    // The sign is taken off first so the rest handles a magnitude only; signbit also catches
    // negative zero, which gives "-0.0".
    if (std::signbit(v)) {
        out += '-';
        v = -v;
    }
    if (v == 0.0) return QString::fromLatin1((out + "0.0").c_str());

    char buf[64];
    // Without a precision, to_chars writes the fewest digits that read back as the same double, so
    // 0.1 stays "1e-01" with no trailing noise.
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const std::string sci(buf, res.ptr);  // d[.ddd]e±XX
    const auto ePos = sci.find('e');
    std::string digits;
    for (std::size_t i = 0; i < ePos; ++i)
        if (sci[i] != '.') digits += sci[i];
    const int exp10 = std::stoi(sci.substr(ePos + 1));
    const int k = static_cast<int>(digits.size());
    // For 1500 the text is "1.5e+03": digits "15", k = 2, n = 4, so two zeros are added and the
    // result is "1500.0". For 12.5, n = 2 splits "125" into "12.5". For 0.00125, n = -2 puts two
    // zeros after "0." and gives "0.00125".
    const int n = exp10 + 1;  // position of the decimal point after the first n digits

    if (v >= 1e21 || v < 1e-6) {
        out += digits[0];
        if (k > 1) out += '.' + digits.substr(1);
        out += 'e';
        out += exp10 < 0 ? '-' : '+';
        out += std::to_string(std::abs(exp10));
    } else if (k <= n) {
        out += digits + std::string(static_cast<std::size_t>(n - k), '0') + ".0";
    } else if (n > 0) {
        out += digits.substr(0, static_cast<std::size_t>(n)) + '.' + digits.substr(static_cast<std::size_t>(n));
    } else {
        out += "0." + std::string(static_cast<std::size_t>(-n), '0') + digits;
    }
    return QString::fromLatin1(out.c_str());
}

// Optional sign, then decimal digits or 0x/0X and hex digits; within signed 64 bits.
std::optional<qint64> parseIntText(const QString& text) {
    const QString t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-'))) {
        negative = t[i] == QLatin1Char('-');
        ++i;
    }
    int base = 10;
    if (i + 1 < t.size() && t[i] == QLatin1Char('0') && (t[i + 1] == QLatin1Char('x') || t[i + 1] == QLatin1Char('X'))) {
        base = 16;
        i += 2;
    }
    // Catches empty text, a lone sign and a bare "0x", which would otherwise read as zero.
    if (i >= t.size()) return std::nullopt;
    constexpr std::uint64_t kLimitPos = static_cast<std::uint64_t>(std::numeric_limits<qint64>::max());
    // The negative range reaches one further, so 9223372036854775808 is accepted only after a
    // minus sign.
    const std::uint64_t limit = negative ? kLimitPos + 1 : kLimitPos;
    std::uint64_t mag = 0;
    for (; i < t.size(); ++i) {
        const char16_t c = t[i].unicode();
        int d;
        if (c >= u'0' && c <= u'9')
            d = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            d = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            d = c - u'A' + 10;
        else
            return std::nullopt;
        // Tested before multiplying so that mag cannot wrap. In base 10 with the positive limit
        // and digit 8, the quotient is 922337203685477579, so a mag of 922337203685477580 is
        // refused here.
        if (mag > (limit - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) return std::nullopt;
        mag = mag * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    }
    if (negative) {
        // This magnitude has no positive qint64 to negate, so the minimum is returned directly.
        if (mag == kLimitPos + 1) return std::numeric_limits<qint64>::min();
        return -static_cast<qint64>(mag);
    }
    return static_cast<qint64>(mag);
}

// Shared by asInt and asIntOrNull, which differ only in what they make of none. Booleans, arrays,
// objects and null give none; a real is rounded, so 2.5 becomes 3 and -2.5 becomes -3, while the
// text "2.5" is refused by parseIntText.
std::optional<qint64> coerceInt(const Json& v) {
    switch (v.type()) {
    case Json::value_t::number_integer:
        return v.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
        const auto u = v.get<std::uint64_t>();
        // A larger value would turn negative in the cast below.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) return std::nullopt;
        return static_cast<qint64>(u);
    }
    case Json::value_t::number_float: {
        const double r = std::round(v.get<double>());  // halves away from zero
        // 2^63 is exactly representable; anything at or beyond it does not fit.
        if (!std::isfinite(r) || r >= 9223372036854775808.0 || r < -9223372036854775808.0) return std::nullopt;
        return static_cast<qint64>(r);
    }
    case Json::value_t::string:
        return parseIntText(QString::fromUtf8(v.get_ref<const std::string&>()));
    default:
        return std::nullopt;
    }
}

}  // namespace

Json unwrap(const Json& m) {
    if (!m.is_object()) return m;
    const auto it = m.find("data");
    // An empty "data" object has nothing to fold in, and a "data" list stays under its key for the
    // caller to read.
    if (it == m.end() || !it->is_object() || it->empty()) return m;
    // The copy is what gets written, so the iteration over m's own "data" stays valid even if that
    // object holds a key named "data".
    Json out = m;
    for (const auto& [k, val] : it->items()) out[k] = val;
    return out;
}

Json asMap(const Json& v) {
    if (v.is_object()) return v;
    return Json::object();
}

std::vector<Json> asMapList(const Json& v) {
    std::vector<Json> out;
    if (!v.is_array()) return out;
    out.reserve(v.size());
    // An element that is not an object becomes an empty one, so positions and count match the
    // source array.
    for (const auto& e : v) out.push_back(asMap(e));
    return out;
}

std::optional<QString> asString(const Json& v) {
    switch (v.type()) {
    case Json::value_t::string: {
        const QString t = QString::fromUtf8(v.get_ref<const std::string&>()).trimmed();
        if (t.isEmpty()) return std::nullopt;
        return t;
    }
    case Json::value_t::number_integer:
        return QString::number(v.get<std::int64_t>());
    // Read as unsigned so that values above the signed 64-bit maximum keep their digits.
    case Json::value_t::number_unsigned:
        return QString::number(v.get<std::uint64_t>());
    case Json::value_t::number_float: {
        const double d = v.get<double>();
        // A non-finite real has no JSON text (it is written as null).
        if (!std::isfinite(d)) return std::nullopt;
        return realText(d);
    }
    case Json::value_t::boolean:
        return v.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    default:
        return std::nullopt;
    }
}

qint64 asInt(const Json& v) { return coerceInt(v).value_or(0); }

std::optional<qint64> asIntOrNull(const Json& v) { return coerceInt(v); }

bool asBool(const Json& v, bool fallback) {
    switch (v.type()) {
    case Json::value_t::boolean:
        return v.get<bool>();
    case Json::value_t::number_integer:
        return v.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
        return v.get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
        return v.get<double>() != 0.0;
    case Json::value_t::string: {
        // Only these six words count, in either case: the text "2" gives the fallback, although
        // the number 2 is true.
        const QString t = QString::fromUtf8(v.get_ref<const std::string&>()).trimmed().toLower();
        if (t == QLatin1String("true") || t == QLatin1String("1") || t == QLatin1String("yes")) return true;
        if (t == QLatin1String("false") || t == QLatin1String("0") || t == QLatin1String("no")) return false;
        return fallback;
    }
    default:
        return fallback;
    }
}

namespace {
// A single lasting null lets field and firstPresent return a reference even when nothing was
// found.
const Json kNull;
}  // namespace

const Json& field(const Json& m, const char* key) {
    if (!m.is_object()) return kNull;
    const auto it = m.find(key);
    return it == m.end() ? kNull : *it;
}

const Json& firstPresent(const Json& m, std::initializer_list<const char*> keys) {
    for (const char* k : keys) {
        const Json& v = field(m, k);
        // Only null or absence moves on to the next key; a blank text or a value of the wrong type
        // still ends the search.
        if (!v.is_null()) return v;
    }
    return kNull;
}

}  // namespace tovar::json_utils
