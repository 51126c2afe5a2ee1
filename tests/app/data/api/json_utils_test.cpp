/*
 * Checks how loosely typed JSON values become text, integers and booleans, and how envelopes,
 * maps, lists and fields are read when the input has the wrong shape. The coercion tests are table
 * driven: a slot ending in _data fills the rows, and the slot with the same base name then runs
 * once per row. A result that may be missing travels as a bool column plus a value column. The
 * later tests state their cases inline, and no test depends on another having run.
 */
#include "data/api/json_utils.h"
#include "support/test_registry.h"

#include <cmath>
#include <limits>

using namespace tovar;
using namespace tovar::json_utils;


namespace {
// Parses a literal and asserts that it was valid JSON. Q_ASSERT expands to nothing when Qt is
// built without debug checks, so there a mistyped literal reaches the test as a discarded value
// instead of stopping here.
Json j(const char* text) {
    Json v = parseJson(std::string(text));
    Q_ASSERT(!v.is_discarded());
    return v;
}
}  // namespace

class JsonUtilsTest : public test::TestCase {
    Q_OBJECT
private slots:
    void asStringCoerces_data() {
        QTest::addColumn<Json>("input");
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("expected");
        // Splits the optional into two columns. A missing result is stored as false plus an empty
        // string, and the test then ignores the string.
        auto row = [](const char* name, Json in, std::optional<QString> out) {
            QTest::newRow(name) << in << out.has_value() << out.value_or(QString());
        };
        row("padded text", Json("  hi  "), QStringLiteral("hi"));
        row("tabs and newlines", Json("\t\n x y \r"), QStringLiteral("x y"));
        row("blank text", Json("   "), std::nullopt);
        row("empty text", Json(""), std::nullopt);
        row("integer", j("7"), QStringLiteral("7"));
        row("negative integer", j("-12"), QStringLiteral("-12"));
        // This is 2^64 - 1, which fits only an unsigned 64-bit integer. Going through qint64 would
        // print -1 instead.
        row("unsigned beyond int64", j("18446744073709551615"), QStringLiteral("18446744073709551615"));
        // A real keeps its fraction mark even when it is a whole number, so 7.0 and the integer 7
        // give different text.
        row("integral real", j("7.0"), QStringLiteral("7.0"));
        row("real", j("2.5"), QStringLiteral("2.5"));
        row("negative real", j("-2.5"), QStringLiteral("-2.5"));
        row("negative zero", j("-0.0"), QStringLiteral("-0.0"));
        row("zero real", j("0.0"), QStringLiteral("0.0"));
        row("shortest round trip", j("0.1"), QStringLiteral("0.1"));
        row("one third", Json(1.0 / 3.0), QStringLiteral("0.3333333333333333"));
        // Fixed notation holds for magnitudes below 1e21: 1e20 is written as 21 digits plus ".0",
        // while 1e21 becomes "1e+21". The next rows pin both sides of that switch.
        row("1e15 stays fixed", j("1e15"), QStringLiteral("1000000000000000.0"));
        row("just below 1e21", j("1e20"), QStringLiteral("100000000000000000000.0"));
        row("long mantissa below 1e21", j("1.2345678901234568e20"), QStringLiteral("123456789012345680000.0"));
        row("1e21 switches to exponent", j("1e21"), QStringLiteral("1e+21"));
        row("mantissa with exponent", j("1.5e22"), QStringLiteral("1.5e+22"));
        // The small end switches between 1e-6 and 1e-7: 1.5e-6 is still written out as 0.0000015,
        // but 1e-7 takes an exponent without zero padding.
        row("1e-6 stays fixed", j("0.000001"), QStringLiteral("0.000001"));
        row("1.5e-6 stays fixed", j("1.5e-6"), QStringLiteral("0.0000015"));
        row("1e-7 switches to exponent", j("1e-7"), QStringLiteral("1e-7"));
        row("negative small", j("-1.25e-7"), QStringLiteral("-1.25e-7"));
        row("largest double", j("1.7976931348623157e308"), QStringLiteral("1.7976931348623157e+308"));
        row("smallest subnormal", j("5e-324"), QStringLiteral("5e-324"));
        // JSON has no spelling for NaN or infinity, so these inputs are built directly rather than
        // parsed, and they count as having no text.
        row("NaN", Json(std::nan("")), std::nullopt);
        row("infinity", Json(std::numeric_limits<double>::infinity()), std::nullopt);
        row("true", j("true"), QStringLiteral("true"));
        row("false", j("false"), QStringLiteral("false"));
        row("null", j("null"), std::nullopt);
        row("array", j("[1]"), std::nullopt);
        row("object", j("{\"a\":1}"), std::nullopt);
    }
    void asStringCoerces() {
        QFETCH(Json, input);
        QFETCH(bool, present);
        QFETCH(QString, expected);
        const auto got = asString(input);
        QCOMPARE(got.has_value(), present);
        // The value is read only when one is expected, because dereferencing an empty optional is
        // undefined.
        if (present) QCOMPARE(*got, expected);
    }

