#pragma once

#include "platform/preference_store.h"

#include <QHash>
#include <QString>

namespace tovar {

// One JSON object in one file, loaded whole at open and rewritten atomically
// on every change. Directory 0700, file 0600. A file that cannot be read as a
// JSON object is moved aside and the store starts empty.
class JsonFilePreferenceStore final : public PreferenceStore {
public:
    // Opens (or creates) the store in dir; never throws for a bad file.
    static std::shared_ptr<JsonFilePreferenceStore> openIn(const QString& dir);
    // $XDG_CONFIG_HOME/miranto, or ~/.config/miranto.
    static QString defaultDirectory();

    std::optional<Json> value(const QString& key) const override;
    QStringList keys() const override;
    QCoro::Task<> set(QString key, Json value) override;
    QCoro::Task<> remove(QString key) override;

    QString filePath() const { return path_; }
    // Where a bad file was moved at open, if one was.
    QString setAsidePath() const { return setAside_; }

private:
    explicit JsonFilePreferenceStore(QString path);
    void load();
    void persist();  // throws PreferenceStoreException when the write fails
    QString path_;
    QString setAside_;
    Json data_ = Json::object();
};

class JsonFilePreferenceStoreOpener final : public PreferenceStoreOpener {
public:
    explicit JsonFilePreferenceStoreOpener(QString dir = JsonFilePreferenceStore::defaultDirectory());
    QCoro::Task<PreferenceStorePtr> open() override;

private:
    QString dir_;
    PreferenceStorePtr opened_;
};

}  // namespace tovar
