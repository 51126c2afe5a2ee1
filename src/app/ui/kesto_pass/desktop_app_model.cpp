/*
 * Mirrors the controller's app rows in a list of its own and compares the two on each change
 * signal. Equal lists end the pass. Different ones cause a reset, except while a hold is on and
 * the ids are still the same; then rows are overwritten where they stand. Ending the hold runs the
 * pass again, which brings in the order that was kept back.
 */
#include "ui/kesto_pass/desktop_app_model.h"

#include "state/app_state.h"

namespace tovar {

namespace {
// The position here fixes the role number: "id" is Qt::UserRole + 1 and "checked" is Qt::UserRole
// + 5.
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
    if (held_)
        if (auto kept = inPlace(next)) {
            for (int i = 0; i < rows_.size(); ++i)
                if (rows_[i] != (*kept)[i]) {
                    rows_[i] = (*kept)[i];
                    emit dataChanged(index(i), index(i));
                }
            return;
        }
    beginResetModel();
    rows_ = std::move(next);
    endResetModel();
}

int DesktopAppModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant DesktopAppModel::data(const QModelIndex& index, int role) const {
    // Qt::DisplayRole is 0 and gives -257 here, so built-in roles below Qt::UserRole get an empty
    // value.
    const int r = role - Qt::UserRole - 1;
    if (!index.isValid() || index.row() >= rows_.size() || r < 0 || r >= kRoles.size()) return {};
    return rows_[index.row()].toMap().value(QString::fromLatin1(kRoles[r]));
}

QHash<int, QByteArray> DesktopAppModel::roleNames() const {
    QHash<int, QByteArray> names;
    for (int i = 0; i < kRoles.size(); ++i) names.insert(Qt::UserRole + 1 + i, kRoles[i]);
    return names;
}

void DesktopAppModel::setHeld(bool held) {
    if (held_ == held) return;
    held_ = held;
    emit heldChanged();
    if (!held_) refresh();
}

std::optional<QVariantList> DesktopAppModel::inPlace(const QVariantList& next) const {
    if (next.size() != rows_.size()) return std::nullopt;
    const QString key = QStringLiteral("id");
    QHash<QString, QVariant> byId;
    byId.reserve(next.size());
    for (const QVariant& row : next) byId.insert(row.toMap().value(key).toString(), row);
    QVariantList kept;
    kept.reserve(rows_.size());
    for (const QVariant& row : rows_) {
        auto it = byId.constFind(row.toMap().value(key).toString());
        // An app that came or went ends up here or at the size check, and refresh() then resets
        // even during a hold.
        if (it == byId.constEnd()) return std::nullopt;
        kept << *it;
    }
    return kept;
}

int DesktopAppModel::rowOf(const QString& id) const {
    for (int i = 0; i < rows_.size(); ++i)
        if (rows_[i].toMap().value(QStringLiteral("id")).toString() == id) return i;
    return -1;
}

}  // namespace tovar
