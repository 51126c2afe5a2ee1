#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tovar::tunneld {

// One directive as OpenVPN reads it: its name and arguments, after quotes,
// escapes, "--" and "setenv opt" are undone. An inline block <name>…</name>
// is the directive `name` with its text as `inlineText`.
struct OpenVpnDirective {
    QStringList words;
    std::optional<QString> inlineText;
    std::vector<OpenVpnDirective> inner;  // the directives of a <connection> block
    int line = 0;
    QString name() const { return words.value(0); }
};

struct OpenVpnTokens {
    std::vector<OpenVpnDirective> directives;
    // Set when OpenVPN would read the text differently or not at all.
    std::optional<QString> error;
};

// Reads a profile by OpenVPN's own rules (its config-file line reader).
OpenVpnTokens tokeniseOpenVpn(const QString& profile);

// The same directives written plainly, one to a line: what a reader of the
// original that follows OpenVPN must also read from this.
QString plainOpenVpn(const std::vector<OpenVpnDirective>& directives);

// Why a profile cannot be run, in Korean, naming the directive; none when it is acceptable.
std::optional<QString> openVpnProfileProblem(const QString& profile);

// The first refused directive, or a description of why the profile is unreadable.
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
