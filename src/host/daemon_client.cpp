/*
 * Builds what() from domain, code and message before the members take those strings over;
 * underlying stays out.
 */
#include "host/daemon_client.h"

namespace tovar {

DaemonError::DaemonError(QString d, qint64 c, QString text, std::optional<QString> under)
    : std::runtime_error(QStringLiteral("%1 %2: %3").arg(d).arg(c).arg(text).toStdString()), domain(std::move(d)),
      code(c), message(std::move(text)), underlying(std::move(under)) {}

}  // namespace tovar
