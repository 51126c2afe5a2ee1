/*
 * Maps a tunnel phase and the verified and blocked flags to the orb's texts, icon name and colour
 * roles. The static functions decide from their arguments alone; the getters pass them the stored
 * phase and flags, and some put the blocked case first. The three setters share one changed()
 * signal, on which all the derived properties depend, so a single change refreshes the whole orb.
 */
#include "ui/home/connect_orb_state.h"

namespace tovar {

QString ConnectOrbState::caption(TunnelPhase phase, bool verified) {
    // The orb names what a press does; the headline beside it names the state.
    Q_UNUSED(verified);
    switch (phase) {
    case TunnelPhase::connected:
    case TunnelPhase::tunnelReady: return QStringLiteral("연결 해제");
    case TunnelPhase::preparing:
    case TunnelPhase::connecting: return QStringLiteral("중지");
    case TunnelPhase::disconnecting: return QStringLiteral("해제 중");
    case TunnelPhase::error: return QStringLiteral("다시 연결");
    case TunnelPhase::unsupported:
    case TunnelPhase::idle: break;
    }
    return QStringLiteral("연결");
}

// Blocked alters the text just for error and for idle; verified matters just for connected.
QString ConnectOrbState::headline(TunnelPhase phase, bool verified, bool blocked) {
    switch (phase) {
    case TunnelPhase::connected: return verified ? QStringLiteral("연결 성공") : QStringLiteral("연결됨 · 통신 미확인");
    case TunnelPhase::tunnelReady: return QStringLiteral("터널 준비");
    case TunnelPhase::preparing:
    case TunnelPhase::connecting: return QStringLiteral("연결 중…");
    case TunnelPhase::disconnecting: return QStringLiteral("연결 해제 중…");
    case TunnelPhase::error: return blocked ? QStringLiteral("연결 실패 · 인터넷 차단 중") : QStringLiteral("연결 실패");
    case TunnelPhase::unsupported: return QStringLiteral("지원 안 됨");
    case TunnelPhase::idle: break;
    }
    return blocked ? QStringLiteral("인터넷 차단 중") : QStringLiteral("연결 안 됨");
}

// A block without a tunnel is tested first, then failure, so an unverified tunnel that is up gets
// danger and never reaches success.
QString ConnectOrbState::headlineRole(TunnelPhase phase, bool verified, bool blocked) {
    if ((blocked && !isUp(phase) && !isMoving(phase)) || failed(phase, verified)) return QStringLiteral("danger");
    if (isUp(phase)) return QStringLiteral("success");
    return isMoving(phase) ? QStringLiteral("text") : QStringLiteral("textMuted");
}

// Coarser than caption(): an error phase reads "다시 연결" there but has no wording of its own here.
QString ConnectOrbState::accessibleName(TunnelPhase phase) {
    if (isUp(phase)) return QStringLiteral("연결 해제");
    if (isMoving(phase)) return QStringLiteral("연결 중지");
    return QStringLiteral("연결");
}

QString ConnectOrbState::spokenName(TunnelPhase phase, bool verified, bool blocked) {
    return accessibleName(phase) + QStringLiteral(", ") + headline(phase, verified, blocked);
}

QString ConnectOrbState::captionRole(TunnelPhase phase) {
    return isUp(phase) ? QStringLiteral("text") : QStringLiteral("onAccent");
}

QString ConnectOrbState::iconName(TunnelPhase phase, bool verified) {
    // Connected but unverified keeps the power mark: the elapsed time says it is up.
    return failed(phase, verified) && !isUp(phase) ? QStringLiteral("alert") : QStringLiteral("power");
}

// A false verified counts as failure in each phase, idle included, so it has to stay true until a
// check has really failed. The member starts as true for that reason.
bool ConnectOrbState::failed(TunnelPhase phase, bool verified) {
    return phase == TunnelPhase::error || phase == TunnelPhase::unsupported || !verified;
}

QString ConnectOrbState::stateRole(TunnelPhase phase, bool verified) {
    // Failure wins: a tunnel that is up but carries no traffic shows red.
    if (failed(phase, verified)) return QStringLiteral("danger");
    if (isUp(phase)) return QStringLiteral("success");
    return QStringLiteral("accent");
}

QString ConnectOrbState::iconRole(TunnelPhase phase, bool verified) {
    // On the red or accent sphere only the light colour stays readable.
    return isUp(phase) ? stateRole(phase, verified) : QStringLiteral("onAccent");
}

// Compares the parsed phases, not the strings, so two names that parse to the same phase cause no
// signal.
void ConnectOrbState::setPhaseName(const QString& n) {
    const TunnelPhase p = parseTunnelPhase(n);
    if (p == phase_) return;
    phase_ = p;
    emit changed();
}

void ConnectOrbState::setVerified(bool v) {
    if (v == verified_) return;
    verified_ = v;
    emit changed();
}

// Takes part in headline, its role, the spoken name and, through showsBlock(), the icon, state
// colour and failed flag.
void ConnectOrbState::setBlocked(bool v) {
    if (v == blocked_) return;
    blocked_ = v;
    emit changed();
}

}  // namespace tovar
