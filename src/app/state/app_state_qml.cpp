/*
 * Supplies the UI with names, labels, option lists and status texts, and takes its actions back as
 * plain strings. Enum values leave as name() strings and return through a parser, while servers
 * are passed by id and looked up again here. The actions start coroutines detached, so a caller
 * gets control back without a result and sees the outcome through later state. Several texts come
 * from helpers that decide from their arguments alone, with a thin method beside them passing in
 * the current fields.
 */
#include "state/app_state.h"

#include "core/async.h"
#include "core/formatters.h"
#include "data/local/credential_vault.h"
#include "ui/home/server_list_model.h"

#include <QDebug>

namespace tovar {

namespace {

// Empty text counts as nothing to show.
std::optional<QString> shown(const std::optional<QString>& t) {
    // The test trims but the text is handed back as it came, so a caller that needs it without
    // outer spaces trims it itself, as supportEmail() does.
    if (!t || t->trimmed().isEmpty()) return std::nullopt;
    return t;
}

// Needs name() and label() overloads for E. Rows keep the order of the given list, so that order
// is the one offered, and the row equal to current carries the flag.
template <typename E>
QVariantList optionsOf(std::initializer_list<E> members, E current) {
    QVariantList out;
    for (E m : members)
        out << QVariantMap{{QStringLiteral("name"), name(m)},
                           {QStringLiteral("label"), label(m)},
                           {QStringLiteral("current"), m == current}};
    return out;
}

}  // namespace

// The order of the tests is the rule: booting wins over everything, so a signed-in flag set early
// cannot bring up the shell before the boot ends. A boot error counts only for a signed-out user.
QString AppState::rootPageFor(bool booting, bool hasBootError, bool signedIn) {
    if (booting) return QStringLiteral("splash");
    // A boot failure while signed in lands in the shell.
    if (hasBootError && !signedIn) return QStringLiteral("bootError");
    if (signedIn) return QStringLiteral("shell");
    return QStringLiteral("login");
}

QString AppState::rootPage() const { return rootPageFor(booting_, bootError_.has_value(), signedIn_); }

QString AppState::assignModeName() const { return name(assignMode_); }
QString AppState::serverTabName() const { return name(serverTab_); }
QString AppState::regionFilterName() const { return name(regionFilter_); }
QString AppState::serverSortName() const { return name(serverSort_); }
QString AppState::regionChipLabel() const { return chipLabel(regionFilter_); }
QString AppState::sortChipLabel() const { return chipLabel(serverSort_); }

QVariantList AppState::regionOptions() const {
    return optionsOf({RegionFilter::all, RegionFilter::singapore, RegionFilter::korea, RegionFilter::hongkong,
                      RegionFilter::japan, RegionFilter::usa, RegionFilter::other},
                     regionFilter_);
}

QVariantList AppState::sortOptions() const {
    return optionsOf({ServerSort::basic, ServerSort::fastest, ServerSort::usersAsc, ServerSort::usersDesc,
                      ServerSort::nameAsc},
                     serverSort_);
}

// Looks for a model among the direct children before making one, so repeated calls share a single
// instance. That holds only while the model's constructor takes this object as its QObject parent.
QObject* AppState::serverModel() {
    auto* model = findChild<ServerListModel*>(QString(), Qt::FindDirectChildrenOnly);
    return model ? model : new ServerListModel(this);
}

int AppState::visibleCount() const { return int(shownServers().size()); }
QString AppState::visibleCountLabel() const { return QString::number(visibleCount()) + QStringLiteral("개"); }

// Empty while there are rows to show. A refresh under way is reported before any blame falls on
// search or filters, since the rows may still arrive.
QString AppState::serverListPlaceholder() const {
    if (!shownServers().isEmpty()) return {};
    if (refreshingServers_) return QStringLiteral("서버 목록을 불러오는 중…");
    // The search is named as the cause only when visible() still has rows; with none there,
    // changing the search text would not help, so the filter text is used.
    if (!serverSearch_.trimmed().isEmpty() && !visible().isEmpty())
        return QStringLiteral("‘") + serverSearch_.trimmed() + QStringLiteral("’에 맞는 서버가 없습니다.\n다른 이름이나 지역으로 찾아 주세요.");
    return QStringLiteral("조건에 맞는 서버가 없습니다.\n필터를 바꾸거나 새로고침해 주세요.");
}

QString AppState::dialTargetLabel() {
    const auto target = dialTarget();
    if (!target) return QStringLiteral("서버를 선택해 주세요");
    QString text = target->name;
    if (assignMode_ == ServerAssignMode::auto_) text += QStringLiteral(" · 자동 선택");
    return text;
}

// The first text that is not blank wins: error, then notice, then tunnel message. The hint comes
// last and only for an idle phase. The error is shown whole, while the other two may lose a
// leading server name.
QString AppState::statusLineFor(const std::optional<QString>& lastError, const std::optional<QString>& notice,
                                const std::optional<QString>& message, const QString& serverName, TunnelPhase phase) {
    if (auto e = shown(lastError)) return *e;
    const auto unnamed = [&](const QString& text) {
        // "서울 01 서버로 …" names where it goes, which the bar may not show yet.
        const QString lead = serverName.trimmed() + QLatin1Char(' ');
        // The space at the end of lead makes the match stop at a whole name: "서울 01" is not cut
        // from a text starting with "서울 011".
        if (serverName.trimmed().isEmpty() || !text.startsWith(lead)) return text;
        const QString rest = text.mid(lead.size()).trimmed();
        // With server "서울 01", "서울 01 연결됨" becomes "연결됨". "서울 01 서버로 이동" stays whole, because the
        // rest would begin with "서버" and no longer say which one. A text that is only the name
        // also stays.
        return rest.isEmpty() || rest.startsWith(QStringLiteral("서버")) ? text : rest;
    };
    if (auto n = shown(notice)) return unnamed(*n);
    if (auto m = shown(message)) return unnamed(*m);
    // The double-click hint is for an idle window; a tunnel up or on the way has its headline.
    if (isUp(phase) || isMoving(phase)) return {};
    return QStringLiteral("서버를 더블클릭하면 바로 연결됩니다");
}

QString AppState::statusLine() const {
    // The stage texts of a reconnect the user did not ask for would only puzzle.
    // A block in place has its own headline and panel beside the orb.
    if (redialling()) return recoveryText();
    return statusLineFor(lastError_, notice_, status_.message, selectedServer_ ? selectedServer_->name : QString(),
                         status_.phase);
}

// Must follow the same precedence as statusLine(): during a redial the line shows the recovery
// text, so a leftover lastError_ must not colour it as an error.
bool AppState::statusLineIsError() const { return !redialling() && shown(lastError_).has_value(); }

QString AppState::elapsedText() const { return status_.isUp() ? Fmt::duration(connectedFor_) : QString(); }

// Only the first 8 characters of the id are shown: "a1b2c3d4e5f6" gives "a1b2c3d4…". A missing or
// blank id or version becomes "-".
QString AppState::deviceFooterFor(const std::optional<QString>& deviceId, const QString& appVersion) {
    const QString id = deviceId.value_or(QString()).trimmed();
    const QString idText = id.isEmpty() ? QStringLiteral("-") : id.left(8) + QStringLiteral("…");
    const QString version = appVersion.trimmed().isEmpty() ? QStringLiteral("-") : appVersion;
    return QStringLiteral("기기 ID ") + idText + QStringLiteral(" · v") + version;
}

QString AppState::deviceFooter() const { return deviceFooterFor(deviceId_, appVersion_); }

QString AppState::supportTitle() const {
    if (support_)
        if (auto t = shown(support_->title)) return *t;
    return brand_.supportTitle;
}

QString AppState::supportBody() const {
    if (support_)
        if (auto t = shown(support_->message)) return *t;
    return brand_.supportBody;
}

// Unlike the title and body, the address has no brand text to fall back on, so empty means there
// is none to offer.
QString AppState::supportEmail() const {
    if (support_)
        if (auto t = shown(support_->email)) return t->trimmed();
    return {};
}

void AppState::toggleConnectionAsync() { startDetached(toggleConnection(), "toggleConnection"); }

void AppState::setAssignModeByName(const QString& n) {
    startDetached(setAssignMode(parseServerAssignMode(n)), "setAssignMode");
}

void AppState::selectServerById(const QString& id) {
    // A row no engine here can dial is shown, never chosen.
    if (auto row = serverById(id); row && row->protocol != ServerProtocol::unknown)
        startDetached(selectServer(*row), "selectServer");
}

// Refuses the same rows as selectServerById(): an id that is no longer listed, or a row of unknown
// protocol, does nothing.
void AppState::connectToId(const QString& id) {
    if (auto row = serverById(id); row && row->protocol != ServerProtocol::unknown)
        startDetached(connectTo(*row), "connectTo");
}

void AppState::loadSavedPasswordAsync() {
    // The lambda captures nothing and takes self as a parameter on purpose. Parameters are copied
    // into the coroutine frame, while captures would live in the temporary lambda, which is gone
    // once this statement ends, before a suspended read resumes.
    startDetached([](AppState* self) -> QCoro::Task<> {
        std::optional<SavedCredentials> saved;
        try {
            saved = co_await self->vault().read();
        } catch (const std::exception& e) {
            // The sheet then simply starts empty.
            qWarning("vault read: %s", e.what());
        }
        // No signal is sent for a failed read, a missing entry or an empty password, so a listener
        // must not wait for one.
        if (saved && !saved->password.isEmpty()) emit self->savedPasswordLoaded(saved->password);
    }(this), "loadSavedPassword");
}

}  // namespace tovar
