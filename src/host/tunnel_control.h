#pragma once

#include "tunnel_view.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

namespace tovar {

class AppState;

// What the panel icon does to the tunnel; tests put a fake behind it.
class TunnelControl : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual TunnelView view() const = 0;
    // The menu's entry: connect, or stop / cancel what runs.
    virtual void toggle() = 0;
    // Stops or cancels whatever runs; the controller bounds the wait.
    virtual QCoro::Task<> stop() = 0;
    // Turns the block off, which lifts it at once.
    virtual void liftBlock() = 0;

signals:
    void changed();
};

// The controller, as the window sees it.
class AppStateControl final : public TunnelControl {
    Q_OBJECT
public:
    explicit AppStateControl(AppState* state, QObject* parent = nullptr);
    TunnelView view() const override;
    void toggle() override;
    QCoro::Task<> stop() override;
    void liftBlock() override;

private:
    QPointer<AppState> state_;
};

}  // namespace tovar
