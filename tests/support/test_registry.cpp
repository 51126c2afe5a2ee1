#include "test_registry.h"

#include <QApplication>
#include <QProcess>
#include <QQuickStyle>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace tovar::test {

namespace {
struct Entry {
    const char* name;
    Factory factory;
};
// A function-local static exists from its first use, so registrations from other source files work
// in whatever order they initialize.
std::vector<Entry>& entries() {
    static std::vector<Entry> e;
    return e;
}
// Non-owning; null until main stores its directory here.
QTemporaryDir*& scratch() {
    static QTemporaryDir* d = nullptr;
    return d;
}
}  // namespace

int registerTest(const char* name, Factory factory) {
    entries().push_back({name, std::move(factory)});
    return static_cast<int>(entries().size());
}

QString scratchDir() { return scratch() ? scratch()->path() : QDir::tempPath(); }

QString outputDir() {
    QString d = qEnvironmentVariable("TOVAR_TEST_OUTPUT");
    if (d.isEmpty()) d = QDir::currentPath() + QStringLiteral("/test-output");
    QDir().mkpath(d);
    return d;
}

}  // namespace tovar::test

namespace {

// Qt 6.4 carries a skip in one class's initTestCase over to the next qExec of the process, which then
// runs none of its functions and still passes. So a run of every class gives each a process of its own.
int runEachClassAlone(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    int failed = 0, ran = 0;
    for (const auto& e : tovar::test::entries()) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("-class"), QLatin1String(e.name)} + args);
        // ctest's own limit bounds a class that never ends.
        const bool ended = child.waitForStarted() && child.waitForFinished(-1);
        ++ran;
        if (!ended || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
            ++failed;
            std::fprintf(stderr, "FAILED: %s (%s)\n", e.name,
                         !ended ? "did not run" : child.exitStatus() != QProcess::NormalExit ? "crashed" : "failed");
        }
    }
    std::printf("%d test classes, %d failed\n", ran, failed);
    return failed == 0 ? 0 : 1;
}

bool picksOneClass(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-class") == 0) return true;
    return false;
}

}  // namespace

// Runs every registered class; "-class NAME" picks one, other arguments go to QtTest.
int main(int argc, char** argv) {
    if (!picksOneClass(argc, argv) && tovar::test::entries().size() > 1) return runEachClassAlone(argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
    auto scratch = std::make_unique<QTemporaryDir>();
    tovar::test::scratch() = scratch.get();
    // Nothing a test does may touch the real user's configuration.
    const QString run = scratch->path() + QStringLiteral("/run");
    QDir().mkpath(run);
    QFile::setPermissions(run, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) qputenv("XDG_RUNTIME_DIR", run.toUtf8());
    qputenv("XDG_CONFIG_HOME", (scratch->path() + QStringLiteral("/config")).toUtf8());

    // Widgets as the host has them (the panel icon's menu).
    QApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    QStringList args = QCoreApplication::arguments();
    QString only;
    const int at = args.indexOf(QStringLiteral("-class"));
    if (at >= 0 && at + 1 < args.size()) {
        only = args.at(at + 1);
        args.remove(at, 2);
    }
    int failed = 0, ran = 0;
    for (const auto& e : tovar::test::entries()) {
        if (!only.isEmpty() && only != QLatin1String(e.name)) continue;
        std::unique_ptr<QObject> obj(e.factory());
        const int r = QTest::qExec(obj.get(), args);
        ++ran;
        if (r != 0) {
            ++failed;
            std::fprintf(stderr, "FAILED: %s (%d)\n", e.name, r);
        }
    }
    std::printf("%d test classes, %d failed\n", ran, failed);
    return failed == 0 ? 0 : 1;
}
