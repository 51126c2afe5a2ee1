/*
 * Builds and tears down the network namespaces, resolver files and helper processes that
 * real-tunnel tests run on. A test asks e2eUnavailable() first, then makes a NetnsPair, wraps its
 * commands with inServer() or inClient() and hands them to runCommand() or Spawned. Namespace
 * names are the prefix, one role letter and the pid of the test process, and
 * removeStaleNamespaces() relies on that form to find leftovers. Cleanup sits in the destructors,
 * so it also happens when a test returns early.
 */
#include "e2e_netns.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtTest/QTest>

#include <csignal>
#include <unistd.h>

namespace tovar::test {

// Gives the first obstacle found. A tool written as an absolute path is checked as a file; a bare
// name is searched in PATH and then in the sbin directories, which PATH often lacks.
QString e2eUnavailable(const QStringList& tools) {
    if (::geteuid() != 0) return QStringLiteral("needs root (network namespaces)");
    for (const QString& t : tools) {
        if (t.startsWith(QLatin1Char('/'))) {
            if (!QFile::exists(t)) return QStringLiteral("%1 is not installed").arg(t);
        } else if (QStandardPaths::findExecutable(t).isEmpty() &&
                   QStandardPaths::findExecutable(t, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")}).isEmpty()) {
            return QStringLiteral("%1 is not installed").arg(t);
        }
    }
    if (!QFile::exists(QStringLiteral("/dev/net/tun"))) return QStringLiteral("no /dev/net/tun");
    return {};
}

// Blocks without running the event loop. Returns -1 for a failed start, a timeout or a crash, and
// in the first two cases leaves output untouched. The 5 s allowed for starting come on top of
// timeoutMs.
int runCommand(const QString& program, const QStringList& args, QByteArray* output, int timeoutMs) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(5000)) {
        qWarning("%s did not start: %s", qPrintable(program), qPrintable(p.errorString()));
        return -1;
    }
    if (!p.waitForFinished(timeoutMs)) {
        qWarning("%s %s did not finish in %d ms; killed", qPrintable(program), qPrintable(args.join(QLatin1Char(' '))), timeoutMs);
        p.kill();
        p.waitForFinished(2000);
        return -1;
    }
    // Replaces what output held, and does so for a non-zero exit code too, so a caller can print
    // why a command failed.
    if (output) *output = p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

void removeStaleNamespaces(const QString& prefix) {
    QByteArray out;
    runCommand(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("list")}, &out);
    for (const QByteArray& line : out.split('\n')) {
        // "ip netns list" may add an id after the name, as in "abs4711 (id: 0)"; only the first
        // word is the name.
        const QString name = QString::fromUtf8(line).section(QLatin1Char(' '), 0, 0);
        if (!name.startsWith(prefix)) continue;
        bool ok = false;
        // Skips the prefix and the role letter: with prefix "ab", "abs4711" gives 4711. A name
        // with anything but digits there fails the conversion and is left alone.
        const int pid = name.mid(prefix.size() + 1).toInt(&ok);
        // Signal 0 delivers nothing and only tests whether the process exists, so namespaces of
        // test runs still going on are spared.
        if (ok && pid != int(::getpid()) && ::kill(pid, 0) != 0) {
            // out can be reused here because the outer loop walks a list that was split off
            // before.
            runCommand(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("pids"), name}, &out);
            for (const QByteArray& p : out.split('\n'))
                if (p.toInt() > 1) ::kill(p.toInt(), SIGKILL);
            runCommand(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("delete"), name});
            QDir(QStringLiteral("/etc/netns/") + name).removeRecursively();
        }
    }
}

