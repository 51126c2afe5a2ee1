#pragma once

#include <QString>

#include <exception>
#include <optional>

namespace tovar {

// Korean text of a disconnect-error code of the connection error domain.
std::optional<QString> connectionErrorText(qint64 code, bool isIkev2, const QString& displayName);
// Texts that say nothing beyond "it failed".
bool isGenericText(const QString& text);
// The text of every error reply.
QString errorText(const std::exception_ptr& failure);
// Why a session ended, for the status line.
QString disconnectMessage(const std::exception_ptr& failure, const std::optional<QString>& engine,
                          const QString& displayName);

}  // namespace tovar
