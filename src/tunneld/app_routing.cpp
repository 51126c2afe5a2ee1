#include "tunneld/app_routing.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <sys/mount.h>

namespace tovar::tunneld {

namespace {

// Where nft looks up the path of a `socket cgroupv2` match.
const QString kNftCgroupBase = QStringLiteral("/sys/fs/cgroup");
constexpr int kCommandTimeoutMs = 5000;

QString readSmall(const QString& path, qint64 max = 4096) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.read(max));
}

bool writeSmall(const QString& path, const QByteArray& data) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    return f.write(data) == data.size() && f.flush();
}

QString tool(const QString& name) {
    const QString found = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                                                QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
    return found.isEmpty() ? name : found;
}

bool plainWord(const QString& s) { return QRegularExpression(QStringLiteral("^[A-Za-z0-9_.-]{1,32}$")).match(s).hasMatch(); }

}  // namespace

AppRouting::AppRouting(QString instance, QObject* parent) : QObject(parent), instance_(std::move(instance)) {
    if (!plainWord(instance_)) instance_ = QStringLiteral("default");
    timer_.setInterval(kScanIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &AppRouting::scan);
}

AppRouting::~AppRouting() {
    if (active_) stop();
}

bool AppRouting::plainProcessName(const QString& name) {
    if (name.isEmpty() || name.toUtf8().size() > 64 || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c == QChar(0x7f) || c.isSpace()) return false;
        if (c == u'/' || c == u'\\' || c == u'*' || c == u'?' || c == u'[' || c == u']' || c == u'"' || c == u'\'')
            return false;
    }
    return true;
}

std::optional<AppSelection> AppRouting::parse(const ipc::Json& split, QString* error) {
    const QString bad = QStringLiteral("앱 선택 정보가 올바르지 않습니다.");
    if (!split.is_object()) return std::nullopt;
    auto mode = split.find("split_mode");
    if (mode == split.end() || mode->is_null()) return std::nullopt;
    if (!mode->is_string()) {
        *error = bad;
        return std::nullopt;
    }
    const std::string m = mode->get<std::string>();
    if (m == "all") return std::nullopt;
    if (m != "exclude" && m != "allowOnly") {
        *error = bad;
        return std::nullopt;
    }
    AppSelection sel;
    sel.mode = m == "exclude" ? AppSelection::Mode::exclude : AppSelection::Mode::allowOnly;
    auto list = split.find("processes");
    if (list == split.end() || list->is_null()) return std::nullopt;
    if (!list->is_array() || list->size() > size_t(kMaxProcesses)) {
        *error = bad;
        return std::nullopt;
    }
    for (const auto& p : *list) {
        if (!p.is_string() || !plainProcessName(QString::fromStdString(p.get<std::string>()))) {
            *error = bad;
            return std::nullopt;
        }
        const QString name = QString::fromStdString(p.get<std::string>());
        if (!sel.processes.contains(name)) sel.processes << name;
    }
    if (sel.processes.isEmpty()) return std::nullopt;
    return sel;
}

bool AppRouting::run(const QStringList& args, const QByteArray& input, QByteArray* out) {
    QProcess p;
    p.setProgram(tool(args.first()));
    p.setArguments(args.mid(1));
    p.start();
    if (!p.waitForStarted(kCommandTimeoutMs)) return false;
    if (!input.isEmpty()) p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(kCommandTimeoutMs)) {
        p.kill();
        p.waitForFinished(1000);
        return false;
    }
    if (out) *out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool AppRouting::findCgroupRoot() {
    cgroupRoot_.clear();
    QString hierarchyRoot;
    const QStringList lines = readSmall(QStringLiteral("/proc/self/mountinfo"), 1 << 20).split(u'\n');
    for (const QString& line : lines) {
        const qsizetype dash = line.indexOf(QLatin1String(" - "));
        if (dash < 0) continue;
        if (line.mid(dash + 3).section(u' ', 0, 0) != QLatin1String("cgroup2")) continue;
        const QStringList f = line.left(dash).split(u' ');
        if (f.size() < 5) continue;
        hierarchyRoot = f[3];
        cgroupRoot_ = f[4];
        break;
    }
    if (cgroupRoot_.isEmpty()) {
        // A private mount namespace (as `ip netns exec` gives) may show no cgroup
        // at all; the hierarchy is the same, so mount it where nft looks for it.
        const QDir base(kNftCgroupBase);
        if (base.exists() && base.entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty() &&
            ::mount("none", kNftCgroupBase.toLocal8Bit().constData(), "cgroup2", 0, nullptr) == 0) {
            cgroupRoot_ = kNftCgroupBase;
            hierarchyRoot = QStringLiteral("/");
        }
    }
    if (cgroupRoot_.isEmpty() || !QFileInfo::exists(cgroupRoot_ + QStringLiteral("/cgroup.procs"))) {
        error_ = QStringLiteral("cgroup v2 is not mounted");
        return false;
    }
    if (cgroupRoot_ != kNftCgroupBase && !cgroupRoot_.startsWith(kNftCgroupBase + u'/')) {
        error_ = QStringLiteral("cgroup v2 is mounted outside ") + kNftCgroupBase;
        return false;
    }
    cgroupDir_ = cgroupRoot_ + QStringLiteral("/miranto-apps-") + instance_;
    nftBase_ = hierarchyRoot;
    return true;
}

