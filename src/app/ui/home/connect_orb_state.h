#pragma once

#include "domain/engine/tunnel_status.h"

#include <QObject>
#include <QQmlEngine>
#include <QString>

namespace tovar {

// What the connect orb shows for a tunnel phase: flags, caption, colour role
// and the accessible label. QML sets phase and verified.
class ConnectOrbState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString phase READ phaseName WRITE setPhaseName NOTIFY changed)
    Q_PROPERTY(bool verified READ verified WRITE setVerified NOTIFY changed)
    Q_PROPERTY(bool blocked READ blocked WRITE setBlocked NOTIFY changed)
    Q_PROPERTY(bool up READ up NOTIFY changed)
    Q_PROPERTY(bool moving READ moving NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    Q_PROPERTY(QString caption READ caption NOTIFY changed)
    Q_PROPERTY(QString headline READ headline NOTIFY changed)
    Q_PROPERTY(QString headlineRole READ headlineRole NOTIFY changed)
    Q_PROPERTY(QString captionRole READ captionRole NOTIFY changed)
    Q_PROPERTY(QString accessibleName READ accessibleName NOTIFY changed)
    Q_PROPERTY(QString spokenName READ spokenName NOTIFY changed)
    Q_PROPERTY(QString iconName READ iconName NOTIFY changed)
    Q_PROPERTY(QString stateRole READ stateRole NOTIFY changed)
    Q_PROPERTY(QString iconRole READ iconRole NOTIFY changed)
public:
    using QObject::QObject;

    // What a press does.
    static QString caption(TunnelPhase phase, bool verified);
    // The state, shown beside the orb; `blocked`: the internet is held shut while no tunnel is up.
    static QString headline(TunnelPhase phase, bool verified, bool blocked);
    static QString headlineRole(TunnelPhase phase, bool verified, bool blocked);
    static QString accessibleName(TunnelPhase phase);
    // What a screen reader says: the action, then the state.
    static QString spokenName(TunnelPhase phase, bool verified, bool blocked);
    // The caption's UiColors field: it must read on the sphere's face.
    static QString captionRole(TunnelPhase phase);
    // A failed dial shows a warning sign instead of the power mark.
    static QString iconName(TunnelPhase phase, bool verified);
    static bool failed(TunnelPhase phase, bool verified);
    // The UiColors field of the state colour: danger when failed, success
    // when up, accent otherwise.
    static QString stateRole(TunnelPhase phase, bool verified);
    // The colour of the power icon.
    static QString iconRole(TunnelPhase phase, bool verified);

    QString phaseName() const { return name(phase_); }
    void setPhaseName(const QString& n);
    TunnelPhase phase() const { return phase_; }
    bool verified() const { return verified_; }
    void setVerified(bool v);
    bool blocked() const { return blocked_; }
    void setBlocked(bool v);
    bool up() const { return isUp(phase_); }
    bool moving() const { return isMoving(phase_); }
    bool failed() const { return showsBlock() || failed(phase_, verified_); }
    QString caption() const { return caption(phase_, verified_); }
    QString accessibleName() const { return accessibleName(phase_); }
    QString spokenName() const { return spokenName(phase_, verified_, blocked_); }
    QString headline() const { return headline(phase_, verified_, blocked_); }
    QString headlineRole() const { return headlineRole(phase_, verified_, blocked_); }
    QString captionRole() const { return captionRole(phase_); }
    // A block in place without a tunnel shows the barred sign in the failure colour.
    bool showsBlock() const { return blocked_ && !isUp(phase_) && !isMoving(phase_); }
    QString iconName() const { return showsBlock() ? QStringLiteral("block") : iconName(phase_, verified_); }
    QString stateRole() const { return showsBlock() ? QStringLiteral("danger") : stateRole(phase_, verified_); }
    QString iconRole() const { return iconRole(phase_, verified_); }

signals:
    void changed();

private:
    TunnelPhase phase_ = TunnelPhase::idle;
    bool verified_ = true;
    bool blocked_ = false;
};

}  // namespace tovar
