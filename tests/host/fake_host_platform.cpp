/*
 * Gives the fakes their behaviour: a call is counted or recorded, then the error, status or answer
 * chosen by the test is played back. Saving a new tunnel manager puts it on the extension's list,
 * from which later loads are served, while keychain and settings data stay in memory for later
 * lookups. Status changes are announced through the extension that owns the connection. Activation
 * requests are answered from the event loop, after the submitting call has returned.
 */
#include "fake_host_platform.h"

namespace tovar::test {

// A failed start is counted too, but leaves the status as it was and announces nothing. A
// successful one only goes to statusAfterStart; the test moves it further with setStatus().
QCoro::Task<> FakeConnection::startVPNTunnel() {
    ++startCalls;
    if (startError) throw *startError;
    setStatus(statusAfterStart);
    co_return;
}

void FakeConnection::stopVPNTunnel() {
    ++stopCalls;
    if (statusAfterStop) setStatus(*statusAfterStop);
}

void FakeConnection::setStatus(ne::VpnStatus s, bool announce) {
    // Stored before the signal, so a slot that asks for status() gets the new value. The signal
    // goes out even if the value did not change.
    status_ = s;
    if (announce) emit owner_->statusDidChange(this);
}

QCoro::Task<std::optional<ne::PlatformError>> FakeConnection::fetchLastDisconnectError() {
    if (!answersLastError) co_await qCoro(&never_, &ClockSignal::fired);
    // Deduction copies an optional instead of wrapping it again, so an empty lastError arrives as
    // an empty result.
    co_return std::optional(lastError);
}

QCoro::Task<std::optional<QByteArray>> FakeConnection::sendProviderMessage(QByteArray message) {
    // Recorded first, so a test also sees messages that are then refused or left unanswered.
    messages.append(message);
    if (refusesMessages) throw ne::PlatformError(QStringLiteral("NETunnelProviderErrorDomain"), 1, QStringLiteral("refused"));
    if (!answersMessages) co_await qCoro(&never_, &ClockSignal::fired);
    // Always holds a value: an empty providerAnswer arrives as an empty byte array, not as
    // nullopt.
    co_return std::optional(providerAnswer);
}

FakeTunnelManager::FakeTunnelManager(FakeNetworkExtension* n) : ne_(n), conn(n, true) {}

QCoro::Task<> FakeTunnelManager::saveToPreferences() {
    ++saves;
    if (saveError) throw *saveError;
    // Matching by pointer keeps a manager that is saved twice on the list once. shared_from_this()
    // needs the manager to be owned by a shared_ptr, as both functions that create one here see
    // to.
    bool known = false;
    for (auto& m : ne_->saved) known = known || m.get() == this;
    if (!known) ne_->saved.push_back(shared_from_this());
    co_return;
}

// Reads nothing back: the configuration keeps whatever was last assigned to it.
QCoro::Task<> FakeTunnelManager::loadFromPreferences() {
    ++loads;
    if (loadError) throw *loadError;
    co_return;
}

QCoro::Task<> FakePersonalManager::saveToPreferences() {
    ++saves;
    if (saveError) throw *saveError;
    co_return;
}

QCoro::Task<> FakePersonalManager::loadFromPreferences() {
    ++loads;
    if (loadError) throw *loadError;
    co_return;
}

QCoro::Task<std::vector<std::shared_ptr<ne::TunnelProviderManager>>> FakeNetworkExtension::loadAllFromPreferences() {
    ++loadAllCalls;
    if (loadAllError) throw *loadAllError;
    // A vector of derived pointers does not convert to one of base pointers, so it is rebuilt. The
    // managers themselves are shared, not copied.
    std::vector<std::shared_ptr<ne::TunnelProviderManager>> out(saved.begin(), saved.end());
    co_return out;
}

// The new manager joins the saved list only when it is saved; until then lastMade is the test's
// way to it.
std::shared_ptr<ne::TunnelProviderManager> FakeNetworkExtension::makeTunnelProviderManager() {
    lastMade = std::make_shared<FakeTunnelManager>(this);
    return lastMade;
}

// Goes straight onto the list without a save, so the manager looks stored from earlier and its
// saves count is still 0.
std::shared_ptr<FakeTunnelManager> FakeNetworkExtension::addSaved(const QString& bundleId) {
    auto m = std::make_shared<FakeTunnelManager>(this);
    ne::TunnelProviderProtocol p;
    p.providerBundleIdentifier = bundleId;
    m->protocolConfiguration = p;
    m->isEnabled = true;
    saved.push_back(m);
    return m;
}

void FakeSystemExtensions::submitActivationRequest(QString identifier, std::weak_ptr<sysext::RequestDelegate> d) {
    requests.append(identifier);
    last = d;
    // Fixed at submission: changing the answer before the timer fires does not affect this
    // request.
    const Answer a = answer;
    QTimer::singleShot(0, [d, a] {
        // The weak pointer is locked only now, so a delegate that died in the meantime gets no
        // callback.
        auto delegate = d.lock();
        if (!delegate) return;
        switch (a) {
        case Answer::Finish: delegate->requestDidFinish(0); break;
        case Answer::NeedsApproval: delegate->requestNeedsUserApproval(); break;
        case Answer::Fail:
            delegate->requestDidFail(ne::PlatformError(QStringLiteral("OSSystemExtensionErrorDomain"), 4,
                                                       QStringLiteral("확장을 찾지 못했습니다.")));
            break;
        case Answer::Silent: break;
        }
    });
}

QCoro::Task<qint32> FakeKeychain::deleteItems(sec::ItemQuery q) {
    const auto before = items.size();
    // Service and account together form the key. If nothing matched, the size is unchanged and the
    // result is "not found" instead of success.
    std::erase_if(items, [&](const Item& i) { return i.service == q.service && i.account == q.account; });
    co_return before == items.size() ? sec::kErrSecItemNotFound : sec::kErrSecSuccess;
}

QCoro::Task<qint32> FakeKeychain::addItem(sec::ItemQuery q, QByteArray secret) {
    // A forced failure stores nothing. Otherwise an existing key is refused, so replacing a secret
    // takes a delete first.
    if (addStatus != sec::kErrSecSuccess) co_return addStatus;
    for (const auto& i : items)
        if (i.service == q.service && i.account == q.account) co_return sec::kErrSecDuplicateItem;
    // References run ref-1, ref-2 and so on. The counter never goes back, so an item that is added
    // again gets a new reference.
    items.push_back({q.service, q.account, secret, QByteArray("ref-") + QByteArray::number(++next)});
    co_return sec::kErrSecSuccess;
}

QCoro::Task<sec::CopyResult> FakeKeychain::copyPersistentReference(sec::ItemQuery q) {
    // A forced status wins over the stored items and never carries a reference, even if it is the
    // success code.
    if (copyStatus) co_return sec::CopyResult{*copyStatus, std::nullopt};
    for (const auto& i : items)
        if (i.service == q.service && i.account == q.account)
            co_return sec::CopyResult{sec::kErrSecSuccess, copyWithoutData ? std::nullopt : std::optional(i.ref)};
    co_return sec::CopyResult{sec::kErrSecItemNotFound, std::nullopt};
}

// Looks at the account alone, across all services.
int FakeKeychain::count(const QString& account) const {
    int n = 0;
    for (const auto& i : items) n += i.account == account;
    return n;
}

QByteArray FakeKeychain::secretOf(const QString& account) const {
    for (const auto& i : items)
        if (i.account == account) return i.secret;
    return {};
}

Json FakeSuite::value(const QString& key) const {
    auto it = values.find(toStd(key));
    return it == values.end() ? Json() : *it;
}

std::shared_ptr<fnd::DefaultsSuite> FakeFoundation::defaultsSuite(const QString& name) {
    // Noted even when the suite is then refused, so a test can check which name was asked for.
    suiteNamesAsked.append(name);
    if (!suitesOpen) return nullptr;
    return suite(name);
}

// Creates the suite on first use and returns the same one afterwards, so test and host share it
// whoever asks first. It ignores suitesOpen, so a test can look inside even while the host is
// refused.
std::shared_ptr<FakeSuite> FakeFoundation::suite(const QString& name) {
    auto& s = suites[name];
    if (!s) s = std::make_shared<FakeSuite>();
    return s;
}

Json FakeFoundation::infoValue(const QString& key) const {
    auto it = info.find(toStd(key));
    return it == info.end() ? Json() : *it;
}

}  // namespace tovar::test
