#pragma once

#include <QObject>

class QSocketNotifier;

namespace tovar::tunneld {

// The kernel's word that a link changed (rtnetlink), so a device coming up is seen when it happens rather
// than at the next look.
class LinkWatch : public QObject {
    Q_OBJECT
public:
    explicit LinkWatch(QObject* parent = nullptr);
    ~LinkWatch() override;
    // False when the kernel would not take the subscription; the owner then looks on its own.
    bool ok() const { return fd_ >= 0; }

signals:
    void changed();

private:
    void drain();

    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace tovar::tunneld
