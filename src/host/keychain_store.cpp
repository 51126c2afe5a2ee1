/*
 * Stores a secret as a fresh keychain item and hands back its persistent reference, turning each
 * bad status into a Failure.
 */
#include "host/keychain_store.h"

namespace tovar::KeychainStore {

Failure::Failure(qint32 s)
    : std::runtime_error(QStringLiteral("keychain status %1").arg(s).toStdString()), status(s) {}

QString Failure::localizedDescription() const {
    return QStringLiteral("키체인 작업을 완료하지 못했습니다. (오류 %1)").arg(status);
}

QCoro::Task<QByteArray> persistentReference(sec::Keychain* keychain, QString service, QString account, QString secret) {
    const sec::ItemQuery q{service, account};
    // The outcome is not looked at: having nothing to delete is normal, and the add below reports
    // its own status.
    co_await keychain->deleteItems(q);
    const qint32 added = co_await keychain->addItem(q, secret.toUtf8());
    if (added != sec::kErrSecSuccess) throw Failure(added);
    const sec::CopyResult found = co_await keychain->copyPersistentReference(q);
    if (found.status != sec::kErrSecSuccess) throw Failure(found.status);
    // Success without a reference is still a failure, as callers need one.
    if (!found.persistentReference) throw Failure(sec::kErrSecInvalidRecord);
    co_return *found.persistentReference;
}

}  // namespace tovar::KeychainStore
