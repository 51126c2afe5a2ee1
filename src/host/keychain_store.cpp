/*
 * Files one secret with the daemon and returns the reference by which a VPN configuration can name
 * it. A request that throws becomes an ordinary reply with a status, so every outcome is read
 * through statusOf and reported as a Failure. The old item has to go before the new one is added,
 * and the reference is fetched last.
 */
#include "host/keychain_store.h"

namespace tovar::KeychainStore {

namespace {
// A daemon that cannot be asked counts as a keychain that is not there.
QCoro::Task<Json> ask(DaemonClient* daemon, QString method, Json params) {
    try {
        co_return co_await daemon->request(std::move(method), std::move(params));
    } catch (...) {
        co_return Json{{"status", kNotAvailable}};
    }
}

// A reply with no integer status counts as an error, so a malformed one cannot pass for success.
qint32 statusOf(const Json& reply) {
    if (!reply.is_object()) return kInternalComponent;
    auto it = reply.find("status");
    return it != reply.end() && it->is_number_integer() ? it->get<qint32>() : kInternalComponent;
}
}  // namespace

Failure::Failure(qint32 s)
    : std::runtime_error(QStringLiteral("keychain status %1").arg(s).toStdString()), status(s) {}

QString Failure::localizedDescription() const {
    return QStringLiteral("키체인 작업을 완료하지 못했습니다. (오류 %1)").arg(status);
}

QCoro::Task<QByteArray> persistentReference(DaemonClient* daemon, QString service, QString account, QString secret) {
    const Json item = Json{{"service", toStd(service)}, {"account", toStd(account)}};
    // The reply is dropped, so having nothing to delete does not stop the add.
    co_await ask(daemon, QStringLiteral("keychain.delete"), item);
    Json add = item;
    add["secret"] = secret.toUtf8().toStdString();
    const qint32 added = statusOf(co_await ask(daemon, QStringLiteral("keychain.add"), add));
    if (added != kSuccess) throw Failure(added);
    const Json found = co_await ask(daemon, QStringLiteral("keychain.copy_ref"), item);
    if (statusOf(found) != kSuccess) throw Failure(statusOf(found));
    auto ref = found.find("ref");
    if (ref == found.end() || !ref->is_string()) throw Failure(kInvalidRecord);
    co_return QByteArray::fromStdString(ref->get<std::string>());
}

}  // namespace tovar::KeychainStore
