#include "platform/keychain_secure_store.h"

#include <qt6keychain/keychain.h>

namespace tovar {

namespace {
// A locked keyring may show a prompt; do not wait for it forever.
constexpr Ms kJobTimeout{10000};

struct JobOutcome {
    bool finished = false;
    QKeychain::Error error = QKeychain::OtherError;
    QString errorString;
    QString text;
};

// Runs a job to its end or the time-out. A job that is still running then is
// left to delete itself when it finishes: deleting it while the Secret Service
// call is pending would free what that call's reply is delivered to.
QCoro::Task<JobOutcome> runJob(QKeychain::Job* job, std::shared_ptr<Clock> clock) {
    job->setAutoDelete(false);
    auto outcome = std::make_shared<JobOutcome>();
    auto signal = std::make_shared<ClockSignal>();
    auto waiter = qCoro(signal.get(), &ClockSignal::fired);
    QObject::connect(job, &QKeychain::Job::finished, signal.get(), [outcome, signal](QKeychain::Job* j) {
        if (outcome->finished) return;
        outcome->finished = true;
        outcome->error = j->error();
        outcome->errorString = j->errorString();
        if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(j)) outcome->text = read->textData();
        signal->fireOnce();
    });
    auto timer = clock->singleShot(kJobTimeout, [signal] { signal->fireOnce(); });
    job->start();
    co_await std::move(waiter);
    timer.cancel();
    if (outcome->finished) {
        job->deleteLater();
    } else {
        QObject::disconnect(job, nullptr, signal.get(), nullptr);
        job->setAutoDelete(true);
        outcome->errorString = QStringLiteral("no answer from the secret service");
    }
    co_return *outcome;
}

[[noreturn]] void fail(const char* what, const JobOutcome& o) {
    throw SecureStoreException(std::string(what) + " failed (" + std::to_string(int(o.error)) + "): " +
                               o.errorString.toStdString());
}
}  // namespace

KeychainSecureStore::KeychainSecureStore(QString service, std::shared_ptr<Clock> clock)
    : service_(std::move(service)), clock_(std::move(clock)) {}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key) {
    auto* job = new QKeychain::ReadPasswordJob(service_);
    job->setKey(key);
    const auto o = co_await runJob(job, clock_);
    if (o.finished && o.error == QKeychain::EntryNotFound) co_return std::nullopt;
    if (!o.finished || o.error != QKeychain::NoError) fail("keychain read", o);
    co_return o.text;
}

QCoro::Task<> KeychainSecureStore::write(QString key, QString value) {
    auto* job = new QKeychain::WritePasswordJob(service_);
    job->setKey(key);
    job->setTextData(value);
    const auto o = co_await runJob(job, clock_);
    if (!o.finished || o.error != QKeychain::NoError) fail("keychain write", o);
}

QCoro::Task<> KeychainSecureStore::remove(QString key) {
    auto* job = new QKeychain::DeletePasswordJob(service_);
    job->setKey(key);
    const auto o = co_await runJob(job, clock_);
    if (o.finished && o.error == QKeychain::EntryNotFound) co_return;
    if (!o.finished || o.error != QKeychain::NoError) fail("keychain delete", o);
}

}  // namespace tovar
