/*
 * Adds typed access on top of the abstract value() and set(). Getters fetch the raw Json and check
 * its kind before converting, so a mismatch gives none instead of a conversion error. Setters wrap
 * the argument as Json and return the task of set() itself, so its failures reach whoever awaits
 * them.
 */
#include "platform/preference_store.h"

namespace tovar {

std::optional<QString> PreferenceStore::getString(const QString& key) const {
    auto v = value(key);
    if (!v || !v->is_string()) return std::nullopt;
    return fromStd(v->get<std::string>());
}

std::optional<bool> PreferenceStore::getBool(const QString& key) const {
    auto v = value(key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::optional<qint64> PreferenceStore::getInt(const QString& key) const {
    auto v = value(key);
    // A real is not converted: a stored 3.0 gives none.
    if (!v || !v->is_number_integer()) return std::nullopt;
    // Without this check 9223372036854775808, one past the qint64 maximum, would come back
    // negative.
    if (v->is_number_unsigned() && v->get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    return v->get<qint64>();
}

std::optional<QStringList> PreferenceStore::getStringList(const QString& key) const {
    auto v = value(key);
    if (!v || !v->is_array()) return std::nullopt;
    QStringList out;
    for (const auto& e : *v) {
        if (!e.is_string()) return std::nullopt;
        out << fromStd(e.get<std::string>());
    }
    return out;
}

QCoro::Task<> PreferenceStore::setString(QString key, QString v) { return set(std::move(key), Json(v.toStdString())); }
QCoro::Task<> PreferenceStore::setBool(QString key, bool v) { return set(std::move(key), Json(v)); }
QCoro::Task<> PreferenceStore::setInt(QString key, qint64 v) { return set(std::move(key), Json(v)); }
QCoro::Task<> PreferenceStore::setStringList(QString key, QStringList v) {
    // Starts as an explicit array so that an empty list is stored as [] and reads back as an empty
    // list, not as none.
    Json arr = Json::array();
    for (const auto& s : v) arr.push_back(s.toStdString());
    return set(std::move(key), std::move(arr));
}

}  // namespace tovar
