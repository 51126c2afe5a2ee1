/*
 * Finds out whether a newer version exists, words the answer for the screens and decides when to
 * prompt. checkForUpdate() replaces updateResult_ as a whole, and the other methods read it
 * together with the latest version carried by the session. Versions are compared against
 * plainVersion(), without build suffixes. A caller that prompts should record it with
 * markUpdatePrompted(), since shouldPromptFor() relies on that record.
 */
#include "state/app_state.h"

#include "core/async.h"
#include "data/api/api_client.h"
#include "data/local/app_storage.h"
#include "services/update_checker.h"

namespace tovar {

namespace {
// A dismissed, optional update is offered again after this long.
constexpr qint64 kPromptMemorySeconds = 20 * 60 * 60;
}  // namespace

// Built on first use from the two brand addresses, secure one first, unless setUpdateChecker() has
// already supplied a checker.
UpdateChecker& AppState::updateChecker() {
    if (!updateChecker_)
        updateChecker_ = std::make_shared<UpdateChecker>(clock_, platform_.networkFactory,
                                                         QStringList{brand_.updateBaseSecure, brand_.updateBasePlain});
    return *updateChecker_;
}

void AppState::setUpdateChecker(std::shared_ptr<UpdateChecker> checker) { updateChecker_ = std::move(checker); }

std::optional<UpdateCheckResult> AppState::updateResult() const {
    if (!updateResult_) return std::nullopt;
    return *updateResult_;
}

// Keeps the part before the first space, then the part before the first plus sign: "1.4.0+12 beta"
// becomes "1.4.0+12", then "1.4.0".
QString AppState::plainVersion() const {
    QString v = appVersion_.isEmpty() ? QStringLiteral("1.0.0") : appVersion_;
    v = v.section(QLatin1Char(' '), 0, 0);
    return v.section(QLatin1Char('+'), 0, 0);
}

QCoro::Task<> AppState::checkForUpdate() {
    // A second call during a check returns at once and does not wait for the first one's result.
    if (checkingUpdate_) co_return;
    checkingUpdate_ = true;
    notify();
    // Called for its side effect: it fills updateChecker_, which is copied next.
    updateChecker();
    // Kept alive here: the checker may be replaced while it runs.
    const std::shared_ptr<UpdateChecker> checker = updateChecker_;
    std::optional<UpdateCheckResult> result;
    try {
        result = co_await checker->check();
    } catch (...) {
        result.reset();
    }
    // A throw and an empty answer end alike, in a result that carries a message and a time. After
    // a finished check updateResult_ is therefore set, and updateCheckLabel() can use its label.
    if (!result) {
        result = UpdateCheckResult{};
        result->message = QStringLiteral("업데이트 서버에 연결하지 못했습니다");
        result->checkedAt = clock_->now();
    }
    updateResult_ = std::make_shared<const UpdateCheckResult>(std::move(*result));
    checkingUpdate_ = false;
    notify();
}

void AppState::checkForUpdateAsync() { startDetached(checkForUpdate(), "checkForUpdate"); }

bool AppState::updateAvailable() const {
    const QString current = plainVersion();
    // A checked version decides alone, even when it is not newer; the session's version counts
    // only when the check gave none.
    if (updateResult_ && updateResult_->info && !updateResult_->info->version.isEmpty())
        return updateResult_->info->isNewerThan(current);
    const auto latest = session_ ? session_->latestVersion : std::nullopt;
    return latest && !latest->trimmed().isEmpty() && compareVersions(*latest, current) > 0;
}

// Stricter than updateAvailable(): an update known only from the session has no info to offer, so
// this is false.
bool AppState::updateOffered() const { return updateAvailable() && updateResult_ && updateResult_->info; }

std::optional<QString> AppState::updateReadyVersion() const {
    if (!updateAvailable()) return std::nullopt;
    QString v;
    if (updateResult_ && updateResult_->info)
        v = updateResult_->info->version;
    else if (session_ && session_->latestVersion)
        v = *session_->latestVersion;
    v = v.trimmed();
    // A version made only of spaces is empty after trimming and counts as none.
    if (v.isEmpty()) return std::nullopt;
    return v;
}

QString AppState::updateCheckLabel() const {
    // The order sets the priority: a running check hides the previous result, and a missing result
    // must be handled before the lines below dereference it.
    if (checkingUpdate_) return QStringLiteral("확인 중…");
    if (!updateResult_) return QStringLiteral("v") + plainVersion() + QStringLiteral(" · 업데이트 서버에서 최신 버전 확인");
    if (updateAvailable() && updateResult_->info) {
        const auto& info = *updateResult_->info;
        if (info.notes && !info.notes->isEmpty()) return *info.notes;
        return QStringLiteral("v") + info.version + QStringLiteral(" 사용 가능");
    }
    return updateResult_->label();
}

QString AppState::updateStatusLabel() const {
    const QString current = plainVersion();
    if (updateResult_ && updateResult_->info && !updateResult_->info->version.isEmpty()) {
        const auto& info = *updateResult_->info;
        if (info.isNewerThan(current) && !current.isEmpty())
            return QStringLiteral("v") + info.version + QStringLiteral(" 업데이트가 있습니다");
        return QStringLiteral("최신 버전입니다");
    }
    const auto latest = session_ ? session_->latestVersion : std::nullopt;
    if (latest && !latest->isEmpty() && compareVersions(*latest, current) > 0)
        return QStringLiteral("v") + *latest + QStringLiteral(" 업데이트가 있습니다");
    return QStringLiteral("최신 버전입니다");
}

// The order of the tests matters. A version that is not newer is refused first, then a forced one
// prompts regardless of memory, and only an optional one is held back by the last prompt.
QCoro::Task<bool> AppState::shouldPromptFor(UpdateInfo info) {
    const QString current = plainVersion();
    if (info.version.isEmpty() || !info.isNewerThan(current)) co_return false;
    if (info.isForcedFor(current)) co_return true;
    if (storage_->updatePromptedVersion() == info.version) {
        const QDateTime at = QDateTime::fromString(storage_->updatePromptedAt(), Qt::ISODateWithMs);
        // The limit is 20 × 3600 = 72,000 seconds. The same version prompted at 12:00 stays quiet
        // until 08:00 the next day. Another version, or a stored time that cannot be parsed,
        // prompts at once.
        if (at.isValid()) co_return at.secsTo(clock_->now()) >= kPromptMemorySeconds;
    }
    co_return true;
}

// shouldPromptFor() needs both values, and the time must stay readable as Qt::ISODateWithMs;
// otherwise the version would be offered again on every ask.
QCoro::Task<> AppState::markUpdatePrompted(UpdateInfo info) {
    co_await storage_->setUpdatePromptedVersion(info.version);
    co_await storage_->setUpdatePromptedAt(AppStorage::isoLocalText(clock_->now()));
}

}  // namespace tovar
