#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QString>

#include <optional>

namespace tovar {

class AppState;

// The controller's visible servers as list rows. Follows changed(): when the
// same rows stay in the same order only their values are refreshed, so the
// list keeps its scroll position while the ticker runs.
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
        bool operator==(const Row&) const = default;
    };

    explicit ServerListModel(AppState* state);

    // "접속자 12명", with " · 엔진 준비 중" for a row without a known engine.
    static QString usersText(qint64 activeCount, bool unknownProtocol);

    // "측정 중…" while the probe runs, "42 ms" once timed, "—" when the probe
    // could not reach it, nothing before the first run.
    static QString latencyText(bool measuring, bool probed, std::optional<qint64> ms);
    // The row of the selected server, or -1.
    Q_INVOKABLE int selectedRow() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<Row>& rows() const { return rows_; }
    void refresh();

private:
    QList<Row> build() const;
    QPointer<AppState> state_;
    QList<Row> rows_;
};

}  // namespace tovar
