#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// Reading the subscription's expiry as the service sends it.
namespace tovar::Subscription {

// Local date-time of an ISO 8601 text (also 2025.03.01 and 2025/03/01), or none.
std::optional<QDateTime> parseExpiry(const std::optional<QString>& t);
// Whole days left (never below 0), or none when the expiry is unreadable.
std::optional<qint64> remainingDays(const std::optional<QString>& t, const QDateTime& now);
// The local expiry date as yyyy-MM-dd, or "만료일 미확인".
QString expiryLabel(const std::optional<QString>& t);

}  // namespace tovar::Subscription
