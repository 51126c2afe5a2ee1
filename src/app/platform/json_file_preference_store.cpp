/*
 * Serves preferences out of data_, a JSON object in memory that mirrors one file. The opener
 * builds the store on its first open() and hands the same one to later callers; building it
 * prepares the directory and loads the file. Reads then touch memory alone, while a set, or a
 * remove that finds its key, changes data_ and then writes the whole object out. One value filter
 * guards both loading and setting, so data_ holds just texts, truth values, numbers and lists of
 * texts.
 */
#include "platform/json_file_preference_store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace tovar {

namespace {
constexpr auto kFileName = "preferences.json";
constexpr qint64 kMaxFileBytes = 32 * 1024 * 1024;

// Null, objects and lists with a non-text element are refused: ["a", 1] fails, while an empty list
// passes.
bool isStorable(const Json& v) {
    if (v.is_string() || v.is_boolean() || v.is_number()) return true;
    if (v.is_array()) {
        for (const auto& e : v)
            if (!e.is_string()) return false;
        return true;
    }
    return false;
}
}  // namespace

QString JsonFilePreferenceStore::defaultDirectory() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME counts as unset, so "cfg" still leads to ~/.config/miranto.
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/miranto");
}

JsonFilePreferenceStore::JsonFilePreferenceStore(QString path) : path_(std::move(path)) {}

std::shared_ptr<JsonFilePreferenceStore> JsonFilePreferenceStore::openIn(const QString& dir) {
    QDir().mkpath(dir);
    // Set on every open, so an existing directory is narrowed too; the execute bit is what lets
    // the owner enter it.
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    std::shared_ptr<JsonFilePreferenceStore> store(new JsonFilePreferenceStore(dir + QLatin1Char('/') + kFileName));
    store->load();
    return store;
}

void JsonFilePreferenceStore::load() {
    QFile f(path_);
    // A missing file is a normal first run: data_ stays empty and nothing is set aside.
    if (!f.exists()) return;
    bool ok = false;
    if (f.open(QIODevice::ReadOnly) && f.size() <= kMaxFileBytes) {
        Json parsed = parseJson(f.readAll());
        if (parsed.is_object()) {
            data_ = Json::object();
            // Entries of other kinds are skipped without rejecting the file; the next persist()
            // writes it without them.
            for (auto it = parsed.begin(); it != parsed.end(); ++it)
                if (isStorable(it.value())) data_[it.key()] = it.value();
            ok = true;
        }
    }
    f.close();
    if (ok) return;
    // Keep what was there for support rather than overwriting it on the next write.
    // rename() refuses an existing target, so a second bad file within the same
    // second gets a numbered name instead of staying where the next write lands.
    const QString stem = path_ + QStringLiteral(".corrupt-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    setAside_.clear();
    // Tries the plain stem, then -1 up to -99. When no rename succeeds, setAside_ stays empty.
    for (int n = 0; n < 100 && setAside_.isEmpty(); ++n) {
        const QString candidate = n == 0 ? stem : stem + QLatin1Char('-') + QString::number(n);
        if (!QFile::exists(candidate) && QFile::rename(path_, candidate)) setAside_ = candidate;
    }
    data_ = Json::object();
}

void JsonFilePreferenceStore::persist() {
    QSaveFile f(path_);
    if (!f.open(QIODevice::WriteOnly))
        throw PreferenceStoreException("cannot write preferences: " + f.errorString().toStdString());
    // Narrowed before any content goes in, so the values are never in a file with wider
    // permissions.
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    const std::string text = dumpJson(data_, 1);
    f.write(text.data(), static_cast<qint64>(text.size()));
    // QSaveFile remembers a failed write and makes commit() return false, so this one check covers
    // the write above; the old file stays in place on failure.
    if (!f.commit()) throw PreferenceStoreException("cannot write preferences: " + f.errorString().toStdString());
}

std::optional<Json> JsonFilePreferenceStore::value(const QString& key) const {
    auto it = data_.find(key.toStdString());
    if (it == data_.end()) return std::nullopt;
    return *it;
}

QStringList JsonFilePreferenceStore::keys() const {
    QStringList out;
    for (auto it = data_.begin(); it != data_.end(); ++it) out << fromStd(it.key());
    return out;
}

QCoro::Task<> JsonFilePreferenceStore::set(QString key, Json value) {
    if (!isStorable(value)) throw PreferenceStoreException("value kind not storable: " + key.toStdString());
    data_[key.toStdString()] = std::move(value);
    persist();
    co_return;
}

QCoro::Task<> JsonFilePreferenceStore::remove(QString key) {
    // An absent key leaves the file untouched.
    if (data_.erase(key.toStdString()) > 0) persist();
    co_return;
}

JsonFilePreferenceStoreOpener::JsonFilePreferenceStoreOpener(QString dir) : dir_(std::move(dir)) {}

QCoro::Task<PreferenceStorePtr> JsonFilePreferenceStoreOpener::open() {
    // One store per file for the run: the vault's fallback and the app storage share it.
    if (!opened_) opened_ = JsonFilePreferenceStore::openIn(dir_);
    // A copy: QCoro's co_return moves from a named lvalue, which would empty opened_.
    PreferenceStorePtr shared = opened_;
    co_return shared;
}

}  // namespace tovar
