/*
 * Implements the platform services over Qt classes and two Linux system files; makeQtPlugins then
 * joins them into one registry whose timed members share one clock. The name lookup and the URL
 * launcher turn Qt callbacks into coroutines the same way: the waiter on a shared ClockSignal is
 * built before the work starts, and a callback stores the result and fires the signal. The shared
 * pointers held by the callbacks keep signal and result alive until then.
 */
#include "platform/qt_plugins.h"

#include "build_settings.h"
#include "platform/json_file_preference_store.h"
#include "platform/keychain_secure_store.h"
#include "platform/linux_system_events.h"
#include "platform/plugin_registry.h"

#include <QFile>
#include <QGuiApplication>
#include <QClipboard>
#include <QHostInfo>
#include <QPointer>
#include <QProcess>
#include <QSysInfo>

namespace tovar {

QCoro::Task<PackageVersion> BuildPackageInfo::info() {
    co_return PackageVersion{QString::fromUtf8(settings::kVersion), QString::fromUtf8(settings::kBuildNumber)};
}

LinuxDeviceInfo::LinuxDeviceInfo(QString machineInfoPath, QString dmiProductPath)
    : machineInfo_(std::move(machineInfoPath)), dmiProduct_(std::move(dmiProductPath)) {}

namespace {
// machine-info is an environment file: a value with spaces is double-quoted,
// and inside double quotes (or bare) a backslash escapes the next character.
QString unquote(QString v) {
    v = v.trimmed();
    // Single quotes take everything literally, so this returns before the escape loop. The size
    // check keeps a lone quote, which is both front and back, from being stripped.
    if (v.size() >= 2 && v.front() == QLatin1Char('\'') && v.back() == v.front()) return v.mid(1, v.size() - 2);
    if (v.size() >= 2 && v.front() == QLatin1Char('"') && v.back() == v.front()) v = v.mid(1, v.size() - 2);
    QString out;
    out.reserve(v.size());
    for (qsizetype i = 0; i < v.size(); ++i) {
        // Drops the backslash and keeps what follows: "a\"b" loses its outer quotes above, then
        // a\"b becomes a"b. A backslash at the very end has nothing to escape and stays.
        if (v.at(i) == QLatin1Char('\\') && i + 1 < v.size()) ++i;
        out += v.at(i);
    }
    return out;
}
}  // namespace

QCoro::Task<ComputerInfo> LinuxDeviceInfo::computerInfo() {
    ComputerInfo info;
    QFile mi(machineInfo_);
    if (mi.open(QIODevice::ReadOnly)) {
        // Reads at most 64 KiB. A repeated key overwrites the earlier value, so the last one wins;
        // 16 is the length of PRETTY_HOSTNAME=.
        const auto lines = QString::fromUtf8(mi.read(64 * 1024)).split(QLatin1Char('\n'));
        for (const auto& line : lines)
            if (line.startsWith(QLatin1String("PRETTY_HOSTNAME="))) info.computerName = unquote(line.mid(16));
    }
    QFile dmi(dmiProduct_);
    if (dmi.open(QIODevice::ReadOnly)) info.model = QString::fromUtf8(dmi.read(4096)).trimmed();
    co_return info;
}

QString LinuxDeviceInfo::localHostName() const { return QSysInfo::machineHostName(); }

void QtClipboard::setText(const QString& text) {
    if (auto* cb = QGuiApplication::clipboard()) cb->setText(text);
}

QString QtClipboard::text() const {
    auto* cb = QGuiApplication::clipboard();
    return cb ? cb->text() : QString();
}

QCoro::Task<QList<QHostAddress>> QtResolver::lookup(QString host) {
    auto signal = std::make_shared<ClockSignal>();
    auto result = std::make_shared<QList<QHostAddress>>();
    auto waiter = qCoro(signal.get(), &ClockSignal::fired);
    // The signal is also the context object, so the callback runs in its thread. An error leaves
    // the list empty instead of throwing.
    QHostInfo::lookupHost(host, signal.get(), [signal, result](const QHostInfo& info) {
        if (info.error() == QHostInfo::NoError) *result = info.addresses();
        emit signal->fired();
    });
    co_await std::move(waiter);
    co_return *result;
}

ProcessUrlLauncher::ProcessUrlLauncher(std::shared_ptr<Clock> clock, QString program)
    : clock_(std::move(clock)), program_(std::move(program)) {}

QCoro::Task<bool> ProcessUrlLauncher::launch(QUrl url) {
    constexpr Ms kLimit{6000};
    auto proc = std::make_shared<QProcess>();
    proc->setProgram(program_);
    proc->setArguments({url.toString(QUrl::FullyEncoded)});
    proc->setStandardInputFile(QProcess::nullDevice());
    proc->setStandardOutputFile(QProcess::nullDevice());
    proc->setStandardErrorFile(QProcess::nullDevice());
    auto signal = std::make_shared<ClockSignal>();
    auto waiter = qCoro(signal.get(), &ClockSignal::fired);
    auto ok = std::make_shared<std::optional<bool>>();
    // The end of the process, a failed start and the timer race; whichever comes first sets ok and
    // the others then return, so the signal fires once.
    QObject::connect(proc.get(), &QProcess::finished, signal.get(), [ok, signal](int code, QProcess::ExitStatus st) {
        if (*ok) return;
        *ok = (st == QProcess::NormalExit && code == 0);
        emit signal->fired();
    });
    QObject::connect(proc.get(), &QProcess::errorOccurred, signal.get(), [ok, signal](QProcess::ProcessError e) {
        // A crash also emits finished and is settled there; a failed start does not, so it must be
        // caught here.
        if (*ok || e != QProcess::FailedToStart) return;
        *ok = false;
        emit signal->fired();
    });
    auto timer = clock_->singleShot(kLimit, [ok, signal] {
        if (*ok) return;
        *ok = false;
        emit signal->fired();
    });
    proc->start();
    co_await std::move(waiter);
    timer.cancel();
    // Still running means the time-out won. The kill makes finished fire, which the handler
    // ignores because ok is set; the wait blocks for up to 500 ms so that the QProcess is not
    // destroyed with a live child.
    if (proc->state() != QProcess::NotRunning) {
        proc->kill();
        proc->waitForFinished(500);
    }
    co_return ok->value_or(false);
}

PluginRegistry makeQtPlugins(BinaryMessenger* messenger) {
    PluginRegistry r;
    // Created first because the secure store, the launcher and the system events take this same
    // clock.
    r.clock = std::make_shared<SystemClock>();
    r.deviceInfo = std::make_shared<LinuxDeviceInfo>();
    r.secureStore = std::make_shared<KeychainSecureStore>(QString::fromUtf8(settings::kKeychainService), r.clock);
    r.packageInfo = std::make_shared<BuildPackageInfo>();
    r.preferences = std::make_shared<JsonFilePreferenceStoreOpener>();
    r.resolver = std::make_shared<QtResolver>();
    r.clipboard = std::make_shared<QtClipboard>();
    r.urlLauncher = std::make_shared<ProcessUrlLauncher>(r.clock);
    r.systemEvents = std::make_shared<LinuxSystemEvents>(r.clock);
    r.networkFactory = [] { return new QNetworkAccessManager; };
    r.messenger = messenger;
    return r;
}

}  // namespace tovar
