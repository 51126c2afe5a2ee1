#pragma once

#include "host/daemon_client.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <stdexcept>

namespace tovar {

// The daemon's keychain of VPN secrets: generic-password items found by service and account,
// referenced by an opaque persistent reference. Statuses are the daemon's.
namespace KeychainStore {

inline constexpr qint32 kSuccess = 0;
inline constexpr qint32 kItemNotFound = -25300;
inline constexpr qint32 kDuplicateItem = -25299;
inline constexpr qint32 kInternalComponent = -2070;
inline constexpr qint32 kNotAvailable = -25291;
inline constexpr qint32 kAuthFailed = -25293;
inline constexpr qint32 kInvalidRecord = -67671;

class Failure : public std::runtime_error {
public:
    explicit Failure(qint32 status);
    qint32 status;
    QString localizedDescription() const;
};

// Replaces the one item of service + account with the secret and returns its
// persistent reference.
QCoro::Task<QByteArray> persistentReference(DaemonClient* daemon, QString service, QString account, QString secret);

}  // namespace KeychainStore

}  // namespace tovar
