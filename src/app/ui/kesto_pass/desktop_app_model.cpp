/*
 * Keeps a copy of the app rows from AppState and serves it to a view by role. The constructor
 * takes the first copy and connects changed() to refresh(), which replaces it later. data() and
 * rowOf() read that copy, not the state, so answers stay in step with the last reset.
 */
#include "ui/kesto_pass/desktop_app_model.h"

#include "state/app_state.h"

namespace tovar {

namespace {
// The position sets the role number: data() and roleNames() both count from Qt::UserRole + 1, so
// "label" at 1 is Qt::UserRole + 2.
const QList<QByteArray> kRoles = {"id", "label", "icon", "initial", "checked"};
}

DesktopAppModel::DesktopAppModel(AppState* state) : QAbstractListModel(state), state_(state) {
    rows_ = state->kestoPassApps();
    QObject::connect(state, &AppState::changed, this, &DesktopAppModel::refresh);
}

void DesktopAppModel::refresh() {
    if (!state_) return;
    QVariantList next = state_->kestoPassApps();
    if (next == rows_) return;
    beginResetModel();
    rows_ = std::move(next);
    endResetModel();
}

int DesktopAppModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant DesktopAppModel::data(const QModelIndex& index, int role) const {
    const int r = role - Qt::UserRole - 1;
    if (!index.isValid() || index.row() >= rows_.size() || r < 0 || r >= kRoles.size()) return {};
    return rows_[index.row()].toMap().value(QString::fromLatin1(kRoles[r]));
}

QHash<int, QByteArray> DesktopAppModel::roleNames() const {
    QHash<int, QByteArray> names;
    for (int i = 0; i < kRoles.size(); ++i) names.insert(Qt::UserRole + 1 + i, kRoles[i]);
    return names;
}

int DesktopAppModel::rowOf(const QString& id) const {
    for (int i = 0; i < rows_.size(); ++i)
        if (rows_[i].toMap().value(QStringLiteral("id")).toString() == id) return i;
    return -1;
}

}  // namespace tovar