    void asStringSurvivesInvalidUtf8() {
        // The literal is split because a hex escape takes as many hex digits as follow: without
        // the break, "\xfeab" would be read as one escape. The last byte starts a two-byte UTF-8
        // sequence that never ends. The valid middle must survive and the broken bytes must become
        // U+FFFD.
        const auto got = asString(Json(std::string("\xff\xfe" "ab\xc3")));
        QVERIFY(got);
        QVERIFY(got->contains(QStringLiteral("ab")));
        QVERIFY(got->contains(QChar(0xFFFD)));
    }

    void asIntCoerces_data() {
        QTest::addColumn<Json>("input");
        QTest::addColumn<bool>("usable");
        QTest::addColumn<qint64>("expected");
        constexpr qint64 kMax = std::numeric_limits<qint64>::max();
        constexpr qint64 kMin = std::numeric_limits<qint64>::min();
        // A missing result is stored as 0, which is also what asInt is expected to return for
        // unusable input.
        auto row = [](const char* name, Json in, std::optional<qint64> out) {
            QTest::newRow(name) << in << out.has_value() << out.value_or(0);
        };
        row("integer", j("42"), 42);
        row("negative integer", j("-42"), -42);
        row("int64 max", j("9223372036854775807"), kMax);
        row("int64 min", j("-9223372036854775808"), kMin);
        // Out of range means no value. The number is neither clamped to kMax nor wrapped to -1.
        row("unsigned beyond int64", j("18446744073709551615"), std::nullopt);
        row("padded text", Json(" 42 "), 42);
        row("signed text", Json("+7"), 7);
        row("negative text", Json("-7"), -7);
        row("hex text", Json("0x1f"), 31);
        row("upper hex text", Json("0X1F"), 31);
        row("negative hex text", Json("-0x1f"), -31);
        row("text int64 max", Json("9223372036854775807"), kMax);
        row("text int64 min", Json("-9223372036854775808"), kMin);
        row("text beyond int64", Json("9223372036854775808"), std::nullopt);
        row("text far beyond int64", Json("123456789012345678901234567890"), std::nullopt);
        row("hex int64 max", Json("0x7fffffffffffffff"), kMax);
        row("hex beyond int64", Json("0x8000000000000000"), std::nullopt);
        // The magnitude here is 2^63, one more than kMax. The range check must take the sign into
        // account, since parsing the digits as a positive qint64 and negating afterwards would
        // reject this legal minimum.
        row("negative hex int64 min", Json("-0x8000000000000000"), kMin);
        row("decimal text", Json("4.2"), std::nullopt);
        row("exponent text", Json("1e3"), std::nullopt);
        row("trailing garbage", Json("12abc"), std::nullopt);
        row("bare hex prefix", Json("0x"), std::nullopt);
        row("bad hex digit", Json("0x1g"), std::nullopt);
        row("sign only", Json("+"), std::nullopt);
        row("double sign", Json("--1"), std::nullopt);
        row("inner blank", Json("1 2"), std::nullopt);
        row("non-ASCII digits", Json("\xd9\xa1\xd9\xa2"), std::nullopt);
        row("blank text", Json("  "), std::nullopt);
        row("real half up", j("4.5"), 5);
        // Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3. Rounding to even would
        // give 2 and -2 and fail these rows.
        row("real half away from zero", j("2.5"), 3);
        row("negative real half", j("-2.5"), -3);
        row("real below half", j("2.4"), 2);
        row("negative real below half", j("-2.4"), -2);
        row("integral real", j("3.0"), 3);
        // The double 2^63 is exact and one past kMax, yet kMax itself rounds to 2^63 when
        // converted to double, so a plain "not greater than kMax" comparison would let it through.
        // The mirror value -2^63 is exactly kMin and is accepted.
        row("real 2^63", j("9223372036854775808.0"), std::nullopt);
        row("real -2^63", j("-9223372036854775808.0"), kMin);
        row("huge real", j("1e300"), std::nullopt);
        row("NaN", Json(std::nan("")), std::nullopt);
        row("infinity", Json(-std::numeric_limits<double>::infinity()), std::nullopt);
        row("true", j("true"), std::nullopt);
        row("null", j("null"), std::nullopt);
        row("array", j("[1]"), std::nullopt);
        row("object", j("{\"a\":1}"), std::nullopt);
    }
    void asIntCoerces() {
        QFETCH(Json, input);
        QFETCH(bool, usable);
        QFETCH(qint64, expected);
        // asInt folds unusable input into 0. Code that must tell a real 0 from a missing number
        // needs asIntOrNull, checked next on the same row.
        QCOMPARE(asInt(input), usable ? expected : 0);
        const auto orNull = asIntOrNull(input);
        QCOMPARE(orNull.has_value(), usable);
        if (usable) QCOMPARE(*orNull, expected);
    }