QString AppRouting::directRoute(const QString& serverAddress) {
    QHostAddress a(serverAddress);
    if (a.protocol() != QAbstractSocket::IPv4Protocol) return {};
    QByteArray out;
    if (!run({QStringLiteral("ip"), QStringLiteral("-4"), QStringLiteral("route"), QStringLiteral("get"), a.toString()}, {},
             &out))
        return {};
    const QString line = QString::fromUtf8(out).section(u'\n', 0, 0);
    const auto via = QRegularExpression(QStringLiteral(" via (\\d+\\.\\d+\\.\\d+\\.\\d+)")).match(line);
    const auto dev = QRegularExpression(QStringLiteral(" dev ([A-Za-z0-9_.@-]{1,15})")).match(line);
    if (!dev.hasMatch()) return {};
    return via.hasMatch() ? via.captured(1) + u' ' + dev.captured(1) : u' ' + dev.captured(1);
}

bool AppRouting::start(const AppSelection& selection, const QString& serverAddress) {
    if (active_) stop();
    error_.clear();
    if (!findCgroupRoot()) return false;
    const QString route = directRoute(serverAddress);
    if (route.isEmpty()) {
        error_ = QStringLiteral("no direct route to the server");
        return false;
    }
    selection_ = selection;
    active_ = true;  // from here on, stop() undoes whatever was made
    QDir().mkpath(cgroupDir_);
    const QString table = QString::number(kTable), prio = QString::number(kRulePriority);
    const QString mark = QStringLiteral("0x%1/0x%1").arg(kMark, 0, 16);
    QStringList add = {QStringLiteral("ip"), QStringLiteral("-4"), QStringLiteral("route"), QStringLiteral("replace"),
                       QStringLiteral("default")};
    const QString gw = route.section(u' ', 0, 0), dev = route.section(u' ', 1, 1);
    if (!gw.isEmpty()) add << QStringLiteral("via") << gw;
    add << QStringLiteral("dev") << dev << QStringLiteral("table") << table;
    QStringList rule = {QStringLiteral("ip"), QStringLiteral("-4"), QStringLiteral("rule"), QStringLiteral("add")};
    if (selection.mode == AppSelection::Mode::allowOnly) rule << QStringLiteral("not");
    rule << QStringLiteral("fwmark") << mark << QStringLiteral("lookup") << table << QStringLiteral("priority") << prio;

    // The level is the cgroup's depth in the whole hierarchy, the path what nft finds under its base.
    const QString inHierarchy = QDir::cleanPath(nftBase_ + QStringLiteral("/miranto-apps-") + instance_);
    const int level = int(inHierarchy.split(u'/', Qt::SkipEmptyParts).size());
    const QString rel = cgroupDir_.mid(kNftCgroupBase.size() + 1);
    const QString m = QStringLiteral("0x%1").arg(kMark, 0, 16);
    const QByteArray script =
        QStringLiteral("table inet %1 {\n"
                       " chain out {\n  type route hook output priority mangle; policy accept;\n"
                       "  socket cgroupv2 level %2 \"%3\" meta mark set %4 ct mark set %4\n }\n"
                       " chain pre {\n  type filter hook prerouting priority mangle; policy accept;\n"
                       "  ct mark %4 meta mark set %4\n }\n"
                       " chain post {\n  type nat hook postrouting priority srcnat; policy accept;\n"
                       "  meta mark %4 masquerade\n }\n}\n")
            .arg(tableName())
            .arg(level)
            .arg(rel, m)
            .toUtf8();
    const bool ok = run(add) && run(rule) && run({QStringLiteral("nft"), QStringLiteral("-f"), QStringLiteral("-")}, script);
    if (!ok) {
        error_ = QStringLiteral("could not set up the app routes");
        stop();
        return false;
    }
    // Replies come back unmarked; the restored mark lets the reverse-path check see our route.
    writeSmall(QStringLiteral("/proc/sys/net/ipv4/conf/all/src_valid_mark"), "1");
    scan();
    timer_.start();
    return true;
}

