#pragma once

#include "host/platform/security.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <stdexcept>

namespace tovar {

namespace KeychainStore {

class Failure : public std::runtime_error {
public:
    explicit Failure(qint32 status);
    qint32 status;
    // The platform's generic description of the status.
    QString localizedDescription() const;
};

// Replaces the one item of service + account with the secret and returns its
// persistent reference.
QCoro::Task<QByteArray> persistentReference(sec::Keychain* keychain, QString service, QString account, QString secret);

}  // namespace KeychainStore

}  // namespace tovar
