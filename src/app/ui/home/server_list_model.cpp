#include "ui/home/server_list_model.h"

#include "domain/servers/server_options.h"
#include "state/app_state.h"

namespace tovar {

ServerListModel::ServerListModel(AppState* state) : QAbstractListModel(state), state_(state) {
    rows_ = build();
    QObject::connect(state, &AppState::changed, this, &ServerListModel::refresh);
}

QString ServerListModel::usersText(qint64 activeCount, bool unknownProtocol) {
    QString text = QStringLiteral("접속자 ") + QString::number(activeCount) + QStringLiteral("명");
    if (unknownProtocol) text += QStringLiteral(" · 엔진 준비 중");
    return text;
}

QString ServerListModel::latencyText(bool measuring, bool probed, std::optional<qint64> ms) {
    if (measuring) return QStringLiteral("측정 중…");
    if (ms) return QString::number(*ms) + QStringLiteral(" ms");
    return probed ? QStringLiteral("—") : QString();
}

int ServerListModel::selectedRow() const {
    for (qsizetype i = 0; i < rows_.size(); ++i)
        if (rows_[i].selected) return int(i);
    return -1;
}

QList<ServerListModel::Row> ServerListModel::build() const {
    QList<Row> out;
    if (!state_) return out;
    const auto& selected = state_->selectedServer();
    const bool up = isUp(state_->status().phase);
    for (const VpnServer& s : state_->visible()) {
        Row r;
        r.id = s.id;
        r.name = s.name;
        r.protocol = wireName(s.protocol);
        r.country = countryCodeOf(s);
        r.health = name(s.health());
        r.users = usersText(s.activeCount, s.protocol == ServerProtocol::unknown);
        // The visible twin of the selected machine is the one highlighted.
        r.selected = samePhysicalServer(s, selected);
        r.connected = r.selected && up;
        r.favorite = state_->isFavorite(s.id);
        r.latency = latencyText(state_->measuringLatencies(), state_->latenciesMeasured(), s.latencyMs);
        out << r;
    }
    return out;
}

void ServerListModel::refresh() {
    QList<Row> next = build();
    bool sameRows = next.size() == rows_.size();
    for (qsizetype i = 0; sameRows && i < next.size(); ++i) sameRows = next[i].id == rows_[i].id;
    if (!sameRows) {
        beginResetModel();
        rows_ = std::move(next);
        endResetModel();
        return;
    }
    for (qsizetype i = 0; i < next.size(); ++i) {
        if (next[i] == rows_[i]) continue;
        rows_[i] = next[i];
        emit dataChanged(index(int(i)), index(int(i)));
    }
}

int ServerListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant ServerListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rows_.size()) return {};
    const Row& r = rows_[index.row()];
    switch (role) {
    case IdRole: return r.id;
    case NameRole: return r.name;
    case ProtocolRole: return r.protocol;
    case CountryRole: return r.country;
    case HealthRole: return r.health;
    case UsersRole: return r.users;
    case SelectedRole: return r.selected;
    case ConnectedRole: return r.connected;
    case FavoriteRole: return r.favorite;
    case LatencyRole: return r.latency;
    default: return {};
    }
}

QHash<int, QByteArray> ServerListModel::roleNames() const {
    return {{IdRole, "serverId"},        {NameRole, "name"},         {ProtocolRole, "protocol"},
            {CountryRole, "countryCode"}, {HealthRole, "health"},     {UsersRole, "usersText"},
            {SelectedRole, "selected"},   {ConnectedRole, "connected"}, {FavoriteRole, "favorite"},
            {LatencyRole, "latencyText"}};
}

}  // namespace tovar
