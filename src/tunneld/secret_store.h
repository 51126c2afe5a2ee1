#pragma once

#include "common/ipc_frame.h"

#include <QString>

#include <optional>
#include <vector>

namespace tovar::tunneld {

using ipc::Json;

// The keychain of VPN secrets: a root-only file, items by owner, service and
// account; a persistent reference is an opaque id. Secrets leave only to engines.
class SecretStore {
public:
    static constexpr int kMaxItemsPerOwner = 64;
    static constexpr qsizetype kMaxSecretBytes = 8 * 1024;
    explicit SecretStore(QString path);
    bool roomFor(uint owner) const;
    qint32 remove(uint owner, const QString& service, const QString& account);
    qint32 add(uint owner, const QString& service, const QString& account, const QString& secret);
    std::optional<QString> reference(uint owner, const QString& service, const QString& account) const;
    std::optional<QString> secretFor(uint owner, const QString& reference) const;

private:
    struct Item {
        uint owner;
        QString service, account, ref, secret;
    };
    void load();
    bool save(const std::vector<Item>& items) const;
    QString path_;
    std::vector<Item> items_;
};

}  // namespace tovar::tunneld
