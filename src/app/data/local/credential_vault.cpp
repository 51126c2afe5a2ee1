/*
 * Keeps one login pair under two keys derived from the segment and picks between two stores.
 * Reading asks the secure store first and falls back to the preferences when that store throws or
 * lacks a complete, non-empty pair. Saving writes to the preferences only after a secure write has
 * thrown. The fallback copy uses the same keys, with the name as plain text and the password XORed
 * and base64url-coded. Clearing goes on to the preferences whatever the secure store does.
 */
#include "data/local/credential_vault.h"

#include "build_settings.h"

#include <QByteArray>
#include <QStringDecoder>

namespace tovar {

namespace {
// XOR with a repeating key is its own inverse, so this one function serves both directions: 0x41
// with key byte 0x13 gives 0x52, and 0x52 with 0x13 gives 0x41 again. Changing the key makes
// passwords already saved in the preferences unreadable.
QByteArray scramble(QByteArray bytes) {
    static const QByteArray key(settings::kScrambleKey);
    // Without this exit an empty key would make the modulo below divide by zero.
    if (key.isEmpty()) return bytes;
    for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = char(bytes[i] ^ key[i % key.size()]);
    return bytes;
}
}  // namespace

CredentialVault::CredentialVault(std::shared_ptr<SecureStore> secureStore,
                                 std::shared_ptr<PreferenceStoreOpener> openPreferences, QString segment)
    : secureStore_(std::move(secureStore)), openPreferences_(std::move(openPreferences)), segment_(std::move(segment)) {}

QString CredentialVault::userKey() const { return QStringLiteral("tovar.") + segment_ + QStringLiteral(".auto_login.user"); }
QString CredentialVault::passKey() const { return QStringLiteral("tovar.") + segment_ + QStringLiteral(".auto_login.pass"); }

QString CredentialVault::obfuscate(const QString& text) {
    return QString::fromLatin1(scramble(text.toUtf8()).toBase64(QByteArray::Base64UrlEncoding));
}

QString CredentialVault::deobfuscate(const QString& text) {
    // Anything outside Latin-1 cannot be base64url, and toLatin1 would turn it into '?'.
    for (QChar c : text)
        if (c.unicode() > 0x7f) return {};
    auto decoded = QByteArray::fromBase64Encoding(
        text.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return {};
    const QByteArray plain = scramble(*decoded);
    // Stateless makes a multi-byte sequence cut off at the end count as an error instead of being
    // held back for a next call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion to QString is what runs the decoder, so hasError means something only after
    // this line.
    QString out = utf8(plain);
    if (utf8.hasError()) return {};
    return out;
}

QCoro::Task<std::optional<SavedCredentials>> CredentialVault::read() {
    try {
        const auto user = co_await secureStore_->read(userKey());
        const auto pass = co_await secureStore_->read(passKey());
        if (user && pass && !user->isEmpty() && !pass->isEmpty()) {
            secureAvailable_ = true;
            co_return SavedCredentials{*user, *pass};
        }
    } catch (const std::exception&) {
        secureAvailable_ = false;
    }
    const PreferenceStorePtr prefs = co_await openPreferences_->open();
    const auto user = prefs->getString(userKey());
    const auto scrambled = prefs->getString(passKey());
    if (!user || user->isEmpty() || !scrambled || scrambled->isEmpty()) co_return std::nullopt;
    co_return SavedCredentials{*user, deobfuscate(*scrambled)};
}

QCoro::Task<> CredentialVault::save(QString username, QString password) {
    // Tells a failure on the first write, which needs no removal, from one on the second, which
    // leaves a new name in the secure store.
    bool userWritten = false;
    bool failed = false;
    try {
        co_await secureStore_->write(userKey(), username);
        userWritten = true;
        co_await secureStore_->write(passKey(), password);
    } catch (const std::exception&) {
        failed = true;
    }
    if (!failed) {
        secureAvailable_ = true;
        co_return;
    }
    secureAvailable_ = false;
    if (userWritten) {
        // The new name beside the old password would win the next read and fail
        // every re-login; take the pair out so the fallback copy is what is read.
        try {
            co_await secureStore_->remove(userKey());
            co_await secureStore_->remove(passKey());
        } catch (const std::exception&) {
        }
    }
    const PreferenceStorePtr prefs = co_await openPreferences_->open();
    co_await prefs->setString(userKey(), username);
    co_await prefs->setString(passKey(), obfuscate(password));
}

QCoro::Task<> CredentialVault::clear() {
    try {
        co_await secureStore_->remove(userKey());
        co_await secureStore_->remove(passKey());
    } catch (const std::exception&) {
    }
    const PreferenceStorePtr prefs = co_await openPreferences_->open();
    co_await prefs->remove(userKey());
    co_await prefs->remove(passKey());
}

}  // namespace tovar
