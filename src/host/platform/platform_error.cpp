/*
 * Composes what() as "domain code: description" before the strings are moved into the fields,
 * because the base class is initialized first.
 */
#include "host/platform/platform_error.h"

namespace tovar::ne {

PlatformError::PlatformError(QString d, qint64 c, QString description, std::optional<QString> underlying)
    : std::runtime_error(QStringLiteral("%1 %2: %3").arg(d).arg(c).arg(description).toStdString()),
      domain(std::move(d)), code(c), localizedDescription(std::move(description)),
      underlyingDescription(std::move(underlying)) {}

}  // namespace tovar::ne
