/*
 * Settings are changed and described here. The awaited setters put the new value in memory first,
 * then wait for storage, and call notify() whether the write succeeds or throws. The Async forms
 * pass such a coroutine to startDetached with a label, for callers that cannot await. Subtitles,
 * labels and option lists are built from the in-memory state on each call, so after a notify() a
 * screen reads what the setter left there.
 */
#include "core/async.h"
#include "data/local/app_storage.h"
#include "services/update_checker.h"
#include "state/app_state.h"

namespace tovar {

// A choice that could not be stored still holds for this run, and the
// screens must show it: notify before the failure goes on.
QCoro::Task<> AppState::setPrxMode(PrxMode mode) {
    prxMode_ = mode;
    try {
        co_await storage_->setPrxMode(name(mode));
    } catch (...) {
        notify();
        throw;
    }
    notify();
}

// `mode` is taken by value because the coroutine may outlive its caller's string across the
// co_await. The text is not checked: an unknown mode is kept and stored as it is, and
// themeModeLabelFor() names it dark.
QCoro::Task<> AppState::setThemeMode(QString mode) {
    themeMode_ = mode;
    try {
        co_await storage_->setThemeMode(mode);
    } catch (...) {
        notify();
        throw;
    }
    notify();
}

void AppState::setAutoSwitchServerAsync(bool on) { startDetached(setAutoSwitchServer(on), "setAutoSwitchServer"); }
// The name is parsed before the coroutine starts, so only the enum value crosses into it.
void AppState::setPrxModeByName(const QString& n) { startDetached(setPrxMode(parsePrxMode(n)), "setPrxMode"); }
void AppState::setThemeModeAsync(const QString& mode) { startDetached(setThemeMode(mode), "setThemeMode"); }

// A choice made in this run wins over the stored value. With false in storage and a
// setNotificationsEnabled(true) whose write throws, this still returns true. value_or() evaluates
// its argument first, so storage_ is read even when a choice exists.
bool AppState::notificationsEnabled() const { return notificationsChoice_.value_or(storage_->notificationsEnabled()); }
bool AppState::launchAtLogin() const { return launchAtLoginChoice_.value_or(storage_->launchAtLogin()); }

QString AppState::notificationsSubtitle() const {
    return notificationsEnabled() ? QStringLiteral("연결·끊김·연결 실패를 데스크톱 알림으로 알려 드립니다")
                                  : QStringLiteral("꺼짐 · 알림을 보내지 않습니다");
}

QString AppState::launchAtLoginSubtitle() const {
    return launchAtLogin() ? QStringLiteral("로그인하면 트레이에서 조용히 시작합니다")
                           : QStringLiteral("꺼짐 · 직접 실행할 때만 시작합니다");
}

QCoro::Task<> AppState::setNotificationsEnabled(bool on) {
    // Set before the await, so notificationsEnabled() already gives the new value while the write
    // is pending.
    notificationsChoice_ = on;
    try {
        co_await storage_->setNotificationsEnabled(on);
    } catch (...) {
        notify();
        throw;
    }
    notify();
}

QCoro::Task<> AppState::setLaunchAtLogin(bool on) {
    launchAtLoginChoice_ = on;
    try {
        co_await storage_->setLaunchAtLogin(on);
    } catch (...) {
        notify();
        throw;
    }
    notify();
}

void AppState::setNotificationsEnabledAsync(bool on) { startDetached(setNotificationsEnabled(on), "setNotificationsEnabled"); }
void AppState::setLaunchAtLoginAsync(bool on) { startDetached(setLaunchAtLogin(on), "setLaunchAtLogin"); }

QString AppState::autoSwitchSubtitle() const {
    return autoSwitchServer_ ? QStringLiteral("연결 불안정 시 가장 쾌적한 서버로 자동 전환")
                             : QStringLiteral("꺼짐 · 고정한 서버로만 연결합니다");
}

QString AppState::deviceCardSubtitle() const {
    // The usage label is read only for a signed-in user.
    if (!signedIn_) return QStringLiteral("로그인하면 접속 기기를 확인할 수 있습니다");
    return deviceUsageLabel() + QStringLiteral(" · 접속 기기 확인·강제 종료");
}

QString AppState::prxModeName() const { return name(prxMode_); }
QString AppState::prxModeLabel() const { return label(prxMode_); }
QString AppState::prxModeDescription() const { return description(prxMode_); }

QVariantList AppState::prxModeOptions() const {
    QVariantList out;
    // The order of this list is the order of the options handed out. A new mode must be added here
    // by hand to be offered.
    for (PrxMode m : {PrxMode::auto_, PrxMode::udp, PrxMode::tcp})
        out << QVariantMap{{QStringLiteral("name"), name(m)},
                           {QStringLiteral("label"), label(m)},
                           {QStringLiteral("description"), description(m)},
                           {QStringLiteral("current"), m == prxMode_}};
    return out;
}

namespace {
struct ThemeRow {
    const char* value;
    QString label;
};
const QList<ThemeRow>& themeRows() {
    // The order matters twice: themeOptions() lists the rows as they stand, and
    // themeModeLabelFor() falls back to the last one. Dark must therefore stay last, or an unknown
    // mode gets another label.
    static const QList<ThemeRow> rows{{"system", QStringLiteral("시스템 설정 따르기")},
                                      {"light", QStringLiteral("라이트 모드")},
                                      {"dark", QStringLiteral("다크 모드")}};
    return rows;
}
}  // namespace

QString AppState::themeModeLabelFor(const QString& mode) {
    for (const auto& row : themeRows())
        if (mode == QLatin1String(row.value)) return row.label;
    return themeRows().last().label;  // anything unknown is drawn dark
}

// For an unknown themeMode_ no row is marked current, although themeModeLabelFor() still answers
// with the dark label.
QVariantList AppState::themeOptions() const {
    QVariantList out;
    for (const auto& row : themeRows())
        out << QVariantMap{{QStringLiteral("value"), QString::fromLatin1(row.value)},
                           {QStringLiteral("label"), row.label},
                           {QStringLiteral("current"), themeMode_ == QLatin1String(row.value)}};
    return out;
}

// Uses the same "1.0.0" stand-by as plainVersion() but cuts nothing off: "1.4.0+12" is shown whole
// here, while comparisons use "1.4.0".
QString AppState::shownVersion() const { return appVersion_.isEmpty() ? QStringLiteral("1.0.0") : appVersion_; }

QString AppState::versionSubtitle() const {
    return QStringLiteral("v") + shownVersion() + QStringLiteral(" · ") + updateStatusLabel();
}

QStringList AppState::versionDialogLines() const {
    return {QStringLiteral("현재 버전: ") + shownVersion(), updateStatusLabel(),
            QStringLiteral("업데이트 서버: ") + updateCheckLabel(), QStringLiteral("로그인 유지: ") + autoLoginLabel()};
}

// With 1.5.0 ready the badge reads "v1.5.0 받기". With no version ready the string is empty.
QString AppState::updateBadgeLabel() const {
    const auto ready = updateReadyVersion();
    return ready ? QStringLiteral("v") + *ready + QStringLiteral(" 받기") : QString();
}

}  // namespace tovar
