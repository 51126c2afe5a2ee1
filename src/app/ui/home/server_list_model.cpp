/*
 * Presents the app state's servers as list rows and turns state changes into narrow model
 * notifications. Each change signal takes a fresh snapshot of inputs and compares it with the one
 * behind the present rows. An equal snapshot ends there, a change of selection or connection alone
 * edits flags in place, and other changes build a new row list. That list is merged by removes, a
 * reorder, inserts and then value updates, or swapped in by a reset when merging is refused.
 * Snapshot and rows must advance together, or later comparisons would skip needed updates.
 */
#include "ui/home/server_list_model.h"

#include "domain/servers/server_options.h"
#include "services/latency_probe.h"
#include "state/app_state.h"

#include <algorithm>

namespace tovar {

namespace {
// Beyond this many separate removes and inserts a reset is cheaper for the view.
constexpr qsizetype kMaxMembershipSteps = 64;
}  // namespace

ServerListModel::ServerListModel(AppState* state) : QAbstractListModel(state), state_(state) {
    built_ = inputs();
    rows_ = build(built_);
    QObject::connect(state, &AppState::changed, this, &ServerListModel::refresh);
}

QString ServerListModel::usersText(qint64 activeCount, bool unknownProtocol) {
    if (unknownProtocol) return QStringLiteral("사용할 수 없음 · 지원하지 않는 연결 방식");
    return QStringLiteral("접속자 ") + QString::number(activeCount) + QStringLiteral("명");
}

bool ServerListModel::Inputs::sameBesidesSelection(const Inputs& o) const {
    // The revision stays when rows only gained connection details, which no list row shows.
    return visibleRevision == o.visibleRevision && favoriteIds == o.favoriteIds && measuring == o.measuring &&
           measured == o.measured;
}

bool ServerListModel::Inputs::same(const Inputs& o) const {
    return sameBesidesSelection(o) && selectedKey == o.selectedKey && up == o.up;
}

// Without a state the snapshot keeps its defaults, and build() then gives an empty list.
ServerListModel::Inputs ServerListModel::inputs() const {
    Inputs in;
    if (!state_) return in;
    in.visible = state_->shownServers();
    in.visibleRevision = state_->shownRevision();
    // The custom flag is part of the key, so a custom and a non-custom server with equal physical
    // keys stay distinct.
    if (const auto& s = state_->selectedServer()) in.selectedKey = std::pair(s->isCustom, physicalServerKey(*s));
    in.up = isUp(state_->status().phase);
    in.favoriteIds = state_->favoriteIds();
    in.measuring = state_->measuringLatencies();
    in.measured = state_->latenciesMeasured();
    return in;
}

QString ServerListModel::latencyText(bool measuring, bool probed, std::optional<qint64> ms, bool measurable) {
    // A row no probe can time shows nothing, rather than a dash that reads as a failure.
    if (!measurable && !ms) return {};
    // Measuring wins over an earlier time: a row with 42 ms shows the progress text during a new
    // run and "42 ms" otherwise.
    if (measuring) return QStringLiteral("측정 중…");
    if (ms) return QString::number(*ms) + QStringLiteral(" ms");
    return probed ? QStringLiteral("—") : QString();
}

// Gives the first selected row, or -1 when the selection is not among the shown servers.
int ServerListModel::selectedRow() const {
    for (qsizetype i = 0; i < rows_.size(); ++i)
        if (rows_[i].selected) return int(i);
    return -1;
}

QList<ServerListModel::Row> ServerListModel::build(const Inputs& in) const {
    QList<Row> out;
    if (!state_) return out;
    out.reserve(in.visible.size());
    for (const VpnServer& s : in.visible) {
        Row r;
        r.id = s.id;
        r.name = s.name;
        r.protocol = wireName(s.protocol);
        r.country = countryCodeOf(s);
        r.health = name(s.health());
        r.users = usersText(s.activeCount, s.protocol == ServerProtocol::unknown);
        r.custom = s.isCustom;
        r.key = physicalServerKey(s);
        // Needs the custom flag and key set above, since the row is all that selects() is handed.
        r.selected = in.selects(r);
        r.connected = r.selected && in.up;
        r.favorite = state_->isFavorite(s.id);
        r.available = s.protocol != ServerProtocol::unknown;
        // A row no engine can dial has no time worth reading, even one a probe took.
        r.latency = r.available ? latencyText(in.measuring, in.measured, s.latencyMs, LatencyProbe::canMeasure(s)) : QString();
        out << std::move(r);
    }
    return out;
}

void ServerListModel::refresh() {
    Inputs in = inputs();
    if (in.same(built_)) return;
    // Equal revisions let the present rows stand for the new snapshot; the size check guards the
    // row-by-row pass.
    if (!built_.visible.isEmpty() && in.sameBesidesSelection(built_) && rows_.size() == in.visible.size()) {
        applySelection(in);
        built_ = std::move(in);
        return;
    }
    QList<Row> next = build(in);
    built_ = std::move(in);
    // A refusal can come after some edits, so the reset replaces the whole list and does not rely
    // on what rows_ holds.
    if (!applyMembership(next)) {
        beginResetModel();
        rows_ = std::move(next);
        endResetModel();
        return;
    }
    // By now rows_ has the ids of next in the same order, which lets the two lists be compared by
    // position.
    applyValues(next);
}

// Brings rows_ to the ids and order of next, leaving changed values of staying rows to
// applyValues(). Returns false when the caller must reset instead.
bool ServerListModel::applyMembership(const QList<Row>& next) {
    QHash<QString, qsizetype> nextPos, oldPos;
    nextPos.reserve(next.size());
    oldPos.reserve(rows_.size());
    // Rows are told apart by id; a list that repeats one is simply reset.
    for (qsizetype i = 0; i < next.size(); ++i) {
        if (nextPos.contains(next[i].id)) return false;
        nextPos.insert(next[i].id, i);
    }
    for (qsizetype i = 0; i < rows_.size(); ++i) {
        if (oldPos.contains(rows_[i].id)) return false;
        oldPos.insert(rows_[i].id, i);
    }
    // Counts runs, not rows: going from A B C D to A D E takes two steps, one removing B and C
    // together and one inserting E.
    qsizetype steps = 0;
    for (qsizetype i = 0; i < rows_.size(); ++i)
        if (!nextPos.contains(rows_[i].id) && (i == 0 || nextPos.contains(rows_[i - 1].id))) ++steps;
    for (qsizetype i = 0; i < next.size(); ++i)
        if (!oldPos.contains(next[i].id) && (i == 0 || oldPos.contains(next[i - 1].id))) ++steps;
    if (steps > kMaxMembershipSteps) return false;

    // Removes, from the end so earlier positions stay valid.
    for (qsizetype last = rows_.size() - 1; last >= 0;) {
        if (nextPos.contains(rows_[last].id)) {
            --last;
            continue;
        }
        qsizetype first = last;
        while (first > 0 && !nextPos.contains(rows_[first - 1].id)) --first;
        beginRemoveRows({}, int(first), int(last));
        rows_.remove(first, last - first + 1);
        endRemoveRows();
        last = first - 1;
    }

    // The rows that stay, put into their new order in one step.
    bool ordered = true;
    // Only ids found in next are left here, so value() never falls back to its default position of
    // 0.
    for (qsizetype i = 1; ordered && i < rows_.size(); ++i)
        ordered = nextPos.value(rows_[i - 1].id) < nextPos.value(rows_[i].id);
    if (!ordered) {
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        QList<Row> sorted = rows_;
        std::sort(sorted.begin(), sorted.end(),
                  [&](const Row& a, const Row& b) { return nextPos.value(a.id) < nextPos.value(b.id); });
        QHash<QString, qsizetype> sortedPos;
        sortedPos.reserve(sorted.size());
        for (qsizetype i = 0; i < sorted.size(); ++i) sortedPos.insert(sorted[i].id, i);
        // Read after layoutAboutToBeChanged, because listeners may create persistent indexes in
        // answer to that signal.
        const QModelIndexList from = persistentIndexList();
        QModelIndexList to;
        to.reserve(from.size());
        // Must run while rows_ still has the old order, since each index refers to an old row
        // number.
        for (const QModelIndex& idx : from)
            to << index(int(sortedPos.value(rows_[idx.row()].id)), idx.column());
        rows_ = std::move(sorted);
        changePersistentIndexList(from, to);
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    }

    // Inserts: with the staying rows in order, every mismatch starts a run of new rows.
    for (qsizetype i = 0; i < next.size();) {
        if (i < rows_.size() && rows_[i].id == next[i].id) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < next.size() && !oldPos.contains(next[end].id)) ++end;
        if (end == i) return false;  // cannot happen with the order fixed above
        beginInsertRows({}, int(i), int(end - 1));
        // The blank rows are filled before endInsertRows(), so views that read on that signal get
        // real values. Copying leaves next whole for applyValues().
        rows_.insert(i, end - i, Row{});
        std::copy(next.begin() + i, next.begin() + end, rows_.begin() + i);
        endInsertRows();
        i = end;
    }
    return true;
}

