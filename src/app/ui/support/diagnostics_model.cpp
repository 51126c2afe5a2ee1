/*
 * Presents the check results held by AppState as a read-only list. The rows are copied once on
 * construction and again from refresh() on changed(), and the view reads the copy.
 */
#include "ui/support/diagnostics_model.h"

#include "state/app_state.h"

namespace tovar {

DiagnosticsModel::DiagnosticsModel(AppState* state) : QAbstractListModel(state), state_(state) {
    rows_ = state->diagnostics();
    QObject::connect(state, &AppState::changed, this, &DiagnosticsModel::refresh);
}

void DiagnosticsModel::refresh() {
    if (!state_) return;
    QList<DiagnosticEntry> next = state_->diagnostics();
    // Compares whole entries in order, so a moved entry also causes a reset.
    if (next == rows_) return;
    beginResetModel();
    rows_ = std::move(next);
    endResetModel();
}

int DiagnosticsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant DiagnosticsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rows_.size()) return {};
    const DiagnosticEntry& e = rows_[index.row()];
    switch (role) {
        case TitleRole: return e.title;
        case DetailRole: return e.detail;
        case OkRole: return e.ok;
        default: return {};
    }
}

QHash<int, QByteArray> DiagnosticsModel::roleNames() const {
    // A new role needs an entry here and a case in data().
    return {{TitleRole, "title"}, {DetailRole, "detail"}, {OkRole, "ok"}};
}

}  // namespace tovar
