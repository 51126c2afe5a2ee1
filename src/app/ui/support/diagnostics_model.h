#pragma once

#include "state/diagnostic_entry.h"

#include <QAbstractListModel>
#include <QList>
#include <QPointer>

namespace tovar {

class AppState;

// The app check's results as list rows: title, detail, ok. Follows
// changed() and resets only when the results themselves changed, so the
// rows stay put while a new pass runs.
class DiagnosticsModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { TitleRole = Qt::UserRole + 1, DetailRole, OkRole };

    explicit DiagnosticsModel(AppState* state);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<DiagnosticEntry>& rows() const { return rows_; }
    void refresh();

private:
    QPointer<AppState> state_;
    QList<DiagnosticEntry> rows_;
};

}  // namespace tovar
