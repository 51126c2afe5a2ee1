/*
 * Condenses AppState into a TunnelView, derives the icon and menu texts from it, and decides which
 * changes deserve a notification. The view is a plain copy, so its texts depend on nothing but its
 * fields. NoticeTracker compares each view with the one before and remembers across calls which
 * server was up, whether a connect began and whether a stop was seen. It therefore needs the views
 * in order, through next().
 */
#include "tunnel_view.h"

#include "state/app_state.h"

namespace tovar {

TunnelView TunnelView::of(const AppState& s) {
    TunnelView v;
    v.phase = s.status().phase;
    v.verified = s.status().verified;
    v.inFlight = s.connectInFlight();
    v.signedIn = s.signedIn();
    v.blocked = s.internetBlocked();
    if (s.selectedServer()) v.server = s.selectedServer()->name;
    // The controller's own error wins; the status message fills in only in the two failing phases.
    if (s.lastError()) v.error = *s.lastError();
    else if (v.phase == TunnelPhase::error || v.phase == TunnelPhase::unsupported) v.error = s.status().message.value_or(QString());
    return v;
}

TunnelView::Icon TunnelView::icon() const {
    // Tested before up(): a tunnel that is up while a connect step still runs counts as moving.
    if (moving()) return Icon::moving;
    if (up()) return verified ? Icon::connected : Icon::moving;
    if (blocked) return Icon::blocked;
    if (phase == TunnelPhase::error || phase == TunnelPhase::unsupported || !error.isEmpty()) return Icon::error;
    return Icon::idle;
}

QString TunnelView::line() const {
    const QString at = server.isEmpty() ? QString() : QStringLiteral(" · ") + server;
    // Has to come before moving(), or a teardown could read as connecting.
    if (phase == TunnelPhase::disconnecting) return QStringLiteral("연결 해제 중");
    if (moving()) return QStringLiteral("연결 중") + at;
    if (up()) return (verified ? QStringLiteral("연결 성공") : QStringLiteral("연결됨 · 통신 미확인")) + at;
    if (blocked) return QStringLiteral("인터넷 차단 중 · VPN 연결 전까지");
    if (!signedIn) return QStringLiteral("로그인이 필요합니다");
    if (phase == TunnelPhase::error || phase == TunnelPhase::unsupported || !error.isEmpty()) return QStringLiteral("연결 실패");
    return QStringLiteral("연결 안 됨");
}

QString TunnelView::toggleLabel() const {
    return up() || moving() ? QStringLiteral("연결 해제") : QStringLiteral("연결");
}

namespace {

const QString kBlockedLine = QStringLiteral("VPN에 연결하기 전까지 인터넷이 차단됩니다.");

}  // namespace

// haveLast_ is read here before tunnelNews sets it, which keeps the first view from announcing a
// block. blockTold_ follows the block itself, so a block that lifts and returns is told again.
std::optional<Notice> NoticeTracker::next(const TunnelView& now) {
    // A block found at start is no news either.
    const bool blockBegins = now.blocked && !blockTold_ && haveLast_;
    blockTold_ = now.blocked;
    std::optional<Notice> n = tunnelNews(now);
    if (!blockBegins) return n;
    // One notice for the drop and the block it leaves behind.
    if (n) {
        n->body += QLatin1Char('\n') + kBlockedLine;
        return n;
    }
    return Notice{Notice::Kind::blocked, QStringLiteral("인터넷이 차단되었습니다"),
                  kBlockedLine + QStringLiteral(" 다시 연결하거나 창에서 차단을 해제해 주세요.")};
}

std::optional<Notice> NoticeTracker::tunnelNews(const TunnelView& now) {
    const TunnelView before = std::exchange(last_, now);
    const bool first = !std::exchange(haveLast_, true);
    if (first) {
        // A tunnel found up at start is no news.
        if (now.settledUp()) {
            upOn_ = now.server;
            upError_ = now.error;
        }
        // A connect already running at start still counts as an attempt, so its outcome is
        // announced.
        attempt_ = now.moving();
        return std::nullopt;
    }
    if (now.phase == TunnelPhase::disconnecting && !upOn_.isEmpty()) stopping_ = true;
    // Going down is no connect attempt.
    const bool goingDown = now.phase == TunnelPhase::disconnecting;
    // An attempt begins on entering a moving state or on turning from disconnecting to connecting,
    // not on each moving view.
    if (now.moving() && !goingDown && (!before.moving() || before.phase == TunnelPhase::disconnecting)) attempt_ = true;

    if (now.settledUp() && !before.settledUp()) {
        // While upOn_ still names the old server, a move from A through connecting to B gives "A →
        // B". Had the tunnel settled down in between, upOn_ would be empty and B would be told as
        // a plain connect.
        const QString was = std::exchange(upOn_, now.server);
        const bool wasAttempt = std::exchange(attempt_, false);
        stopping_ = false;
        upError_ = now.error;
        if (!was.isEmpty() && was != now.server)
            return Notice{Notice::Kind::switched, QStringLiteral("다른 서버로 전환했습니다"), was + QStringLiteral(" → ") + now.server};
        // Up, disconnecting, then up again on the same server, with no connect between, is no
        // news.
        if (!wasAttempt && was == now.server) return std::nullopt;
        return Notice{Notice::Kind::connected, QStringLiteral("연결되었습니다"),
                      now.server + (now.verified ? QStringLiteral(" · 통신 확인됨") : QString())};
    }
    if (!now.settledDown() || before.settledDown()) return std::nullopt;

    // Settled down after being up or on the way. An error that was already
    // shown while up (an unverified tunnel) is not news of this change.
    const QString was = std::exchange(upOn_, QString());
    // The marks are cleared together on settling down, so nothing carries over into the next
    // connection.
    const bool wasAttempt = std::exchange(attempt_, false);
    const bool userStop = std::exchange(stopping_, false);
    const QString upError = std::exchange(upError_, QString());
    // An error text equal to the one seen while up is old, but the error phase itself always
    // counts as fresh.
    const bool freshError = (!now.error.isEmpty() && now.error != upError) || now.phase == TunnelPhase::error;
    // With an attempt under way, as in a failed switch from A to B, the end is judged as a failed
    // connect below, not as a drop of A.
    if (!was.isEmpty() && !wasAttempt) {
        if (userStop && !freshError)
            return Notice{Notice::Kind::disconnected, QStringLiteral("연결을 해제했습니다"), was};
        return Notice{Notice::Kind::dropped, QStringLiteral("연결이 끊어졌습니다"),
                      !now.error.isEmpty() && now.error != upError
                          ? now.error
                          : was + QStringLiteral(" 연결이 예기치 않게 끊어졌습니다.")};
    }
    // An attempt ended: without an error it was the user's cancel.
    if (!freshError) return std::nullopt;
    return Notice{Notice::Kind::failed, QStringLiteral("연결하지 못했습니다"),
                  now.error.isEmpty() ? QStringLiteral("다시 연결해 주세요.") : now.error};
}

}  // namespace tovar
