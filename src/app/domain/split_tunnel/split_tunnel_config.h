#pragma once

#include "core/json.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace tovar {

enum class SplitTunnelMode { all, allowOnly, exclude };

// The member name, as stored.
QString name(SplitTunnelMode m);
// Exact, case-sensitive; anything else is `all`.
SplitTunnelMode parseSplitTunnelMode(const QString& name);
QString label(SplitTunnelMode m);

// The last selection made in one selective mode.
struct SplitSelection {
    QStringList packages;
    QStringList processes;
    bool operator==(const SplitSelection&) const = default;
};

// The split-tunnel settings. Default-constructed = the default settings.
struct SplitTunnelConfig {
    SplitTunnelMode mode = SplitTunnelMode::all;
    QStringList packages;
    QStringList processes;
    QStringList bypassDomains;
    // Keyed by mode name.
    QMap<QString, SplitSelection> storedSelections;

    bool operator==(const SplitTunnelConfig&) const = default;

    static SplitTunnelConfig fromJson(const Json& json);
    Json toJson() const;

    // A given value replaces the field; none keeps it.
    struct Changes {
        std::optional<SplitTunnelMode> mode = std::nullopt;
        std::optional<QStringList> packages = std::nullopt;
        std::optional<QStringList> processes = std::nullopt;
        std::optional<QStringList> bypassDomains = std::nullopt;
        std::optional<QMap<QString, SplitSelection>> storedSelections = std::nullopt;
    };
    SplitTunnelConfig copyWith(const Changes& c) const;

    // Texts of a JSON array: null and empty elements dropped, nothing trimmed,
    // duplicates kept; a non-array gives nothing.
    static QStringList strings(const Json& value);
};

// The in-country apps the first run puts into `exclude` (40 entries).
const QStringList& kestoPassSeedPackages();

// One-line summary of the settings, without the reconnect prefix.
QString kestoPassSummaryText(const SplitTunnelConfig& c);
// The summary as shown: prefixed when the settings changed since the tunnel came up.
QString kestoPassSummary(const SplitTunnelConfig& c, bool changedSinceConnect);

}  // namespace tovar
