/*
 * Keeps VPN secrets in memory and mirrors them to one JSON file. The file is read once, at
 * construction; after that every change is made on a copy of the list, written out, and only then
 * adopted, so memory never runs ahead of the disk. Lookups compare the owner as well, so one
 * user's reference finds nothing for another.
 */
#include "tunneld/secret_store.h"

#include "common/json_depth.h"

#include <QFile>
#include <QSaveFile>
#include <QUuid>

namespace tovar::tunneld {

namespace {
// These go to clients as the status of keychain requests. TunnelService::dispatch writes the value
// of kNotFound out as a literal, so change both together.
constexpr qint32 kSuccess = 0, kNotFound = -25300, kDuplicate = -25299, kIoError = -36;
}

SecretStore::SecretStore(QString path) : path_(std::move(path)) { load(); }

// A missing file leaves the store empty, and a malformed item is skipped without losing the rest.
void SecretStore::load() {
    QFile f(path_);
    if (!f.open(QIODevice::ReadOnly)) return;
    const Json j = ipc::parseBoundedJson<Json>(f.readAll().toStdString(), 4);
    if (!j.is_array()) return;
    auto text = [](const Json& o, const char* key, std::string* out) {
        auto it = o.find(key);
        if (it == o.end() || !it->is_string()) return false;
        *out = it->get<std::string>();
        return true;
    };
    for (const auto& i : j) {
        if (!i.is_object()) continue;
        auto owner = i.find("owner");
        std::string service, account, ref, secret;
        // The range is checked before narrowing to 32 bits: an owner of 4294967296 would otherwise
        // become 0, which is root.
        if (owner == i.end() || !owner->is_number_unsigned() || owner->get<quint64>() > UINT32_MAX ||
            !text(i, "service", &service) || !text(i, "account", &account) || !text(i, "ref", &ref) ||
            !text(i, "secret", &secret))
            continue;
        items_.push_back({uint(owner->get<quint64>()), QString::fromStdString(service), QString::fromStdString(account),
                          QString::fromStdString(ref), QString::fromStdString(secret)});
    }
}

// add does not check this limit itself, so callers must ask first. With 63 items there is room for
// one more, with 64 there is none.
bool SecretStore::roomFor(uint owner) const {
    int n = 0;
    for (const auto& i : items_) n += i.owner == owner;
    return n < kMaxItemsPerOwner;
}

// Takes the candidate list as an argument, so a failed write leaves items_ as it was.
bool SecretStore::save(const std::vector<Item>& items) const {
    Json j = Json::array();
    for (const auto& i : items)
        j.push_back({{"owner", i.owner}, {"service", i.service.toStdString()}, {"account", i.account.toStdString()},
                     {"ref", i.ref.toStdString()}, {"secret", i.secret.toStdString()}});
    QSaveFile f(path_);
    if (!f.open(QIODevice::WriteOnly)) return false;
    // Set before any data is written, so the secrets are never in a file that others can read.
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    const QByteArray data = QByteArray::fromStdString(j.dump(-1, ' ', false, Json::error_handler_t::replace));
    // Returning without commit discards the temporary file, and the previous store stays in place.
    if (f.write(data) != data.size()) return false;
    return f.commit();
}

qint32 SecretStore::remove(uint owner, const QString& service, const QString& account) {
    auto next = items_;
    std::erase_if(next, [&](const Item& i) { return i.owner == owner && i.service == service && i.account == account; });
    if (next.size() == items_.size()) return kNotFound;
    if (!save(next)) return kIoError;
    items_ = std::move(next);
    return kSuccess;
}

qint32 SecretStore::add(uint owner, const QString& service, const QString& account, const QString& secret) {
    // An existing item is not overwritten; to change a secret, remove it and add it again.
    for (const auto& i : items_)
        if (i.owner == owner && i.service == service && i.account == account) return kDuplicate;
    if (secret.toUtf8().size() > kMaxSecretBytes) return kIoError;
    auto next = items_;
    // The reference is new on every add, so one saved before a remove and add no longer resolves.
    next.push_back({owner, service, account, QUuid::createUuid().toString(QUuid::WithoutBraces), secret});
    if (!save(next)) return kIoError;
    items_ = std::move(next);
    return kSuccess;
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
