/*
 * Abstract, asynchronous interface to a store of secrets: callers name an item with a query and
 * await a status code, where 0 is success and the failure constants are negative.
 */
#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace tovar::sec {

inline constexpr qint32 kErrSecSuccess = 0;
inline constexpr qint32 kErrSecItemNotFound = -25300;
inline constexpr qint32 kErrSecDuplicateItem = -25299;
inline constexpr qint32 kErrSecInternalComponent = -2070;
inline constexpr qint32 kErrSecNotAvailable = -25291;
inline constexpr qint32 kErrSecAuthFailed = -25293;
inline constexpr qint32 kErrSecInvalidRecord = -67671;

// Generic-password items, found by service and account.
struct ItemQuery {
    QString service;
    QString account;
};

// Until a status is set the result reads as not found with no reference, so a default-constructed
// one can't pass for a success.
struct CopyResult {
    qint32 status = kErrSecItemNotFound;
    std::optional<QByteArray> persistentReference;
};

class Keychain {
public:
    virtual ~Keychain() = default;
    virtual QCoro::Task<qint32> deleteItems(ItemQuery query) = 0;
    virtual QCoro::Task<qint32> addItem(ItemQuery query, QByteArray secret) = 0;
    virtual QCoro::Task<CopyResult> copyPersistentReference(ItemQuery query) = 0;
};

}  // namespace tovar::sec
