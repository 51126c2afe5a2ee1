/*
 * Runs a sing-box core as a child process for one tunnel and turns what happens to it into
 * connection states. start() finds the binary, has the document checked, settles the device name,
 * writes the config and, unless this very core file was accepted before, asks for its version
 * before run() launches it. From then on the state follows the tun device: link events and a timer
 * both end in poll(), while a deadline limits the first wait. stopping_ tells a requested end from
 * a core that ended by itself, and the core's finished signal completes both.
 */
#include "tunneld/engines/singbox_engine.h"

#include "tunneld/engines/singbox_document.h"
#include "tunneld/link_watch.h"
#include "common/json_depth.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <sys/stat.h>

namespace tovar::tunneld {

namespace {
// The running core's control port and secret, as the document names them; only exact forms pass.
Json controlInterfaceOf(const Json& doc) {
    // Whatever is not in exact form leaves this object empty or without a secret; liveStatus()
    // merges it as it is, so absent keys mean there is nothing to offer.
    Json j = Json::object();
    if (!doc.is_object() || !doc.contains("experimental") || !doc["experimental"].is_object()) return j;
    const Json& exp = doc["experimental"];
    if (!exp.contains("clash_api") || !exp["clash_api"].is_object()) return j;
    const Json& api = exp["clash_api"];
    if (!api.contains("external_controller") || !api["external_controller"].is_string()) return j;
    static const QRegularExpression controller(QStringLiteral("^127\\.0\\.0\\.1:([0-9]{1,5})$"));
    const auto m = controller.match(QString::fromStdString(api["external_controller"].get<std::string>()));
    const int port = m.hasMatch() ? m.captured(1).toInt() : 0;
    if (port < 1 || port > 65535) return j;
    j["control_port"] = port;
    // This is narrower than the document check, which asks only for 16 bytes: a secret in another
    // form leaves the port in the answer without it.
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{16,64}$"));
    if (api.contains("secret") && api["secret"].is_string() &&
        hex.match(QString::fromStdString(api["secret"].get<std::string>())).hasMatch())
        j["control_secret"] = api["secret"];
    return j;
}

// The policy rules the core's auto_route adds (table 2022, priorities 9000 to 9010, its defaults, which the
// document may not change): a core that is killed leaves them behind. Each is deleted by what the kernel
// says it is, so a rule of anyone else at those priorities stays.
void removeCoreRules(const QString& device) {
    // ip lists the rules of one family at a time, so both are asked.
    for (const char* family : {"-4", "-6"}) {
        QProcess list;
        list.start(QStringLiteral("ip"), {QString::fromLatin1(family), QStringLiteral("-j"), QStringLiteral("rule"),
                                          QStringLiteral("show")});
        // This is also false when ip could not be started. The family is skipped then and the
        // other one is still tried.
        if (!list.waitForFinished(3000)) {
            list.kill();
            list.waitForFinished(1000);
            continue;
        }
        const Json rules = ipc::parseBoundedJson<Json>(list.readAllStandardOutput().toStdString());
        if (!rules.is_array()) continue;
        for (const auto& r : rules) {
            if (!r.is_object() || !r.value("priority", Json()).is_number_integer()) continue;
            const int priority = r["priority"].get<int>();
            const std::string table = r.value("table", std::string()), iif = r.value("iif", std::string());
            // A priority in the range is not proof by itself. The rule must also use table 2022,
            // come in by our device, be the nop at 9010, or be the negated port 53 rule into main.
            // A plain rule at 9005 that looks up main stays.
            const bool ours = priority >= 9000 && priority <= 9010 &&
                              (table == "2022" || (!device.isEmpty() && iif == device.toStdString()) ||
                               (priority == 9010 && r.contains("nop")) ||
                               (r.contains("not") && r.value("dport", 0) == 53 && table == "main"));
            if (!ours) continue;
            // The command repeats every selector read below, because ip deletes the first rule
            // that fits what it is given: with the priority alone it could take another rule at
            // the same number.
            QStringList del{QString::fromLatin1(family), QStringLiteral("rule"), QStringLiteral("del"), QStringLiteral("pref"),
                            QString::number(priority)};
            auto text = [&](const char* key) { return QString::fromStdString(r.value(key, std::string())); };
            auto withLength = [&](const char* key, const char* len) {
                return r.contains(len) && r[len].is_number_integer() ? text(key) + QLatin1Char('/') + QString::number(r[len].get<int>())
                                                                     : text(key);
            };
            if (r.contains("not")) del << QStringLiteral("not");
            // "all" is how ip prints a rule without a source, so it is no selector to repeat.
            if (text("src") != QLatin1String("all") && !text("src").isEmpty()) del << QStringLiteral("from") << withLength("src", "srclen");
            if (r.contains("dst")) del << QStringLiteral("to") << withLength("dst", "dstlen");
            if (!iif.empty()) del << QStringLiteral("iif") << QString::fromStdString(iif);
            if (r.contains("dport") && r["dport"].is_number_integer()) del << QStringLiteral("dport") << QString::number(r["dport"].get<int>());
            if (!table.empty()) del << QStringLiteral("table") << QString::fromStdString(table);
            if (r.contains("goto") && r["goto"].is_number_integer()) del << QStringLiteral("goto") << QString::number(r["goto"].get<int>());
            // The JSON key and the word on the command line differ: suppress_prefixlen is read,
            // suppress_prefixlength is written.
            if (r.contains("suppress_prefixlen") && r["suppress_prefixlen"].is_number_integer())
                del << QStringLiteral("suppress_prefixlength") << QString::number(r["suppress_prefixlen"].get<int>());
            if (r.contains("nop")) del << QStringLiteral("nop");
            // The result is not looked at: a rule that is already gone must not keep the others
            // from being removed.
            QProcess::execute(QStringLiteral("ip"), del);
        }
    }
}
}  // namespace

// Only wires things up; nothing runs before start(). Once a core runs, its finished handler is
// where Disconnected is reported, after a requested stop as well as after an unexpected exit.
SingBoxEngine::SingBoxEngine(SingBoxSettings settings, QObject* parent) : Engine(parent), s_(std::move(settings)) {
    // The kernel says when the device comes up or goes; the timer only covers a watch the kernel refused
    // and a word it dropped.
    poll_.setInterval(links_.ok() ? 1000 : 100);
    connect(&poll_, &QTimer::timeout, this, &SingBoxEngine::poll);
    // The timer being active marks the time between run() and the end, so link events outside it
    // do not touch the state.
    connect(&links_, &LinkWatch::changed, this, [this] {
        if (poll_.isActive()) poll();
    });
    deadline_.setSingleShot(true);
    // This also catches a core that could not be started: QProcess sends no finished signal then,
    // and stop() goes to Disconnected by itself.
    connect(&deadline_, &QTimer::timeout, this, [this] {
        setError(connectionError(reason::kPluginFailed, QStringLiteral("sing-box 의 터널 장치가 올라오지 않았습니다.")));
        stop();
    });
    tieToDaemon(core_);
    core_.setStandardOutputFile(QProcess::nullDevice());
    // Only the head of its log is kept, for why a core ended before its device came up; the rest (which
    // names the hosts the user reaches) is read and dropped.
    connect(&core_, &QProcess::readyReadStandardError, this, &SingBoxEngine::readLog);
    connect(&core_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus) {
        // Both timers stop first, so neither a poll nor the deadline can act on a core that is
        // gone.
        poll_.stop();
        deadline_.stop();
        if (!stopping_) {
            // A core that ends by itself may not have taken its routing rules with it.
            removeCoreRules(device_);
            // The last lines may still sit in the pipe when the process ends, and the reason for a
            // refusal is among them.
            readLog();
            // The status still tells how far the connection came, so it must be read before
            // Disconnected is set below.
            const bool refused = status_ != ConnStatus::Connected && documentRefused(logHead_);
            if (refused)
                setError(connectionError(reason::kConfigurationFailed, QStringLiteral("sing-box 가 설정을 받아들이지 않았습니다.")));
            else
                setError(connectionError(status_ == ConnStatus::Connected ? reason::kServerDisconnected : reason::kPluginFailed,
                                         QStringLiteral("sing-box 가 종료되었습니다 (코드 %1).").arg(code)));
        }
        stopping_ = true;
        // The document can hold the user's uuid or password, so the file goes once no core needs
        // it.
        QFile::remove(configPath_);
        setStatus(ConnStatus::Disconnected);
    });
}

