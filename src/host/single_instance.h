#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

namespace tovar {

// One MIRANTO per user: the first start listens on a socket in the user's
// runtime folder; a later start finds it, asks it to show its window and exits.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role { primary, secondary, failed };

    // In the user's runtime folder, so every user has their own.
    static QString defaultSocketPath();

    explicit SingleInstance(QString socketPath, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Primary: this process now answers later starts. Secondary: a running
    // one was told to show its window. Failed: neither (the app runs alone).
    Role claim();

signals:
    // A later start asked for the window.
    void activationRequested();

private:
    bool tellRunning();

    QString path_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer server_;
};

}  // namespace tovar
