#include "core/service_address.h"

#include <QHostAddress>
#include <QStringList>
#include <QUrl>

#include "build_settings.h"

namespace tovar {

namespace {
int portOf(const QString& text) {
    bool ok = false;
    const int p = text.toInt(&ok);
    // Digits only: toInt takes a sign and blanks, which a port never has.
    for (const QChar c : text)
        if (!c.isDigit()) return 0;
    return ok && p > 0 && p <= 65535 ? p : 0;
}
}  // namespace

QString withDemoPorts(const QString& base, const QString& demoPorts, int builtPrimaryPort, int builtSecondaryPort) {
    if (demoPorts.isEmpty()) return base;
    const QStringList parts = demoPorts.split(QLatin1Char(','));
    if (parts.size() != 2) return base;
    const int primary = portOf(parts[0]);
    const int secondary = portOf(parts[1]);
    if (primary == 0 || secondary == 0) return base;
    QUrl url(base);
    // Only a base on this machine may move: the setting must never send the app to another host.
    const QHostAddress host(url.host());
    if (!url.isValid() || host.isNull() || !host.isLoopback()) return base;
    const int port = url.port();
    if (port == builtPrimaryPort) {
        url.setPort(primary);
    } else if (port == builtSecondaryPort) {
        url.setPort(secondary);
    } else {
        return base;
    }
    return url.toString();
}

QString serviceAddress(const char* built) {
    const QString base = QString::fromUtf8(built);
    if constexpr (!settings::kDemoPortsFromEnv) return base;
    const auto port = [](const char* b) { return QUrl(QString::fromUtf8(b)).port(); };
    return withDemoPorts(base, qEnvironmentVariable("MIRANTO_DEMO_PORTS"), port(settings::kApiBasePrimary),
                         port(settings::kApiBaseSecondary));
}

}  // namespace tovar
