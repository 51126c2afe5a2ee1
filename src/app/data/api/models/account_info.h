/*
 * Holds account details as optional values, so a count that was not sent stays distinct from zero.
 */
#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

namespace tovar {

struct AccountInfo {
    std::optional<QString> expiresAt{};
    std::optional<qint64> maxDevices{};
    std::optional<qint64> activeDevices{};

    bool operator==(const AccountInfo&) const = default;

    static AccountInfo fromJson(const Json& r);
};

}  // namespace tovar