// Blocks for up to four seconds per process. SIGTERM comes first so the core can undo its routes,
// SIGKILL after three seconds. Waiting can emit finished, so the handlers of the constructor may
// still run here, while the members exist.
SingBoxEngine::~SingBoxEngine() {
    for (QProcess* p : {&step_, &core_}) {
        if (p->state() == QProcess::NotRunning) continue;
        p->terminate();
        if (!p->waitForFinished(3000)) p->kill();
        p->waitForFinished(1000);
    }
}

bool SingBoxEngine::versionUsable(const QString& out) {
    static const QRegularExpression re(QStringLiteral("^sing-box version\\s+v?(\\d+)\\.(\\d+)"));
    const auto m = re.match(out);
    if (!m.hasMatch()) return false;
    // The parts are compared as numbers: with a floor of 1.14, version 1.9 is too old because 9 is
    // less than 14, and 2.0 passes whatever its minor.
    const int major = m.captured(1).toInt(), minor = m.captured(2).toInt();
    return major > TOVAR_SING_BOX_MIN_MAJOR || (major == TOVAR_SING_BOX_MIN_MAJOR && minor >= TOVAR_SING_BOX_MIN_MINOR);
}

QString SingBoxEngine::minimumVersion() {
    return QStringLiteral("%1.%2").arg(TOVAR_SING_BOX_MIN_MAJOR).arg(TOVAR_SING_BOX_MIN_MINOR);
}

