#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QVariantList>

namespace tovar {

class AppState;

// The 케스토패스 app rows (id, label, icon, initial, checked). Follows changed()
// and resets only when the rows differ, so the list keeps its place while the
// controller ticks.
class DesktopAppModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit DesktopAppModel(AppState* state);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void refresh();
    // The row of an app id, or -1.
    Q_INVOKABLE int rowOf(const QString& id) const;

private:
    QPointer<AppState> state_;
    QVariantList rows_;
};

}  // namespace tovar