    // Where the input decides the result, the fallback column holds the opposite value, so an
    // implementation that wrongly used the fallback would fail the row.
    void asBoolCoerces_data() {
        QTest::addColumn<Json>("input");
        QTest::addColumn<bool>("fallback");
        QTest::addColumn<bool>("expected");
        QTest::newRow("true") << j("true") << false << true;
        QTest::newRow("false beats fallback") << j("false") << true << false;
        QTest::newRow("one") << j("1") << false << true;
        QTest::newRow("negative") << j("-1") << false << true;
        QTest::newRow("zero") << j("0") << true << false;
        QTest::newRow("zero real") << j("0.0") << true << false;
        QTest::newRow("real") << j("0.5") << false << true;
        QTest::newRow("padded YES") << Json("  YES ") << false << true;
        QTest::newRow("True") << Json("True") << false << true;
        QTest::newRow("text 1") << Json("1") << false << true;
        QTest::newRow("No") << Json("No") << true << false;
        QTest::newRow("text 0") << Json(" 0") << true << false;
        QTest::newRow("FALSE") << Json("FALSE") << true << false;
        // "off" is not a recognised word. It runs with both fallbacks to show that the result
        // follows the fallback and is not a fixed false.
        QTest::newRow("off gives fallback true") << Json("off") << true << true;
        QTest::newRow("off gives fallback false") << Json("off") << false << false;
        // Text is matched against known words, not read as a number: the text "2" gives the
        // fallback, while the number -1 above gives true.
        QTest::newRow("text 2") << Json("2") << true << true;
        QTest::newRow("empty text") << Json("") << true << true;
        QTest::newRow("null") << j("null") << true << true;
        QTest::newRow("array") << j("[true]") << true << true;
        QTest::newRow("object") << j("{}") << false << false;
    }
    void asBoolCoerces() {
        QFETCH(Json, input);
        QFETCH(bool, fallback);
        QFETCH(bool, expected);
        QCOMPARE(asBool(input, fallback), expected);
    }

    void asBoolDefaultsToFalse() { QCOMPARE(asBool(Json("maybe")), false); }

    void unwrapFoldsDataIn() {
        const Json got = unwrap(j(R"({"a":1,"data":{"a":2,"b":3}})"));
        // Comparing the dumped text also pins key order: "a" keeps its place and takes the inner
        // value 2, "data" itself stays, and "b" is appended at the end.
        QCOMPARE(dumpJson(got), std::string(R"({"a":2,"data":{"a":2,"b":3},"b":3})"));
    }

    void unwrapKeepsObjectWithoutPayload_data() {
        // An empty payload, or one that is text or null, has nothing to fold in, so the input must
        // come back equal to what went in. The same holds for a root that is not an object.
        QTest::addColumn<QString>("text");
        QTest::newRow("empty list") << R"({"data":[]})";
        QTest::newRow("empty object") << R"({"data":{}})";
        QTest::newRow("text") << R"({"x":1,"data":"y"})";
        QTest::newRow("null") << R"({"x":1,"data":null})";
        QTest::newRow("no data") << R"({"x":1})";
        QTest::newRow("not an object") << R"([1,2])";
        QTest::newRow("a number") << R"(5)";
    }
    void unwrapKeepsObjectWithoutPayload() {
        QFETCH(QString, text);
        const Json in = parseJson(text);
        QCOMPARE(unwrap(in), in);
    }

    void asMapAndListNeverGiveNone() {
        QCOMPARE(asMap(j(R"({"k":[1]})")), j(R"({"k":[1]})"));
        // A list holding one object is not opened up: it gives an empty object like the other
        // wrong shapes.
        for (const char* other : {"null", "[]", "[{}]", "3", "\"x\"", "true"}) QCOMPARE(asMap(j(other)), Json::object());

        // Positions are kept: four elements in give four out, with an empty object in place of
        // each element that is not one.
        const auto list = asMapList(j(R"([1, {"x":1}, null, "s"])"));
        QCOMPARE(list.size(), std::size_t(4));
        QCOMPARE(list[0], Json::object());
        QCOMPARE(list[1], j(R"({"x":1})"));
        QCOMPARE(list[2], Json::object());
        // The last input is a string that merely looks like a list. It is not parsed a second
        // time.
        for (const char* other : {"null", "{}", "{\"a\":[1]}", "3", "\"[1]\""}) QVERIFY(asMapList(j(other)).empty());
    }

    void fieldLookupsToleratesNonObjects() {
        const Json m = j(R"({"a":null,"b":"", "c":0})");
        // A missing key and a container that is not an object both give null, so a lookup needs no
        // type check first.
        QVERIFY(field(j("[1]"), "a").is_null());
        QVERIFY(field(m, "zz").is_null());
        // null is skipped, an empty text is present
        QCOMPARE(firstPresent(m, {"a", "b", "c"}), Json(""));
        QVERIFY(firstPresent(m, {"a", "zz"}).is_null());
        QVERIFY(firstPresent(j("\"text\""), {"a"}).is_null());
    }
};

// The moc include after this line is needed because the Q_OBJECT class is defined in a .cpp file.
// Without it the class's meta-object code would be missing at link time.
TOVAR_TEST(JsonUtilsTest)
#include "json_utils_test.moc"
