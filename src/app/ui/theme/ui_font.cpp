/*
 * Names the font family for the screens and, in builds that bundle one, registers both its styles
 * first; if either fails, the system family is used.
 */
#include "ui/theme/ui_font.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QResource>

namespace tovar {

namespace {
bool registerBundled() {
#ifdef TOVAR_UI_FONT_BUNDLED
    for (const char* style : {"Regular", "Bold"}) {
        QResource r(QStringLiteral(":/Tovar/fonts/MirantoSans-%1.otf").arg(QLatin1String(style)));
        // Uncompressed, so the font is read where the library is mapped, not copied.
        if (!r.isValid() || r.compressionAlgorithm() != QResource::NoCompression) return false;
        // fromRawData wraps the resource's bytes without copying them.
        const auto data = QByteArray::fromRawData(reinterpret_cast<const char*>(r.data()), qsizetype(r.size()));
        if (QFontDatabase::addApplicationFontFromData(data) < 0) return false;
    }
    QFont::insertSubstitution(kBundledUiFamily, kSystemUiFamily);
    return true;
#else
    return false;
#endif
}
}  // namespace

QString uiFontFamily() {
    // Checked before the static below, so a call made without a QGuiApplication does not fix the
    // result for later ones.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return kSystemUiFamily;
    static const bool bundled = registerBundled();
    return bundled ? kBundledUiFamily : kSystemUiFamily;
}

}  // namespace tovar
