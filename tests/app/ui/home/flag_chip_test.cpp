/*
 * Checks the small pictures and words of a server row: painted country flags, protocol and health
 * chips, latency texts and the name read out for a row. Table-driven tests come in pairs: a
 * function ending in _data fills the rows and Qt Test runs its namesake once per row. Flag checks
 * go through paintFlag, which draws into an off-screen image that is then compared whole or
 * sampled with at and near. The last test loads a QML scene instead, with a Theme installed first
 * so that the scene's colours can be compared with it.
 */
#include "core/clock.h"
#include "support/qml_fixture.h"
#include "support/test_registry.h"
#include "ui/home/chip_labels.h"
#include "ui/home/flag_painter.h"
#include "ui/home/server_list_model.h"
#include "ui/theme/theme.h"

using namespace tovar;

namespace {

// The placeholder rows below expect this same 0x24, 0x30, 0x49 as their field colour, so a change
// here has to be made there too.
const QColor kOutline(0x24, 0x30, 0x49);

// The default 100 by 76 box has the same 0.76 height to width ratio that the badge test expects
// from QML. The image starts out transparent, so pixels the painter leaves alone keep alpha 0,
// which the corner check relies on.
QImage paintFlag(const QString& code, QSize size = QSize(100, 76)) {
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    FlagPainter::paintFlag(p, QRectF(QPointF(0, 0), size), code, kOutline);
    p.end();
    return img;
}

// Sample at a fraction of the box.
QRgb at(const QImage& img, qreal fx, qreal fy) {
    // Scaling by width - 1 and height - 1 keeps fractions from 0 to 1 inside the image. In a 100
    // by 76 box, (0.15, 0.5) gives 14.85 and 37.5, which round to pixel (15, 38).
    return img.pixel(qRound(fx * (img.width() - 1)), qRound(fy * (img.height() - 1)));
}

// Compares channel by channel and leaves alpha out. With the default tolerance 0xBC against 0xB4
// still passes, a difference of 8, while 0xB3 fails.
bool near(QRgb a, QRgb b, int tol = 8) {
    return qAbs(qRed(a) - qRed(b)) <= tol && qAbs(qGreen(a) - qGreen(b)) <= tol && qAbs(qBlue(a) - qBlue(b)) <= tol;
}

// GB and UK are both listed although they draw the same flag: a code must differ from the
// placeholder, not from its neighbours. The QML sheet further down repeats this list and adds XX,
// so a new code belongs in both places.
const char* const kCodes[] = {"KR", "SG", "HK", "MO", "JP", "CN", "TW", "US", "TH", "VN", "MY", "ID", "PH", "IN",
                              "GB", "UK", "DE", "FR", "NL", "CA", "AU", "TR", "RU", "BR", "AE", "MN", "KH", "LA",
                              "MM"};

}  // namespace

class FlagChipTest : public test::TestCase {
    Q_OBJECT
private slots:
    // Qt Test runs this after each test function and data row, also when a check returned early,
    // so a theme that lived on a test's stack does not stay installed for the next one.
    void cleanup() { Theme::install(nullptr); }

    void everyListedCodeHasItsOwnFlag_data() {
        QTest::addColumn<QString>("code");
        for (const char* c : kCodes) QTest::newRow(c) << QString::fromLatin1(c);
    }
    void everyListedCodeHasItsOwnFlag() {
        QFETCH(QString, code);
        QVERIFY(FlagPainter::hasFlag(code));
        QVERIFY(FlagPainter::hasFlag(code.toLower()));
        // hasFlag could say yes for a code that still draws the placeholder, so the whole picture
        // is compared with the one for XX.
        QVERIFY(paintFlag(code) != paintFlag(QStringLiteral("XX")));
    }

