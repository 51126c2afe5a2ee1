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

bool isLoopbackBase(const QUrl& url) {
    const QHostAddress host(url.host());
    return url.isValid() && !host.isNull() && host.isLoopback();
}

// Letters, digits and inner hyphens in dot-separated labels of 1 to 63, at most 253 in all: nothing
// that could carry a port, a path, credentials or a second host into the URL.
bool isPlainDnsName(const QString& name) {
    if (name.isEmpty() || name.size() > 253) return false;
    for (const QString& label : name.split(QLatin1Char('.'))) {
        if (label.isEmpty() || label.size() > 63) return false;
        if (label.startsWith(QLatin1Char('-')) || label.endsWith(QLatin1Char('-'))) return false;
        for (const QChar c : label)
            if (!(c.isDigit() || c == QLatin1Char('-') || (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                  (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))))
                return false;
    }
    return true;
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
    if (!isLoopbackBase(url)) return base;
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

QString withDemoHost(const QString& base, const QString& demoHost) {
    if (demoHost.isEmpty()) return base;
    QUrl url(base);
    // Only the demo's loopback base moves; a real service host never does.
    if (!isLoopbackBase(url)) return base;
    const QHostAddress literal(demoHost);
    if (literal.isNull() && !isPlainDnsName(demoHost)) return base;
    // A scoped address (fe80::1%eth0) has no place in a URL; any other literal goes in as Qt spells it.
    if (!literal.isNull() && !literal.scopeId().isEmpty()) return base;
    url.setHost(literal.isNull() ? demoHost.toLower() : literal.toString(), QUrl::StrictMode);
    return url.isValid() ? url.toString() : base;
}

QString demoServiceAddress(const QString& base, bool demoBuild, const QString& demoPorts, const QString& demoHost,
                           int builtPrimaryPort, int builtSecondaryPort) {
    if (!demoBuild) return base;
    return withDemoHost(withDemoPorts(base, demoPorts, builtPrimaryPort, builtSecondaryPort), demoHost);
}

QString serviceAddress(const char* built) {
    const auto port = [](const char* b) { return QUrl(QString::fromUtf8(b)).port(); };
    return demoServiceAddress(QString::fromUtf8(built), settings::kDemoPortsFromEnv, qEnvironmentVariable("MIRANTO_DEMO_PORTS"),
                              qEnvironmentVariable("MIRANTO_DEMO_HOST"), port(settings::kApiBasePrimary),
                              port(settings::kApiBaseSecondary));
}

}  // namespace tovar
