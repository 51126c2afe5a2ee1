#pragma once

#include <QString>

#include <optional>

namespace tovar::tunneld {

// The first directive of a profile that could run a program, load code or
// redirect files the daemon writes as root; none when the profile is acceptable.
std::optional<QString> refusedOpenVpnDirective(const QString& profile);

// Quotes a value for the management interface.
QString managementQuote(const QString& value);

struct OpenVpnStateLine {
    qint64 time = 0;
    QString name;
    QString detail;
};
// ">STATE:1797590953,CONNECTED,SUCCESS,10.201.0.2,..." → its parts.
std::optional<OpenVpnStateLine> parseStateLine(const QString& line);

}  // namespace tovar::tunneld