QString SingBoxEngine::findCore(const QString& explicitBinary, QStringList* searched) {
    auto runnable = [](const QString& path) {
        const QFileInfo f(path);
        return f.isFile() && f.isExecutable();
    };
    QStringList places;
    QString found;
    // A path given explicitly is the only candidate: when it cannot be run nothing else is tried,
    // and the result is empty.
    if (!explicitBinary.isEmpty()) {
        places << explicitBinary;
        if (runnable(explicitBinary)) found = explicitBinary;
    } else {
        const QString bundled = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/") +
                                                QStringLiteral(TOVAR_SING_BOX_BUNDLED));
        places << bundled;
        if (runnable(bundled)) found = bundled;
        const QString built = QStringLiteral(TOVAR_SING_BOX_BUILD_PATH);
        if (found.isEmpty() && !built.isEmpty()) {
            places << built;
            if (runnable(built)) found = built;
        }
        if (found.isEmpty()) {
            places << QStringLiteral("PATH");
            // This returns an empty string when PATH has no such program, which is how callers
            // learn that no core was found.
            found = QStandardPaths::findExecutable(QStringLiteral("sing-box"));
        }
    }
    if (searched) *searched = places;
    return found;
}

// Returns the name under which the tun device will appear and changes the document only when the
// first tun inbound has none. poll() and the byte counters look for exactly this name.
QString SingBoxEngine::ensureTunName(Json& doc) {
    if (!doc.is_object() || !doc.contains("inbounds") || !doc["inbounds"].is_array()) return {};
    for (auto& in : doc["inbounds"]) {
        if (!in.is_object() || in.value("type", std::string()) != "tun") continue;
        if (in.contains("interface_name") && in["interface_name"].is_string())
            return QString::fromStdString(in["interface_name"].get<std::string>());
        // The name has 11 characters, within the 15 that Linux allows.
        in["interface_name"] = "miranto-tun";
        return QStringLiteral("miranto-tun");
    }
    return {};
}

QString SingBoxEngine::tunNameOf(const Json& doc) {
    if (!doc.is_object() || !doc.contains("inbounds") || !doc["inbounds"].is_array()) return {};
    // The type is compared as JSON, so a value that is no string is merely unequal; reading it as
    // a string would throw.
    for (const auto& in : doc["inbounds"])
        if (in.is_object() && in.value("type", Json()) == "tun" && in.contains("interface_name") && in["interface_name"].is_string())
            return QString::fromStdString(in["interface_name"].get<std::string>());
    return {};
}