bool AppRouting::matches(const QString& comm, const QString& exeName) const {
    for (const QString& n : selection_.processes) {
        if (n.compare(exeName, Qt::CaseInsensitive) == 0 || n.compare(comm, Qt::CaseInsensitive) == 0) return true;
        // The kernel keeps 15 bytes of a name.
        if (n.toUtf8().size() > 15 && QString::fromUtf8(n.toUtf8().left(15)).compare(comm, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void AppRouting::scan() {
    if (!active_) return;
    const QString procs = cgroupDir_ + QStringLiteral("/cgroup.procs");
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    int looked = 0;
    const qint64 self = QCoreApplication::applicationPid();
    for (const QString& name : pids) {
        bool isPid = false;
        const int pid = name.toInt(&isPid);
        if (!isPid || pid == self || moved_.contains(pid)) continue;
        if (++looked > kMaxPidsPerScan) break;
        const QString base = QStringLiteral("/proc/") + name;
        const QString comm = readSmall(base + QStringLiteral("/comm"), 64).trimmed();
        const QString exe = QFileInfo(QFileInfo(base + QStringLiteral("/exe")).symLinkTarget()).fileName();
        if (!matches(comm, exe)) continue;
        const QString from = readSmall(base + QStringLiteral("/cgroup")).section(QStringLiteral("0::"), 1).section(u'\n', 0, 0);
        if (from.endsWith(QStringLiteral("/miranto-apps-") + instance_)) continue;
        if (writeSmall(procs, QByteArray::number(pid))) moved_.insert(pid, from);
    }
}

void AppRouting::stop() {
    timer_.stop();
    // Each piece is looked for first, so a run that made nothing changes nothing.
    const QString nft = QStringLiteral("nft"), ip = QStringLiteral("ip"), prio = QString::number(kRulePriority);
    if (run({nft, QStringLiteral("list"), QStringLiteral("table"), QStringLiteral("inet"), tableName()}))
        run({nft, QStringLiteral("delete"), QStringLiteral("table"), QStringLiteral("inet"), tableName()});
    // Only rules of exactly our shape go, and our table only when one of them was there: another program's
    // rules at the same priority, or its routes in a table of the same number, stay.
    const QString mark = QStringLiteral("0x%1/0x%1").arg(kMark, 0, 16), table = QString::number(kTable);
    bool ours = active_;
    for (const bool negated : {false, true})
        for (int i = 0; i < 8; ++i) {
            QStringList del{QStringLiteral("-4"), QStringLiteral("rule"), QStringLiteral("del")};
            if (negated) del << QStringLiteral("not");
            del << QStringLiteral("fwmark") << mark << QStringLiteral("lookup") << table << QStringLiteral("priority") << prio;
            if (!run(QStringList{ip} + del)) break;
            ours = true;
        }
    QByteArray routes;
    if (ours &&
        run({ip, QStringLiteral("-4"), QStringLiteral("route"), QStringLiteral("show"), QStringLiteral("table"),
             QString::number(kTable)},
            {}, &routes) &&
        !routes.trimmed().isEmpty())
        run({ip, QStringLiteral("-4"), QStringLiteral("route"), QStringLiteral("flush"), QStringLiteral("table"),
             QString::number(kTable)});
    if (!cgroupDir_.isEmpty() && QFileInfo::exists(cgroupDir_)) {
        // Back where they came from, or to the top when that is gone.
        const QStringList inside =
            readSmall(cgroupDir_ + QStringLiteral("/cgroup.procs"), 1 << 20).split(u'\n', Qt::SkipEmptyParts);
        for (const QString& p : inside) {
            const QString from = moved_.value(p.toInt());
            const QString dir = QDir::cleanPath(cgroupRoot_ + u'/' + from.mid(nftBase_ == u'/' ? 0 : nftBase_.size()));
            if (from.isEmpty() || !writeSmall(dir + QStringLiteral("/cgroup.procs"), p.toUtf8()))
                writeSmall(cgroupRoot_ + QStringLiteral("/cgroup.procs"), p.toUtf8());
        }
        QDir().rmdir(cgroupDir_);
    }
    moved_.clear();
    active_ = false;
}

void AppRouting::removeLeftovers() {
    if (!findCgroupRoot()) cgroupDir_.clear();
    stop();
}

}  // namespace tovar::tunneld
