#pragma once

#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>

namespace tovar {

class PreferenceStoreException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Typed key-value store with an in-memory copy loaded at open. Values are
// text, truth value, integer, real or list of texts (held as Json). Getters
// answer from memory; setters complete when the platform accepted the write.
class PreferenceStore {
public:
    virtual ~PreferenceStore() = default;
    virtual std::optional<Json> value(const QString& key) const = 0;
    virtual QStringList keys() const = 0;
    virtual QCoro::Task<> set(QString key, Json value) = 0;
    virtual QCoro::Task<> remove(QString key) = 0;

    // Typed reads: none when absent or of another kind.
    std::optional<QString> getString(const QString& key) const;
    std::optional<bool> getBool(const QString& key) const;
    std::optional<qint64> getInt(const QString& key) const;
    // A list with an element that is not a text is not a list of texts.
    std::optional<QStringList> getStringList(const QString& key) const;

    QCoro::Task<> setString(QString key, QString v);
    QCoro::Task<> setBool(QString key, bool v);
    QCoro::Task<> setInt(QString key, qint64 v);
    QCoro::Task<> setStringList(QString key, QStringList v);
};

using PreferenceStorePtr = std::shared_ptr<PreferenceStore>;

// Opens the platform store; may take a while (or never finish, in tests).
class PreferenceStoreOpener {
public:
    virtual ~PreferenceStoreOpener() = default;
    virtual QCoro::Task<PreferenceStorePtr> open() = 0;
};

}  // namespace tovar
