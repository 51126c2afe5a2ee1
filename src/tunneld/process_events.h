#pragma once

#include <QObject>

class QSocketNotifier;

namespace tovar::tunneld {

// The kernel's process events (netlink proc connector; root only): a program
// run, a rename or a change of user is heard as it happens, so nothing has to
// walk /proc while nothing starts.
class ProcessEvents : public QObject {
    Q_OBJECT
public:
    explicit ProcessEvents(QObject* parent = nullptr);
    ~ProcessEvents() override;
    // False where the connector is missing or refuses this process.
    bool open();
    void close();
    bool isOpen() const { return fd_ >= 0; }

signals:
    // A process (by its thread-group id) that may now carry another name or user.
    void changed(int pid);
    // Events were dropped (the socket's buffer overran): every process must be looked at again.
    void overrun();

private:
    void read();
    bool subscribe();
    bool listen(bool on);
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace tovar::tunneld
