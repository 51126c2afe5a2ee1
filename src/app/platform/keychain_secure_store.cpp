#include "platform/keychain_secure_store.h"

#include <qt6keychain/keychain.h>

namespace tovar {

namespace {
// A locked keyring may show a prompt; do not wait for it forever.
constexpr Ms kJobTimeout{10000};

QCoro::Task<QKeychain::Error> runJob(QKeychain::Job* job, Clock& clock) {
    auto done = std::make_shared<bool>(false);
    auto signal = std::make_shared<ClockSignal>();
    auto waiter = qCoro(signal.get(), &ClockSignal::fired);
    QObject::connect(job, &QKeychain::Job::finished, signal.get(), [done, signal] {
        *done = true;
        emit signal->fired();
    });
    auto timer = clock.singleShot(kJobTimeout, [signal] { emit signal->fired(); });
    job->start();
    co_await std::move(waiter);
    timer.cancel();
    if (!*done) co_return QKeychain::OtherError;
    co_return job->error();
}

[[noreturn]] void fail(const char* what, QKeychain::Job* job, QKeychain::Error e) {
    throw SecureStoreException(std::string(what) + " failed (" + std::to_string(int(e)) + "): " +
                               job->errorString().toStdString());
}
}  // namespace

KeychainSecureStore::KeychainSecureStore(QString service, std::shared_ptr<Clock> clock)
    : service_(std::move(service)), clock_(std::move(clock)) {}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key) {
    auto job = std::make_shared<QKeychain::ReadPasswordJob>(service_);
    job->setAutoDelete(false);
    job->setKey(key);
    const auto e = co_await runJob(job.get(), *clock_);
    if (e == QKeychain::EntryNotFound) co_return std::nullopt;
    if (e != QKeychain::NoError) fail("keychain read", job.get(), e);
    co_return job->textData();
}

QCoro::Task<> KeychainSecureStore::write(QString key, QString value) {
    auto job = std::make_shared<QKeychain::WritePasswordJob>(service_);
    job->setAutoDelete(false);
    job->setKey(key);
    job->setTextData(value);
    const auto e = co_await runJob(job.get(), *clock_);
    if (e != QKeychain::NoError) fail("keychain write", job.get(), e);
}

QCoro::Task<> KeychainSecureStore::remove(QString key) {
    auto job = std::make_shared<QKeychain::DeletePasswordJob>(service_);
    job->setAutoDelete(false);
    job->setKey(key);
    const auto e = co_await runJob(job.get(), *clock_);
    if (e != QKeychain::NoError && e != QKeychain::EntryNotFound) fail("keychain delete", job.get(), e);
}

}  // namespace tovar
