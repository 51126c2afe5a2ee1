/*
 * Checks a link before handing it to the launcher; exceptions derived from std::exception become
 * false.
 */
#include "core/url_opener.h"

#include <QUrl>

#include <exception>

namespace tovar {

QCoro::Task<bool> UrlOpener::open(QString text, std::shared_ptr<UrlLauncher> launcher) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || !launcher) co_return false;
    const QUrl url(trimmed, QUrl::TolerantMode);
    // Text such as "example.com" parses as a relative path with no host and is refused here; no
    // scheme is added for it.
    if (!url.isValid() || url.host().isEmpty()) co_return false;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) co_return false;
    try {
        co_return co_await launcher->launch(url);
    } catch (const std::exception& e) {
        qWarning("UrlOpener: %s", e.what());
        co_return false;
    }
}

}  // namespace tovar
