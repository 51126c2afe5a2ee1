#pragma once

#include "data/api/models/vpn_server.h"

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>

#include <optional>

namespace tovar {

class AppState;

// The controller's visible servers as list rows. Follows changed() with the
// smallest change it can name: nothing when neither the visible list, the
// selection, the tunnel being up nor the favourites moved (the ticker's case);
// dataChanged for rows whose fields changed; removes, a re-order and inserts
// when the membership or the order changed, so the list keeps its scroll
// position. A new role is a field of Row, a Role and a roleNames() entry.
class ServerListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        NameRole,
        ProtocolRole,
        CountryRole,
        HealthRole,
        UsersRole,
        SelectedRole,
        ConnectedRole,
        FavoriteRole,
        LatencyRole,
        AvailableRole,
    };

    struct Row {
        QString id;
        QString name;
        QString protocol;
        QString country;
        QString health;
        QString users;
        bool selected = false;
        bool connected = false;
        bool favorite = false;
        QString latency;
        // No engine here speaks its protocol: shown, never dialled.
        bool available = true;
        // What the selection is matched on.
        bool custom = false;
        QString key;
        bool operator==(const Row&) const = default;
    };

    explicit ServerListModel(AppState* state);

    // "접속자 12명"; a row without a known engine says it cannot be used.
    static QString usersText(qint64 activeCount, bool unknownProtocol);

    // "측정 중…" while the probe runs, "42 ms" once timed, "—" when the probe
    // could not reach it, nothing before the first run.
    static QString latencyText(bool measuring, bool probed, std::optional<qint64> ms, bool measurable = true);
    // The row of the selected server, or -1.
    Q_INVOKABLE int selectedRow() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<Row>& rows() const { return rows_; }
    void refresh();

private:
    // What the rows were built from; equal inputs give equal rows.
    struct Inputs {
        QList<VpnServer> visible;
        quint64 visibleRevision = 0;
        std::optional<std::pair<bool, QString>> selectedKey;  // isCustom, physical key
        bool up = false;
        QSet<QString> favoriteIds;
        bool measuring = false;
        bool measured = false;
        bool same(const Inputs& o) const;
        // Equal but for the selection and whether the tunnel is up.
        bool sameBesidesSelection(const Inputs& o) const;
        // The visible twin of the selected machine is the one highlighted.
        bool selects(const Row& r) const { return selectedKey && r.custom == selectedKey->first && r.key == selectedKey->second; }
    };
    Inputs inputs() const;
    QList<Row> build(const Inputs& in) const;
    // Moves rows_ to `next` through removes, one re-order and inserts; false
    // when that would take more steps than a reset is worth.
    bool applyMembership(const QList<Row>& next);
    void applyValues(const QList<Row>& next);
    // Only the selected and connected marks move: the rows they leave and reach change.
    void applySelection(const Inputs& in);

    QPointer<AppState> state_;
    Inputs built_;
    QList<Row> rows_;
};

}  // namespace tovar
