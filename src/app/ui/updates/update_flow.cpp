/*
 * Decides when the update dialog appears, what it says and what its buttons do. The start-up
 * prompt, the banner and the manual check each ask AppState for a result and end in showDialog,
 * which fills content_ and waits until the dialog closes. content_ is the shared state: QML reads
 * it after changed, and an empty one means no dialog. Because the coroutines suspend while the
 * user may leave or objects may be destroyed, they hold QPointers and ask the shown callback again
 * after waiting.
 */
#include "ui/updates/update_flow.h"

#include "core/async.h"
#include "core/url_opener.h"
#include "state/app_state.h"
#include "ui/common/transient_message.h"

#include <QQuickWindow>

namespace tovar {

UpdateFlow::UpdateFlow(std::shared_ptr<Clipboard> clipboard, std::shared_ptr<UrlLauncher> launcher,
                       TransientMessage* message, QObject* parent)
    : QObject(parent), clipboard_(std::move(clipboard)), launcher_(std::move(launcher)), message_(message) {}

// appVersion is only displayed, while plainVersion decides whether the update is forced. An empty
// appVersion is shown as 1.0.0.
UpdateFlow::Content UpdateFlow::contentFor(const UpdateInfo& info, const QString& appVersion, const QString& plainVersion) {
    Content c;
    c.forced = info.isForcedFor(plainVersion);
    c.url = info.downloadUrl();
    c.version = info.version;
    c.title = c.forced ? QStringLiteral("업데이트가 필요합니다") : QStringLiteral("새 버전이 있습니다");
    const QString running = appVersion.isEmpty() ? QStringLiteral("1.0.0") : appVersion;
    c.lines << QStringLiteral("현재 v") + running + QStringLiteral(" → 새 버전 v") + info.version;
    if (c.forced)
        c.lines << QStringLiteral("지금 쓰는 버전은 더 이상 지원되지 않습니다. 계속 쓰시려면 새 버전으로 업데이트해 주세요.");
    if (info.notes && !info.notes->isEmpty()) c.lines << *info.notes;
    c.lines << (c.url ? QStringLiteral("다운로드 버튼을 누르면 브라우저에서 설치 파일을 받습니다. 받은 파일을 실행하면 새 버전으로 바뀝니다.")
                      : QStringLiteral("다운로드 주소가 아직 등록되지 않았습니다. 고객지원으로 알려 주세요."));
    if (!c.forced) c.lines << QStringLiteral("나중에 눌러도 홈 화면과 설정에 이 안내가 계속 보입니다.");
    return c;
}

// Takes info by value because the coroutine outlives the call. A later call replaces the content
// and raises shownCount_, so an earlier waiter, holding 1 when the count is 2, finishes at the
// next closed signal even if a dialog is up again.
QCoro::Task<> UpdateFlow::showDialog(UpdateInfo info) {
    const QString appVersion = state_ ? state_->appVersion() : QString();
    const QString plain = state_ ? state_->plainVersion() : QStringLiteral("1.0.0");
    content_ = contentFor(info, appVersion, plain);
    const quint64 mine = ++shownCount_;
    emit changed();
    QPointer<UpdateFlow> self(this);
    while (self && self->content_ && self->shownCount_ == mine) co_await qCoro(self.data(), &UpdateFlow::closed);
}

void UpdateFlow::close() {
    if (!content_) return;
    // Cleared before the signals, so bindings see no dialog and the waiter in showDialog finds its
    // loop condition false.
    content_.reset();
    emit changed();
    emit closed();
}

void UpdateFlow::later() {
    if (content_ && !content_->forced) close();
}

void UpdateFlow::closeCopying() {
    if (!content_ || content_->url) return;
    // Must come before close, which discards content_.
    if (clipboard_) clipboard_->setText(QStringLiteral("v") + content_->version);
    close();
}

void UpdateFlow::download() {
    // runDownload dereferences both without checking, so this guard is its precondition.
    if (!content_ || !content_->url) return;
    startDetached(runDownload(), "open download");
}

QCoro::Task<> UpdateFlow::runDownload() {
    // Copied along with the count, since the dialog may be closed or replaced while the browser
    // opens. Success closes only the dialog that asked for it; failure leaves it open.
    const QString url = *content_->url;
    const quint64 mine = shownCount_;
    QPointer<UpdateFlow> self(this);
    const bool opened = co_await UrlOpener::open(url, launcher_);
    if (!self) co_return;
    if (opened) {
        if (self->content_ && self->shownCount_ == mine) self->close();
        co_return;
    }
    if (self->clipboard_) self->clipboard_->setText(url);
    if (self->message_) self->message_->show(QStringLiteral("브라우저를 열지 못했습니다. 다운로드 주소를 복사했습니다."));
}

QCoro::Task<> UpdateFlow::promptStartup(std::function<bool()> shellShown) {
    QPointer<AppState> state = state_;
    if (!state || state->startupUpdatePrompted()) co_return;
    // Set before the first wait, so a second call made during the check returns at once. With no
    // state, the flag is left alone and a later call can still prompt.
    state->setStartupUpdatePrompted(true);
    std::optional<UpdateInfo> info;
    try {
        co_await state->checkForUpdate();
        if (!state) co_return;
        if (const auto r = state->updateResult()) info = r->info;
    } catch (...) {
        co_return;  // a failed check stays silent at start
    }
    if (!info) co_return;
    QPointer<UpdateFlow> self(this);
    try {
        if (!co_await state->shouldPromptFor(*info)) co_return;
        co_await state->markUpdatePrompted(*info);
    } catch (...) {
        co_return;
    }
    // Asked only now, because the shell may have gone during the waits above.
    if (!self || !shellShown()) co_return;
    co_await self->showDialog(*info);
}

QCoro::Task<> UpdateFlow::openFromBanner(std::function<bool()> shown) {
    QPointer<AppState> state = state_;
    if (!state) co_return;
    QPointer<UpdateFlow> self(this);
    // An update already on offer is shown straight away, without another check.
    if (!state->updateOffered()) {
        try {
            co_await state->checkForUpdate();
        } catch (...) {
        }
        if (!self || !state || !shown()) co_return;
    }
    const auto r = state->updateResult();
    if (state->updateOffered()) {
        // Relies on updateOffered() being true only when the result carries info.
        co_await self->showDialog(*r->info);
        co_return;
    }
    if (!shown() || !self->message_) co_return;
    // The result's own message wins; the connection text covers a missing result or an empty
    // message, including after a check that threw.
    const QString text = r && r->message && !r->message->isEmpty() ? *r->message
                                                                    : QStringLiteral("업데이트 서버에 연결하지 못했습니다.");
    self->message_->show(text);
}

QCoro::Task<> UpdateFlow::checkThenOffer(std::function<bool()> shown) {
    QPointer<AppState> state = state_;
    // A second tap while a check runs would otherwise offer the old result.
    if (!state || state->checkingUpdate()) co_return;
    QPointer<UpdateFlow> self(this);
    // Not caught here, unlike in openFromBanner, so a failing check ends this coroutine with its
    // exception.
    co_await state->checkForUpdate();
    if (!self || !state || !shown()) co_return;
    if (!state->updateOffered()) co_return;
    co_await self->showDialog(*state->updateResult()->info);
}

bool UpdateFlow::offerLastUpdate() {
    if (!state_ || !state_->updateOffered()) return false;
    // Detached, so true means the dialog was started, not that it has been closed.
    startDetached(showDialog(*state_->updateResult()->info), "update dialog");
    return true;
}

// The returned callback looks at the item each time it is called. A destroyed item, a hidden
// window or a hidden ancestor all give false.
std::function<bool()> UpdateFlow::shownCheck(QQuickItem* item) {
    QPointer<QQuickItem> p(item);
    return [p] {
        if (!p || !p->window() || !p->window()->isVisible()) return false;
        for (QQuickItem* i = p; i; i = i->parentItem())
            if (!i->isVisible()) return false;
        return true;
    };
}

void UpdateFlow::promptStartupFor(QQuickItem* shell) { startDetached(promptStartup(shownCheck(shell)), "start-up update prompt"); }

void UpdateFlow::openFromBannerOn(QQuickItem* screen) { startDetached(openFromBanner(shownCheck(screen)), "update banner"); }

void UpdateFlow::checkThenOfferOn(QQuickItem* screen) { startDetached(checkThenOffer(shownCheck(screen)), "update check"); }

}  // namespace tovar
