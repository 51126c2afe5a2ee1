#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QVariantList>

#include <optional>

namespace tovar {

class AppState;

// The 케스토패스 app rows (id, label, icon, initial, checked). Follows changed()
// and resets only when the rows differ, so the list keeps its place while the
// controller ticks. While `held` (the pointer is over the list), a tick only
// changes rows where they stand; the new order comes when the hold ends.
class DesktopAppModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(bool held READ held WRITE setHeld NOTIFY heldChanged)
public:
    explicit DesktopAppModel(AppState* state);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void refresh();
    // The row of an app id, or -1.
    Q_INVOKABLE int rowOf(const QString& id) const;
    bool held() const { return held_; }
    void setHeld(bool held);

signals:
    void heldChanged();

private:
    // The next rows in the order shown now, or none when they are not the same apps.
    std::optional<QVariantList> inPlace(const QVariantList& next) const;
    bool held_ = false;
    QPointer<AppState> state_;
    QVariantList rows_;
};

}  // namespace tovar
