// Renders the app icon from the brand mark the app draws: PNGs for the
// hicolor theme and a matching SVG.
//   render_icons OUTPUT_DIR ICON_NAME
#include "brand/brands.h"
#include "ui/home/brand_mark.h"
#include "ui/theme/app_theme.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>

#include <cstdio>

namespace {

// Pixel sides of the square PNGs; each gets a folder of its own, and the SVG covers the scalable
// case.
constexpr int kSizes[] = {16, 22, 24, 32, 48, 64, 128, 256, 512};

// Gives "#rrggbb"; alpha is dropped, so a translucent colour would come out opaque in the SVG.
QString hex(const QColor& c) { return c.name(QColor::HexRgb); }

// The same geometry as BrandMark::paintMark, on a 256 grid.
QByteArray svg(const QColor& accent, const QColor& onAccent) {
    const QColor dark = tovar::blendOver(Qt::black, 0.28, accent);
    // Lengths are fractions of the 256 side: the corner radius 57.6 is 0.225 of it, the stroke
    // width 34.56 is 0.135. This text doesn't call paintMark, so a change of shape there has to be
    // repeated here. A percent sign followed by a digit would be taken as a placeholder by arg().
    return QStringLiteral(
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 256 256\">\n"
               "  <defs>\n"
               "    <linearGradient id=\"fill\" x1=\"0\" y1=\"0\" x2=\"256\" y2=\"256\" gradientUnits=\"userSpaceOnUse\">\n"
               "      <stop offset=\"0\" stop-color=\"%1\"/>\n"
               "      <stop offset=\"1\" stop-color=\"%2\"/>\n"
               "    </linearGradient>\n"
               "    <radialGradient id=\"glow\" cx=\"56.32\" cy=\"46.08\" r=\"204.8\" gradientUnits=\"userSpaceOnUse\">\n"
               "      <stop offset=\"0\" stop-color=\"#ffffff\" stop-opacity=\"0.16\"/>\n"
               "      <stop offset=\"1\" stop-color=\"#ffffff\" stop-opacity=\"0\"/>\n"
               "    </radialGradient>\n"
               "  </defs>\n"
               "  <rect width=\"256\" height=\"256\" rx=\"57.6\" fill=\"url(#fill)\"/>\n"
               "  <rect width=\"256\" height=\"256\" rx=\"57.6\" fill=\"url(#glow)\"/>\n"
               "  <path d=\"M67.84 133.12 L111.36 176.64 L194.56 84.48\" fill=\"none\" stroke=\"%3\" stroke-width=\"34.56\"\n"
               "        stroke-linecap=\"round\" stroke-linejoin=\"round\"/>\n"
               "</svg>\n")
        .arg(hex(accent), hex(dark), hex(onAccent))
        .toUtf8();
}

// A short write counts as failure as well as a failed open, since f.write returns the number of
// bytes taken, or -1.
bool write(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

}  // namespace

int main(int argc, char* argv[]) {
    // The program name plus two arguments. Wrong usage exits with 2, a failed write with 1.
    if (argc != 3) {
        std::fprintf(stderr, "usage: render_icons OUTPUT_DIR ICON_NAME\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]) + QStringLiteral("/hicolor");
    const QString name = QString::fromLocal8Bit(argv[2]);
    const auto& brand = tovar::kestoBrand();
    for (int s : kSizes) {
        // For size 48 this is OUTPUT_DIR/hicolor/48x48/apps; the one argument fills both places
        // marked %2.
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(out).arg(s);
        // The result isn't checked, because a missing folder makes the save below fail and be
        // reported.
        QDir().mkpath(dir);
        QImage img(s, s, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds uninitialised pixels; clearing them keeps what the mark doesn't cover
        // transparent.
        img.fill(Qt::transparent);
        {
            // The block ends the painter before the image is saved.
            QPainter p(&img);
            tovar::BrandMark::paintMark(p, QRectF(0, 0, s, s), brand.accentColor, brand.onAccentColor);
        }
        // The .png suffix is what selects the format.
        if (!img.save(dir + QStringLiteral("/") + name + QStringLiteral(".png"))) {
            std::fprintf(stderr, "render_icons: cannot write %s\n", qPrintable(dir));
            return 1;
        }
    }
    QDir().mkpath(out + QStringLiteral("/scalable/apps"));
    if (!write(out + QStringLiteral("/scalable/apps/") + name + QStringLiteral(".svg"),
               svg(brand.accentColor, brand.onAccentColor))) {
        std::fprintf(stderr, "render_icons: cannot write the SVG\n");
        return 1;
    }
    return 0;
}
