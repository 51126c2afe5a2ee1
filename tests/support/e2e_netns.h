#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace tovar::test {

// Why real-tunnel tests cannot run here, or empty when they can.
QString e2eUnavailable(const QStringList& tools);
// Runs a short command to its end; its exit code (-1 when it could not run).
int runCommand(const QString& program, const QStringList& args, QByteArray* output = nullptr, int timeoutMs = 20000);
// Removes namespaces left by test runs whose process is gone.
void removeStaleNamespaces(const QString& prefix);

// Two namespaces joined by one veth: server 10.<n>.0.1/24, client 10.<n>.0.2/24.
// Both are removed on destruction, whatever happened in between.
class NetnsPair {
public:
    NetnsPair(const QString& prefix, int subnet);
    ~NetnsPair();
    bool ok() const { return ok_; }
    QString server, client;
    QString serverAddress, clientAddress;
    QString serverInterface, clientInterface;
    QStringList inServer(const QStringList& cmd) const;
    QStringList inClient(const QStringList& cmd) const;

private:
    bool ok_ = false;
};

// The resolver file that "ip netns exec" shows inside ns, made before anything runs there
// and removed on destruction.
class NetnsResolverFile {
public:
    NetnsResolverFile(const QString& ns, const QByteArray& content);
    ~NetnsResolverFile();
    QString path;
};

// A long-running helper process, stopped on destruction.
class Spawned {
public:
    Spawned(const QStringList& command, const QString& workDir = {}, const QStringList& env = {});
    ~Spawned();
    bool running() const { return p_->state() == QProcess::Running; }
    qint64 pid() const { return p_->processId(); }
    QByteArray output() { return p_->readAll(); }
    // Collects what it prints into seen, the event loop running, until `word` shows, it ends, or timeoutMs pass;
    // whether the word showed.
    bool waitForOutput(const QByteArray& word, QByteArray* seen, int timeoutMs = 15000);
    void stop();
    // SIGKILL: the process gets no chance to clean up.
    void kill();

private:
    std::unique_ptr<QProcess> p_;
};

}  // namespace tovar::test
