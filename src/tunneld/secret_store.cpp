#include "tunneld/secret_store.h"

#include <QFile>
#include <QSaveFile>
#include <QUuid>

namespace tovar::tunneld {

namespace {
constexpr qint32 kSuccess = 0, kNotFound = -25300, kDuplicate = -25299, kIoError = -36;
}

SecretStore::SecretStore(QString path) : path_(std::move(path)) { load(); }

void SecretStore::load() {
    QFile f(path_);
    if (!f.open(QIODevice::ReadOnly)) return;
    const Json j = Json::parse(f.readAll().toStdString(), nullptr, false);
    if (!j.is_array()) return;
    for (const auto& i : j) {
        if (!i.is_object()) continue;
        items_.push_back({i.value("owner", 0u), QString::fromStdString(i.value("service", "")),
                          QString::fromStdString(i.value("account", "")), QString::fromStdString(i.value("ref", "")),
                          QString::fromStdString(i.value("secret", ""))});
    }
}

bool SecretStore::save() const {
    Json j = Json::array();
    for (const auto& i : items_)
        j.push_back({{"owner", i.owner}, {"service", i.service.toStdString()}, {"account", i.account.toStdString()},
                     {"ref", i.ref.toStdString()}, {"secret", i.secret.toStdString()}});
    QSaveFile f(path_);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    f.write(QByteArray::fromStdString(j.dump()));
    return f.commit();
}

qint32 SecretStore::remove(uint owner, const QString& service, const QString& account) {
    const auto before = items_.size();
    std::erase_if(items_, [&](const Item& i) { return i.owner == owner && i.service == service && i.account == account; });
    if (before == items_.size()) return kNotFound;
    return save() ? kSuccess : kIoError;
}

qint32 SecretStore::add(uint owner, const QString& service, const QString& account, const QString& secret) {
    for (const auto& i : items_)
        if (i.owner == owner && i.service == service && i.account == account) return kDuplicate;
    items_.push_back({owner, service, account, QUuid::createUuid().toString(QUuid::WithoutBraces), secret});
    if (save()) return kSuccess;
    items_.pop_back();
    return kIoError;
}

std::optional<QString> SecretStore::reference(uint owner, const QString& service, const QString& account) const {
    for (const auto& i : items_)
        if (i.owner == owner && i.service == service && i.account == account) return i.ref;
    return std::nullopt;
}

std::optional<QString> SecretStore::secretFor(uint owner, const QString& reference) const {
    for (const auto& i : items_)
        if (i.owner == owner && i.ref == reference) return i.secret;
    return std::nullopt;
}

}  // namespace tovar::tunneld