NetnsPair::NetnsPair(const QString& prefix, int subnet) {
    removeStaleNamespaces(prefix);
    const QString pid = QString::number(::getpid());
    server = prefix + QStringLiteral("s") + pid;
    client = prefix + QStringLiteral("c") + pid;
    serverAddress = QStringLiteral("10.%1.0.1").arg(subnet);
    clientAddress = QStringLiteral("10.%1.0.2").arg(subnet);
    const QString ip = QStringLiteral("ip");
    // The stale sweep skips our own pid, so a leftover from an earlier process with the same
    // number is removed here. Usually there is none and the command's failure is ignored.
    runCommand(ip, {QStringLiteral("netns"), QStringLiteral("delete"), server});
    runCommand(ip, {QStringLiteral("netns"), QStringLiteral("delete"), client});
    // Linux allows 15 characters for an interface name. With two letters and a seven-digit pid,
    // the prefix may have at most 6.
    const QString vs = prefix + QStringLiteral("vs") + pid, vc = prefix + QStringLiteral("vc") + pid;
    serverInterface = vs;
    clientInterface = vc;
    // The order matters: both namespaces must exist before the veth is created straight into them,
    // and the ends need to exist before they get addresses and are brought up.
    const QList<QStringList> steps = {
        {QStringLiteral("netns"), QStringLiteral("add"), server},
        {QStringLiteral("netns"), QStringLiteral("add"), client},
        {QStringLiteral("link"), QStringLiteral("add"), vs, QStringLiteral("netns"), server, QStringLiteral("type"),
         QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), vc, QStringLiteral("netns"), client},
        {QStringLiteral("-n"), server, QStringLiteral("addr"), QStringLiteral("add"), serverAddress + QStringLiteral("/24"),
         QStringLiteral("dev"), vs},
        {QStringLiteral("-n"), client, QStringLiteral("addr"), QStringLiteral("add"), clientAddress + QStringLiteral("/24"),
         QStringLiteral("dev"), vc},
        {QStringLiteral("-n"), server, QStringLiteral("link"), QStringLiteral("set"), vs, QStringLiteral("up")},
        {QStringLiteral("-n"), client, QStringLiteral("link"), QStringLiteral("set"), vc, QStringLiteral("up")},
        {QStringLiteral("-n"), server, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")},
        {QStringLiteral("-n"), client, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")},
    };
    // Stops at the first failure with ok() false. The object still counts as constructed, so its
    // destructor removes whatever was made.
    for (const auto& s : steps)
        if (runCommand(ip, s) != 0) return;
    ok_ = true;
}

// Processes go first, because a namespace lives on while one is inside it, even after its name is
// deleted. The veth disappears along with its namespace.
NetnsPair::~NetnsPair() {
    for (const QString& ns : {server, client}) {
        QByteArray out;
        runCommand(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("pids"), ns}, &out);
        for (const QByteArray& p : out.split('\n'))
            if (p.toInt() > 1) ::kill(p.toInt(), SIGKILL);
        runCommand(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("delete"), ns});
    }
}

// Only builds the command line. ip replaces itself with cmd, so the pid and signals of a Spawned
// made from it belong to cmd itself.
QStringList NetnsPair::inServer(const QStringList& cmd) const {
    return QStringList{QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"), server} + cmd;
}

QStringList NetnsPair::inClient(const QStringList& cmd) const {
    return QStringList{QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"), client} + cmd;
}

NetnsResolverFile::NetnsResolverFile(const QString& ns, const QByteArray& content) {
    const QString dir = QStringLiteral("/etc/netns/") + ns;
    QDir().mkpath(dir);
    path = dir + QStringLiteral("/resolv.conf");
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(content);
    f.close();
    // World-readable, so that a process running without root can still read its resolver settings.
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
}

// Takes away the whole directory of the namespace, not just the one file.
NetnsResolverFile::~NetnsResolverFile() { QDir(QFileInfo(path).absolutePath()).removeRecursively(); }

// command must not be empty. Entries of env are added to the inherited environment and win over
// it. A failed start only warns, and running() is then false.
Spawned::Spawned(const QStringList& command, const QString& workDir, const QStringList& env) : p_(std::make_unique<QProcess>()) {
    p_->setProcessChannelMode(QProcess::MergedChannels);
    if (!workDir.isEmpty()) p_->setWorkingDirectory(workDir);
    if (!env.isEmpty()) {
        auto e = QProcessEnvironment::systemEnvironment();
        // Splits at the first equals sign only: "A=b=c" sets A to "b=c".
        for (const QString& kv : env) e.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
        p_->setProcessEnvironment(e);
    }
    p_->start(command.first(), command.mid(1));
    if (!p_->waitForStarted(5000)) qWarning("%s did not start: %s", qPrintable(command.join(QLatin1Char(' '))), qPrintable(p_->errorString()));
}

Spawned::~Spawned() { stop(); }

// Appends to seen, so a word split across two reads is still found, and one left from an earlier
// call counts at once. The read after the loop picks up what a process printed just before it
// ended.
bool Spawned::waitForOutput(const QByteArray& word, QByteArray* seen, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    for (*seen += output(); !seen->contains(word) && running() && !deadline.hasExpired(); *seen += output())
        QTest::qWait(20);
    *seen += output();
    return seen->contains(word);
}

// Asks with SIGTERM and allows 5 s for cleanup before SIGKILL. Does nothing once the process has
// ended, so the destructor may follow an explicit stop.
void Spawned::stop() {
    if (p_->state() == QProcess::NotRunning) return;
    p_->terminate();
    if (!p_->waitForFinished(5000)) {
        p_->kill();
        if (!p_->waitForFinished(2000))
            qWarning("%s %s did not end on SIGKILL in 2 s", qPrintable(p_->program()), qPrintable(p_->arguments().join(QLatin1Char(' '))));
    }
}

void Spawned::kill() {
    if (p_->state() == QProcess::NotRunning) return;
    p_->kill();
    // Waits for the end, so the process is normally gone when this returns.
    p_->waitForFinished(5000);
}

}  // namespace tovar::test
