#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

namespace tovar {

class SecureStoreException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The platform's secure key store. A missing entry reads as none; any other
// failure (no keyring, locked, denied) raises SecureStoreException.
class SecureStore {
public:
    virtual ~SecureStore() = default;
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    virtual QCoro::Task<> remove(QString key) = 0;
};

}  // namespace tovar
