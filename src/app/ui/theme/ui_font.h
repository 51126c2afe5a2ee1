#pragma once

#include <QString>

namespace tovar {

// The system's Korean font, which the screens fall back to.
inline const QString kSystemUiFamily = QStringLiteral("Noto Sans CJK KR");
// The build's own cut of it (Latin and the common Hangul), a fraction of its size.
inline const QString kBundledUiFamily = QStringLiteral("MIRANTO Sans");

// The family the screens are set in: the bundled cut when this build carries
// it (registered on the first call, with the system font behind it for any
// character it lacks), else the system font.
QString uiFontFamily();

}  // namespace tovar
