#pragma once

#include "core/json.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tovar {

// Domains and apps the service lets bypass the tunnel.
struct BypassLists {
    QStringList domains{};
    QStringList packages{};

    bool operator==(const BypassLists&) const = default;

    static BypassLists fromJson(const Json& r);
    // An array of values, or one text separated by commas and white space.
    static QStringList stringList(const Json& v);
};

struct SupportInfo {
    std::optional<QString> title{};
    std::optional<QString> message{};
    std::optional<QString> email{};
    std::optional<QString> kakao{};
    std::optional<QString> wechat{};

    bool operator==(const SupportInfo&) const = default;

    static SupportInfo fromJson(const Json& r);
};

struct SavedCredentials {
    QString username{};
    QString password{};

    // The password is masked so the text can go into logs and reports.
    QString toString() const;
    bool operator==(const SavedCredentials&) const = default;
};

}  // namespace tovar