namespace {
// A core file as stat sees it: a replaced or rewritten file is another core.
QString coreIdentity(const QString& path) {
    // stat follows symbolic links, so a link pointed at a new core gives a new identity. An empty
    // result means unknown, and start() then asks for the version.
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return {};
    return QStringLiteral("%1:%2:%3:%4:%5.%6")
        .arg(path)
        .arg(quint64(st.st_dev))
        .arg(quint64(st.st_ino))
        .arg(qint64(st.st_size))
        .arg(qint64(st.st_mtim.tv_sec))
        .arg(qint64(st.st_mtim.tv_nsec));
}
// The last core whose version was found usable.
QString& usableCore() {
    // Shared by all engines of the process and lost when it ends. Only one core is remembered, so
    // switching between two binaries asks for the version each time.
    static QString identity;
    return identity;
}
}  // namespace

// Runs the core briefly with `args` and hands its exit code and output to `next`; -1 stands for a
// step that crashed or could not start.
void SingBoxEngine::runStep(const QStringList& args, std::function<void(int, QByteArray)> next) {
    // Handlers of an earlier step would otherwise fire again and call its `next` a second time.
    step_.disconnect(this);
    tieToDaemon(step_);
    step_.setProcessChannelMode(QProcess::MergedChannels);
    connect(&step_, &QProcess::finished, this, [this, next](int code, QProcess::ExitStatus st) {
        next(st == QProcess::NormalExit ? code : -1, step_.readAll());
    });
    // Only a failed start is handled here. A crash also emits finished, so answering it in both
    // places would call `next` twice.
    connect(&step_, &QProcess::errorOccurred, this, [next](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) next(-1, {});
    });
    step_.start(binary_, args);
}

// Problems before the launch are answered through `done` without any change of status. An empty
// answer means that the core was launched, not that the tunnel is up.
void SingBoxEngine::start(Started done) {
    QStringList searched;
    binary_ = findCore(s_.binary, &searched);
    const QString missing =
        QStringLiteral("PRX 연결에 필요한 sing-box 코어(%1 이상)를 찾지 못했습니다 (찾은 곳: %2). sing-box 를 설치한 뒤 다시 연결해 주세요.")
            .arg(minimumVersion(), searched.join(QStringLiteral(", ")));
    if (binary_.isEmpty()) {
        done(daemonError(missing));
        return;
    }
    if (auto why = singBoxDocumentProblem(s_.config)) {
        done(daemonError(*why));
        return;
    }
    Json doc = ipc::parseBoundedJson<Json>(s_.config.toStdString());
    // Read once here: the owner's status polls carry it, several times a second.
    control_ = controlInterfaceOf(doc);
    // This must come before the document is written, since a name added here has to be in the file
    // that the core reads.
    device_ = ensureTunName(doc);
    if (device_.isEmpty()) {
        done(daemonError(QStringLiteral("sing-box 설정에 터널(tun) 입력이 없습니다.")));
        return;
    }
    configPath_ = s_.runDir + QStringLiteral("/sing-box.json");
    // The replace handler matters for strings that are not valid UTF-8, on which dump would
    // otherwise throw.
    if (!writePrivateFile(configPath_, QByteArray::fromStdString(doc.dump(2, ' ', false, Json::error_handler_t::replace)))) {
        done(daemonError(QStringLiteral("sing-box 설정을 저장하지 못했습니다.")));
        return;
    }
    // The version is asked once per core file: each start of the Go binary costs tens of milliseconds of the dial.
    const QString identity = coreIdentity(binary_);
    // The test for empty is needed because usableCore() starts out empty: a failed stat would
    // otherwise match it and skip the version.
    if (!identity.isEmpty() && identity == usableCore()) {
        run(done);
        return;
    }
    runStep({QStringLiteral("version")}, [this, done, missing, identity](int code, QByteArray out) {
        if (code != 0 || !versionUsable(QString::fromUtf8(out))) {
            QFile::remove(configPath_);
            done(daemonError(code == 0 ? QStringLiteral("설치된 sing-box 가 너무 오래되었습니다. %1 이상이 필요합니다.").arg(minimumVersion())
                                       : missing));
            return;
        }
        // Stored only after the version has passed, so a core that was too old is asked again on
        // the next start.
        usableCore() = identity;
        run(done);
    });
}

