#pragma once

#include <QString>

#include <stdexcept>

namespace tovar {

// Every failure the host raises itself; the text is shown to the user unchanged.
class TunnelError : public std::runtime_error {
public:
    explicit TunnelError(QString message) : std::runtime_error(message.toStdString()), message(std::move(message)) {}
    QString message;
};

}  // namespace tovar
