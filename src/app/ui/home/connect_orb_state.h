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
    Q_PROPERTY(bool up READ up NOTIFY changed)
    Q_PROPERTY(bool moving READ moving NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    Q_PROPERTY(QString caption READ caption NOTIFY changed)
    Q_PROPERTY(QString accessibleName READ accessibleName NOTIFY changed)
    Q_PROPERTY(QString spokenName READ spokenName NOTIFY changed)
    Q_PROPERTY(QString iconName READ iconName NOTIFY changed)
    Q_PROPERTY(QString stateRole READ stateRole NOTIFY changed)
    Q_PROPERTY(QString iconRole READ iconRole NOTIFY changed)
public:
    using QObject::QObject;

    static QString caption(TunnelPhase phase, bool verified);
    static QString accessibleName(TunnelPhase phase);
    // What a screen reader says: the action, then the caption when it differs.
    static QString spokenName(TunnelPhase phase, bool verified);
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
    bool up() const { return isUp(phase_); }
    bool moving() const { return isMoving(phase_); }
    bool failed() const { return failed(phase_, verified_); }
    QString caption() const { return caption(phase_, verified_); }
    QString accessibleName() const { return accessibleName(phase_); }
    QString spokenName() const { return spokenName(phase_, verified_); }
    QString iconName() const { return iconName(phase_, verified_); }
    QString stateRole() const { return stateRole(phase_, verified_); }
    QString iconRole() const { return iconRole(phase_, verified_); }

signals:
    void changed();

private:
    TunnelPhase phase_ = TunnelPhase::idle;
    bool verified_ = true;
};

}  // namespace tovar