    // Sample points lie well inside a stripe or shape, away from blended edges. For DE the heights
    // 0.15, 0.5 and 0.85 land on pixel rows 11, 38 and 64 of 76, one in each stripe of about 25
    // rows.
    void sampledColours_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<qreal>("fx");
        QTest::addColumn<qreal>("fy");
        QTest::addColumn<QRgb>("expected");
        QTest::newRow("JP disc") << "JP" << 0.5 << 0.5 << qRgb(0xBC, 0x00, 0x2D);
        QTest::newRow("JP field") << "JP" << 0.15 << 0.5 << qRgb(255, 255, 255);
        QTest::newRow("DE top") << "DE" << 0.5 << 0.15 << qRgb(0, 0, 0);
        QTest::newRow("DE middle") << "DE" << 0.5 << 0.5 << qRgb(0xDD, 0, 0);
        QTest::newRow("DE bottom") << "DE" << 0.5 << 0.85 << qRgb(0xFF, 0xCE, 0);
        QTest::newRow("FR hoist") << "FR" << 0.15 << 0.5 << qRgb(0x00, 0x55, 0xA4);
        QTest::newRow("FR fly") << "FR" << 0.85 << 0.5 << qRgb(0xEF, 0x41, 0x35);
        QTest::newRow("KR field") << "KR" << 0.5 << 0.1 << qRgb(255, 255, 255);
        QTest::newRow("KR taegeuk top") << "KR" << 0.5 << 0.35 << qRgb(0xCD, 0x2E, 0x3A);
        QTest::newRow("KR taegeuk bottom") << "KR" << 0.5 << 0.65 << qRgb(0x00, 0x47, 0xA0);
        QTest::newRow("ID top") << "ID" << 0.5 << 0.25 << qRgb(0xCE, 0x11, 0x26);
        QTest::newRow("US canton") << "US" << 0.05 << 0.3 << qRgb(0x3C, 0x3B, 0x6E);
        QTest::newRow("VN star") << "VN" << 0.5 << 0.5 << qRgb(0xFF, 0xFF, 0x00);
        QTest::newRow("LA disc") << "LA" << 0.5 << 0.5 << qRgb(255, 255, 255);
        QTest::newRow("AE hoist band") << "AE" << 0.1 << 0.5 << qRgb(0xFF, 0, 0);
        QTest::newRow("placeholder field") << "XX" << 0.5 << 0.3 << qRgb(0x24, 0x30, 0x49);
        QTest::newRow("placeholder line") << "XX" << 0.5 << 0.5 << qRgb(0x8C, 0x96, 0xAB);
        // A code without a flag is sampled at the same point as the XX field, so both must fall
        // back to the same picture.
        QTest::newRow("unknown code") << "ZZ" << 0.5 << 0.3 << qRgb(0x24, 0x30, 0x49);
        QTest::newRow("empty code") << "" << 0.5 << 0.5 << qRgb(0x8C, 0x96, 0xAB);
    }
    void sampledColours() {
        QFETCH(QString, code);
        QFETCH(qreal, fx);
        QFETCH(qreal, fy);
        QFETCH(QRgb, expected);
        const QRgb got = at(paintFlag(code), fx, fy);
        QVERIFY2(near(got, expected), qPrintable(QStringLiteral("%1 got %2").arg(code, QColor(got).name())));
    }

    void sameFlagForAliasesAndCase() {
        QCOMPARE(paintFlag(QStringLiteral("UK")), paintFlag(QStringLiteral("GB")));
        QCOMPARE(paintFlag(QStringLiteral("kr")), paintFlag(QStringLiteral("KR")));
        // Spaces around the code have to be dropped as well as the case folded, down to an
        // identical image.
        QCOMPARE(paintFlag(QStringLiteral(" jp ")), paintFlag(QStringLiteral("JP")));
    }

    void koreanFlagHasTrigramsInEveryCorner() {
        // Twice the default size, with the same ratio, gives the thin trigram bars enough solid
        // pixels to count.
        const QImage img = paintFlag(QStringLiteral("KR"), QSize(200, 152));
        // Counts nearly black pixels. The threshold of 40 leaves out the flag's other colours: the
        // red has a gray value of 102, the blue 60 and the outline 47. A transparent pixel reads
        // as 0 and would count, so the boxes have to stay inside the painted area.
        auto darkIn = [&](QRect r) {
            int n = 0;
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x) n += qGray(img.pixel(x, y)) < 40;
            return n;
        };
        // The four boxes mirror each other, 10 pixels in from the sides and 8 from the top and
        // bottom. Each holds 60 by 45, or 2700 pixels, so 30 dark ones ask for a little over one
        // percent.
        QVERIFY(darkIn(QRect(10, 8, 60, 45)) > 30);
        QVERIFY(darkIn(QRect(130, 8, 60, 45)) > 30);
        QVERIFY(darkIn(QRect(10, 99, 60, 45)) > 30);
        QVERIFY(darkIn(QRect(130, 99, 60, 45)) > 30);
    }

    void clippedToRoundedBoxWithOutline() {
        const QImage img = paintFlag(QStringLiteral("JP"));
        QCOMPARE(qAlpha(img.pixel(0, 0)), 0);  // corner cut by the radius
        // The middle of the top edge is far from the rounded corners. A tolerance of 40 allows for
        // a blended edge pixel, yet the white field would still fail: 255 against 0x24 differs by
        // 219.
        QVERIFY(near(img.pixel(50, 0), kOutline.rgb(), 40));
    }

    // A protocol the labels do not know, such as wireguard here, must get the same label, role and
    // missing bolt as the name unknown. The bolt goes with the PRX label in these rows.
    void chipLabels_data() {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("bolt");
        QTest::newRow("vless") << "vless" << "PRX" << "violet" << true;
        QTest::newRow("hysteria2") << "hysteria2" << "PRX" << "violet" << true;
        QTest::newRow("ikev2") << "ikev2" << "IKEv2" << "textMuted" << false;
        QTest::newRow("openvpn") << "openvpn" << "WIDE" << "amber" << false;
        QTest::newRow("unknown") << "unknown" << "기타" << "amber" << false;
        QTest::newRow("garbage") << "wireguard" << "기타" << "amber" << false;
    }
    void chipLabels() {
        QFETCH(QString, protocol);
        QFETCH(QString, label);
        QFETCH(QString, role);
        QFETCH(bool, bolt);
        QCOMPARE(ChipLabels::protocolLabel(protocol), label);
        QCOMPARE(ChipLabels::protocolRole(protocol), role);
        QCOMPARE(ChipLabels::protocolHasBolt(protocol), bolt);
    }

    // What a screen reader hears of a row: no dash read as a time.
    void rowNames_data() {
        QTest::addColumn<QString>("latency");
        QTest::addColumn<QString>("spoken");
        QTest::newRow("timed") << "42 ms" << "서울 01, PRX, 쾌적, 42 ms, 선택됨";
        QTest::newRow("no answer") << "—" << "서울 01, PRX, 쾌적, 응답 없음, 선택됨";
        QTest::newRow("not measurable") << "" << "서울 01, PRX, 쾌적, 선택됨";
    }
    void rowNames() {
        QFETCH(QString, latency);
        QFETCH(QString, spoken);
        // Everything but the latency is fixed, so the rows differ in the time part alone; vless is
        // spoken as PRX and comfortable as 쾌적.
        QCOMPARE(ChipLabels::serverRowName(QStringLiteral("서울 01"), QStringLiteral("vless"), QStringLiteral("comfortable"),
                                           latency, true, false, false),
                 spoken);
    }

    // A row no probe can time shows nothing; one that got no answer, a dash.
    void latencyTexts_data() {
        QTest::addColumn<bool>("measuring");
        QTest::addColumn<bool>("probed");
        QTest::addColumn<int>("ms");  // -1: none
        QTest::addColumn<bool>("measurable");
        QTest::addColumn<QString>("text");
        QTest::newRow("measuring") << true << false << -1 << true << "측정 중…";
        QTest::newRow("timed") << false << true << 42 << true << "42 ms";
        QTest::newRow("no answer") << false << true << -1 << true << "—";
        QTest::newRow("not yet probed") << false << false << -1 << true << "";
        QTest::newRow("not measurable, while measuring") << true << false << -1 << false << "";
        QTest::newRow("not measurable, after") << false << true << -1 << false << "";
    }
    void latencyTexts() {
        QFETCH(bool, measuring);
        QFETCH(bool, probed);
        QFETCH(int, ms);
        QFETCH(bool, measurable);
        QFETCH(QString, text);
        // The int column cannot hold a missing time, so -1 stands in for it in the table and
        // becomes nullopt here. In the rows that are not measurable, that flag wins over both
        // measuring and probed.
        QCOMPARE(ServerListModel::latencyText(measuring, probed, ms < 0 ? std::nullopt : std::optional<qint64>(ms), measurable),
                 text);
    }

    void healthLabels_data() {
        QTest::addColumn<QString>("grade");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("role");
        QTest::newRow("comfortable") << "comfortable" << "쾌적" << "success";
        QTest::newRow("smooth") << "smooth" << "원활" << "warning";
        QTest::newRow("fair") << "fair" << "보통" << "textMuted";
        QTest::newRow("unknown grade") << "" << "보통" << "textMuted";
    }
    void healthLabels() {
        QFETCH(QString, grade);
        QFETCH(QString, label);
        QFETCH(QString, role);
        QCOMPARE(ChipLabels::healthLabel(grade), label);
        QCOMPARE(ChipLabels::healthRole(grade), role);
    }

    void chipsAndBadgeRender() {
        auto clock = std::make_shared<ManualClock>();
        // Declared before the fixture, so the QML scene that reads the theme is destroyed first.
        Theme theme(clock);
        Theme::install(&theme);
        const QString path = test::scratchDir() + QStringLiteral("/ChipScene.qml");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(R"(import QtQuick
import Tovar
Rectangle {
    width: 640; height: 520
    color: Theme.surface
    Column {
        x: 12; y: 12; spacing: 10
        Row {
            spacing: 8
            FlagBadge { objectName: "krBadge"; code: "KR" }
            FlagBadge { code: "jp" }
            FlagBadge { code: "US" }
            FlagBadge { code: "GB" }
            FlagBadge { code: "CN" }
            FlagBadge { code: "XX" }
            FlagBadge { size: 28; code: "SG" }
        }
        Row {
            spacing: 8
            HealthChip { objectName: "health"; grade: "comfortable" }
            HealthChip { grade: "smooth" }
            HealthChip { grade: "fair" }
        }
        Row {
            spacing: 8
            ProtocolChip { objectName: "proto"; protocol: "vless" }
            ProtocolChip { protocol: "ikev2" }
            ProtocolChip { protocol: "openvpn" }
            ProtocolChip { protocol: "unknown" }
        }
        Flow {
            objectName: "sheet"
            width: 616; spacing: 8
            Repeater {
                model: ["KR", "SG", "HK", "MO", "JP", "CN", "TW", "US", "TH", "VN", "MY", "ID", "PH", "IN",
                        "GB", "UK", "DE", "FR", "NL", "CA", "AU", "TR", "RU", "BR", "AE", "MN", "KH", "LA",
                        "MM", "XX"]
                FlagBadge { size: 80; code: modelData }
            }
        }
    }
}
)");
        // QFile buffers its writes; closing flushes them, so the engine reads the whole scene.
        f.close();
        test::QmlFixture fx;
        QVERIFY2(fx.load(QUrl::fromLocalFile(path), QSize(640, 520)), qPrintable(fx.errorText()));
        auto* badge = test::QmlFixture::findItem(fx.root(), QStringLiteral("krBadge"));
        QCOMPARE(badge->width(), 34.0);
        // krBadge sets no size, so this pins the default: 34 wide and 34 * 0.76 = 25.84 high.
        QCOMPARE(badge->height(), 34 * 0.76);
        QCOMPARE(badge->property("outlineColor").value<QColor>(), theme.outline());
        auto* health = test::QmlFixture::findItem(fx.root(), QStringLiteral("health"));
        QCOMPARE(health->property("tone").value<QColor>(), theme.success());
        // Searched from the health item and not from the root, because the scene holds three
        // HealthChips.
        QCOMPARE(test::QmlFixture::findItem(health, QStringLiteral("healthLabel"))->property("text").toString(),
                 QStringLiteral("쾌적"));
        auto* proto = test::QmlFixture::findItem(fx.root(), QStringLiteral("proto"));
        QCOMPARE(proto->property("tone").value<QColor>(), theme.violet());
        // The model has 30 codes, the 29 of kCodes plus XX. The Repeater is an item too and sits
        // in the Flow beside its delegates, which makes 31 children.
        QCOMPARE(test::QmlFixture::findItem(fx.root(), QStringLiteral("sheet"))->childItems().size(), 31);
        fx.grab(QStringLiteral("home-chips-and-flags"));
        QVERIFY(fx.errors().isEmpty());
    }
};

// A Q_OBJECT class defined in a .cpp file needs its moc output included after the class, hence the
// include that follows.
TOVAR_TEST(FlagChipTest)
#include "flag_chip_test.moc"
