#pragma once

#include "core/clock.h"
#include "platform/secure_store.h"

namespace tovar {

// The freedesktop Secret Service through QtKeychain. With no service running
// every call raises, and callers fall back.
class KeychainSecureStore final : public SecureStore {
public:
    KeychainSecureStore(QString service, std::shared_ptr<Clock> clock);
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    QString service_;
    std::shared_ptr<Clock> clock_;
};

}  // namespace tovar
