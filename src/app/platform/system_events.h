#pragma once

#include <QObject>

namespace tovar {

// What the system says about itself that a running tunnel has to survive: going
// to sleep and waking, and the default network changing, going away or coming
// back. Signals arrive on the main thread.
class SystemEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Whether a network other than a tunnel's own is there now.
    virtual bool online() const = 0;

signals:
    void aboutToSleep();
    void resumed();
    // online() tells whether the network went or came.
    void networkChanged();
};

}  // namespace tovar