// Moving the selection from row 2 to row 5 signals just those two rows; a connection change
// signals only rows that are selected.
void ServerListModel::applySelection(const Inputs& in) {
    for (qsizetype i = 0; i < rows_.size(); ++i) {
        Row& r = rows_[i];
        const bool selected = in.selects(r);
        const bool connected = selected && in.up;
        if (selected == r.selected && connected == r.connected) continue;
        r.selected = selected;
        r.connected = connected;
        emit dataChanged(index(int(i)), index(int(i)), {SelectedRole, ConnectedRole});
    }
}

// Requires rows_ and next to match in length and order. Neighbouring changes share one signal:
// changes in rows 3, 4 and 7 are sent as 3 to 4, then 7.
void ServerListModel::applyValues(const QList<Row>& next) {
    for (qsizetype i = 0; i < next.size();) {
        if (rows_[i] == next[i]) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < next.size() && !(rows_[end] == next[end])) {
            rows_[end] = next[end];
            ++end;
        }
        // Naming no roles tells views that any of them may have changed.
        emit dataChanged(index(int(i)), index(int(end - 1)));
        i = end;
    }
}

// The list is flat, so a valid parent, meaning a row, has no children.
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
    case AvailableRole: return r.available;
    default: return {};
    }
}

// QML delegates reach the values by these names, so renaming one here breaks the bindings that use
// it.
QHash<int, QByteArray> ServerListModel::roleNames() const {
    return {{IdRole, "serverId"},        {NameRole, "name"},         {ProtocolRole, "protocol"},
            {CountryRole, "countryCode"}, {HealthRole, "health"},     {UsersRole, "usersText"},
            {SelectedRole, "selected"},   {ConnectedRole, "connected"}, {FavoriteRole, "favorite"},
            {LatencyRole, "latencyText"},  {AvailableRole, "available"}};
}

}  // namespace tovar
