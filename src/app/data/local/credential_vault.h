#pragma once

#include "data/api/models/config_models.h"
#include "platform/preference_store.h"
#include "platform/secure_store.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace tovar {

// The saved login for automatic re-login: in the secure store when it works,
// otherwise in the (user-only) preference file with the password scrambled.
class CredentialVault {
public:
    CredentialVault(std::shared_ptr<SecureStore> secureStore, std::shared_ptr<PreferenceStoreOpener> openPreferences,
                    QString segment);

    // None when nothing usable is saved.
    QCoro::Task<std::optional<SavedCredentials>> read();
    QCoro::Task<> save(QString username, QString password);
    // Completes even when the secure store fails.
    QCoro::Task<> clear();

    // Whether the secure store answered the last read of both values or the last write.
    bool secureAvailable() const { return secureAvailable_; }

    QString userKey() const;
    QString passKey() const;

    // The scramble of the fallback copy: obfuscation, not encryption.
    static QString obfuscate(const QString& text);
    // The empty text when the input is not base64url or not UTF-8 after unscrambling.
    static QString deobfuscate(const QString& text);

private:
    std::shared_ptr<SecureStore> secureStore_;
    std::shared_ptr<PreferenceStoreOpener> openPreferences_;
    QString segment_;
    bool secureAvailable_ = true;
};

}  // namespace tovar