void SingBoxEngine::readLog() {
    // The pipe is read even when the head is full, or its data would pile up. With 4000 bytes
    // kept, a chunk of 500 adds only 96.
    const QByteArray chunk = core_.readAllStandardError();
    if (logHead_.size() < kLogHead) logHead_ += chunk.left(kLogHead - logHead_.size());
}

bool SingBoxEngine::documentRefused(const QByteArray& logHead) {
    // "FATAL[0000] decode config at …": the core read the document and would not take it.
    return logHead.contains("FATAL") && logHead.contains("decode config");
}

// No separate "check" run first: it is a second start of the Go binary (tens of milliseconds of every
// dial) and reads the document no differently; a refused one ends the core at once, and its log says so.
void SingBoxEngine::run(Started done) {
    // This is set before the core starts, because poll() looks for the device only from a known
    // state.
    setStatus(ConnStatus::Connecting);
    logHead_.clear();
    core_.start(binary_, {QStringLiteral("run"), QStringLiteral("-c"), configPath_});
    poll_.start();
    deadline_.start(s_.connectTimeoutMs);
    done(std::nullopt);
}

// Connecting and Reasserting both wait for the device, but only the first is under the deadline:
// after the first Connected a lost device may take any time to return.
void SingBoxEngine::poll() {
    if (status_ == ConnStatus::Connecting && interfaceUp(device_)) {
        deadline_.stop();
        setStatus(ConnStatus::Connected);
    } else if (status_ == ConnStatus::Connected && !interfaceUp(device_)) {
        setStatus(ConnStatus::Reasserting);
    } else if (status_ == ConnStatus::Reasserting && interfaceUp(device_)) {
        setStatus(ConnStatus::Connected);
    }
}

void SingBoxEngine::stop() {
    if (stopping_) return;
    // Set before anything ends, so that the finished handler takes the exit as wanted and records
    // no error.
    stopping_ = true;
    poll_.stop();
    deadline_.stop();
    if (core_.state() == QProcess::NotRunning) {
        // Only the version step can be running here. Killing it makes runStep report -1, so the
        // start still pending gets its answer and the config file is removed.
        if (step_.state() != QProcess::NotRunning) step_.kill();
        setStatus(ConnStatus::Disconnected);
        return;
    }
    setStatus(ConnStatus::Disconnecting);
    core_.terminate();
    // SIGTERM gives the core four seconds to take down its device and rules. The timer belongs to
    // this object and dies with it.
    QTimer::singleShot(4000, this, [this] {
        if (core_.state() != QProcess::NotRunning) core_.kill();
    });
}

Json SingBoxEngine::liveStatus() const {
    Json j = Json::object();
    // Reasserting does not count as up: while the device is gone the phase reads "connecting" and
    // the control port and secret are left out.
    const bool up = status_ == ConnStatus::Connected;
    j["phase"] = up ? "connected" : "connecting";
    j["message"] = "";
    j["engine"] = "prx";
    j["core_attached"] = up && core_.state() == QProcess::Running;
    j["rx"] = interfaceBytes(device_, "rx_bytes");
    j["tx"] = interfaceBytes(device_, "tx_bytes");
    j["since"] = connectedDate_ ? connectedDate_->toMSecsSinceEpoch() : 0;
    if (!s_.serverName.isEmpty()) j["server_name"] = s_.serverName.toStdString();
    if (!s_.protocol.isEmpty()) j["protocol"] = s_.protocol.toStdString();
    // Only the owner is answered; its window may have restarted and lost what it drew.
    if (up) j.update(control_);
    return j;
}

}  // namespace tovar::tunneld
