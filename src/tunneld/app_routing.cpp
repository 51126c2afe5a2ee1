#include "tunneld/app_routing.h"

#include "common/json_depth.h"
#include "tunneld/route_query.h"
#include "tunneld/socket_destroyer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include <sys/mount.h>
#include <sys/stat.h>

namespace tovar::tunneld {

using ipc::Json;

namespace {

// Where nft looks up the path of a `socket cgroupv2` match.
const QString kNftCgroupBase = QStringLiteral("/sys/fs/cgroup");
// Starting and finishing are each given this long, so one command can hold the calling thread for
// about 10 seconds, plus one more after a kill.
constexpr int kCommandTimeoutMs = 5000;

// A file that can't be opened reads as empty, which is what a process that exits during a scan
// looks like to the callers.
QString readSmall(const QString& path, qint64 max = 4096) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.read(max));
}

// The flush hands the buffered bytes to the kernel here, so a refused write to a cgroup or /proc
// file is reported in the result instead of surfacing at close.
bool writeSmall(const QString& path, const QByteArray& data) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    return f.write(data) == data.size() && f.flush();
}

// Looks in the fixed system directories, not in PATH; if none of them has the tool, the bare name
// is handed back.
QString tool(const QString& name) {
    const QString found = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                                                QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
    return found.isEmpty() ? name : found;
}

// The instance name goes unquoted into the nft script and into a cgroup path, so spaces, quotes
// and slashes are not accepted.
bool plainWord(const QString& s) { return QRegularExpression(QStringLiteral("^[A-Za-z0-9_.-]{1,32}$")).match(s).hasMatch(); }

// What the daemon needs to know of a process before it moves it.
struct ProcessFacts {
    quint64 start = 0;  // clock ticks after boot: with the pid, it names one process
    int parent = 0;
    uint realUid = 0, effectiveUid = 0;
};

std::optional<ProcessFacts> factsOf(int pid) {
    QFile statFile(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!statFile.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray text = statFile.read(2048);
    // The name may hold anything, brackets and spaces included: the fields follow its last ')'.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0) return std::nullopt;
    const QList<QByteArray> f = text.mid(close + 2).split(' ');
    if (f.size() < 20) return std::nullopt;
    ProcessFacts facts;
    bool ok1 = false, ok2 = false;
    facts.parent = f[1].toInt(&ok1);
    facts.start = f[19].toULongLong(&ok2);
    if (!ok1 || !ok2) return std::nullopt;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return std::nullopt;
    for (const QByteArray& line : status.read(8192).split('\n')) {
        if (!line.startsWith("Uid:")) continue;
        const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
        if (ids.size() < 2) return std::nullopt;
        facts.realUid = ids[0].toUInt(&ok1);
        facts.effectiveUid = ids[1].toUInt(&ok2);
        if (!ok1 || !ok2) return std::nullopt;
        return facts;
    }
    return std::nullopt;
}

// The cgroup v2 path of a process, from the hierarchy's root.
QString cgroupPathOf(int pid) {
    const QString text = readSmall(QStringLiteral("/proc/%1/cgroup").arg(pid));
    for (const QString& line : text.split(u'\n'))
        if (line.startsWith(QLatin1String("0::"))) return line.mid(3);
    return {};
}

// A path the daemon itself wrote down: absolute, plain, no way up.
bool plainCgroupPath(const QString& p) {
    return p.startsWith(u'/') && p.size() < 4096 && QDir::cleanPath(p) == p && !p.contains(QLatin1String("/..")) &&
           !p.contains(u'\n');
}

}  // namespace

AppRouting::AppRouting(QString instance, QString movesFile, QObject* parent)
    : QObject(parent), instance_(std::move(instance)), movesFile_(std::move(movesFile)) {
    if (!plainWord(instance_)) instance_ = QStringLiteral("default");
    timer_.setInterval(kScanIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &AppRouting::scan);
    connect(&events_, &ProcessEvents::changed, this, &AppRouting::consider);
    connect(&events_, &ProcessEvents::overrun, this, &AppRouting::scan);
}

AppRouting::~AppRouting() {
    if (active_) stop();
}

// The limit counts UTF-8 bytes, not characters: 21 Hangul syllables take 63 bytes and pass, 22
// take 66 and are refused. Wildcards are refused because matches() compares whole names and has no
// patterns.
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

// There are three outcomes: a selection, nullopt with error untouched (no split wanted), and
// nullopt with error set (a malformed request). The error is not cleared here, so the caller must
// pass in an empty one to tell the last two apart.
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
    // The limit applies to the list as sent, before duplicates are dropped.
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
        // Duplicates are found with case respected, so "Foo" and "foo" both stay; that is
        // harmless, as matches() ignores case.
        if (!sel.processes.contains(name)) sel.processes << name;
    }
    // An empty list means no selection in either mode, so allowOnly without names does not shut
    // every app out of the tunnel.
    if (sel.processes.isEmpty()) return std::nullopt;
    return sel;
}

// args must not be empty: its first entry is the program, the rest its arguments, passed on
// without a shell. True means a normal exit with code 0.
bool AppRouting::run(const QStringList& args, const QByteArray& input, QByteArray* out) {
    QProcess p;
    p.setProgram(tool(args.first()));
    p.setArguments(args.mid(1));
    p.start();
    if (!p.waitForStarted(kCommandTimeoutMs)) return false;
    if (!input.isEmpty()) p.write(input);
    // Closed even without input, so that a program reading standard input, as "nft -f -" does,
    // sees its end and can finish.
    p.closeWriteChannel();
    if (!p.waitForFinished(kCommandTimeoutMs)) {
        p.kill();
        p.waitForFinished(1000);
        return false;
    }
    if (out) *out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

std::optional<CgroupMount> AppRouting::pickCgroupMount(QByteArrayView mountinfo, const QString& pid1Cgroup) {
    // The unified hierarchy where systemd puts it, alone or beside the v1 controllers.
    const QStringList wanted = {kNftCgroupBase, kNftCgroupBase + QStringLiteral("/unified")};
    std::optional<CgroupMount> best;
    qsizetype bestRank = wanted.size();
    for (const QByteArray& raw : QByteArray(mountinfo.data(), mountinfo.size()).split('\n')) {
        const QString line = QString::fromUtf8(raw);
        const qsizetype dash = line.indexOf(QLatin1String(" - "));
        if (dash < 0 || line.mid(dash + 3).section(u' ', 0, 0) != QLatin1String("cgroup2")) continue;
        const QStringList f = line.left(dash).split(u' ');
        if (f.size() < 5) continue;
        const CgroupMount m{f[4], f[3]};
        const qsizetype rank = wanted.indexOf(m.mountPoint);
        if (rank < 0 || rank >= bestRank) continue;
        // A mount of some other part of the hierarchy (a container's) would not hold PID 1's cgroup.
        const bool showsInit = m.root == QLatin1String("/") || pid1Cgroup == m.root || pid1Cgroup.startsWith(m.root + u'/');
        if (!showsInit) continue;
        best = m;
        bestRank = rank;
    }
    return best;
}

bool AppRouting::findCgroupRoot() {
    cgroupRoot_.clear();
    const QByteArray mountinfo = readSmall(QStringLiteral("/proc/self/mountinfo"), 1 << 20).toUtf8();
    const QString hasAny = QString::fromUtf8(mountinfo);
    const std::optional<CgroupMount> m = pickCgroupMount(mountinfo, cgroupPathOf(1));
    QString hierarchyRoot;
    if (m) {
        cgroupRoot_ = m->mountPoint;
        hierarchyRoot = m->root;
    } else {
        // A private mount namespace (as `ip netns exec` gives) may show no cgroup at
        // /sys/fs/cgroup; the hierarchy is the same, so mount it where nft looks for it.
        const QDir base(kNftCgroupBase);
        if (base.exists() && base.entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty() &&
            ::mount("none", kNftCgroupBase.toLocal8Bit().constData(), "cgroup2", 0, nullptr) == 0) {
            cgroupRoot_ = kNftCgroupBase;
            hierarchyRoot = QStringLiteral("/");
        }
    }
    if (cgroupRoot_.isEmpty() || !QFileInfo::exists(cgroupRoot_ + QStringLiteral("/cgroup.procs"))) {
        error_ = hasAny.contains(QLatin1String(" - cgroup2 ")) ? QStringLiteral("cgroup v2 is not mounted at ") + kNftCgroupBase
                                                               : QStringLiteral("cgroup v2 is not mounted");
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
    if (!run({QStringLiteral("ip"), QStringLiteral("-4"), QStringLiteral("route"), QStringLiteral("get"), a.toString(),
              QStringLiteral("mark"), QStringLiteral("0x%1").arg(kDaemonRouteMark, 0, 16)},
             {}, &out))
        return {};
    const QString line = QString::fromUtf8(out).section(u'\n', 0, 0);
    const auto via = QRegularExpression(QStringLiteral(" via (\\d+\\.\\d+\\.\\d+\\.\\d+)")).match(line);
    const auto dev = QRegularExpression(QStringLiteral(" dev ([A-Za-z0-9_.@-]{1,15})")).match(line);
    if (!dev.hasMatch()) return {};
    return via.hasMatch() ? via.captured(1) + u' ' + dev.captured(1) : u' ' + dev.captured(1);
}

namespace {
// Only IPv4 (policy rules and the rewrite are IPv4), each once, a few of the tunnel's.
ResolverPaths plainResolvers(const ResolverPaths& given) {
    ResolverPaths r;
    for (const QString& t : given.tunnel) {
        const QHostAddress a(t);
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !r.tunnel.contains(a.toString()) &&
            r.tunnel.size() < AppRouting::kMaxResolvers)
            r.tunnel << a.toString();
    }
    const QHostAddress d(given.direct);
    // A local stub would answer with the tunnel's names again; none is then better than a wrong one.
    if (!r.tunnel.isEmpty() && d.protocol() == QAbstractSocket::IPv4Protocol && !d.isLoopback() &&
        !r.tunnel.contains(d.toString()))
        r.direct = d.toString();
    return r;
}
}  // namespace

QList<QStringList> AppRouting::resolverRules() const {
    // The resolvers the system was given are the tunnel's: a query to them that took the direct way would
    // leave on the local network (or be dropped by the leak guard), so it keeps to the tunnel, unless the
    // table below sends it to the resolver of the direct way first.
    QList<QStringList> rules;
    for (const QString& r : resolvers_.tunnel)
        for (const auto& [proto, port] : {std::pair{"udp", "53"}, std::pair{"tcp", "53"}, std::pair{"tcp", "853"}})
            rules << QStringList{QStringLiteral("ip"),       QStringLiteral("-4"),        QStringLiteral("rule"),
                                 QStringLiteral("add"),      QStringLiteral("to"),        r,
                                 QStringLiteral("ipproto"),  QLatin1String(proto),        QStringLiteral("dport"),
                                 QLatin1String(port),        QStringLiteral("lookup"),    QStringLiteral("main"),
                                 QStringLiteral("priority"), QString::number(kResolverRulePriority)};
    return rules;
}

QByteArray AppRouting::tableScript() const {
    const QString m = QStringLiteral("0x%1").arg(kMark, 0, 16);
    // The apps that go around the tunnel ask the resolver of their way: the system's resolver file names
    // the tunnel's, so their queries to it are sent to the one the system had before. DNS over TLS is
    // left alone (another server could not show the tunnel resolver's name).
    QString dns;
    if (!resolvers_.direct.isEmpty() && !resolvers_.tunnel.isEmpty()) {
        const QString who = directIsMarked() ? QStringLiteral("meta mark ") + m : QStringLiteral("meta mark != ") + m;
        const QString set = resolvers_.tunnel.join(QStringLiteral(", "));
        dns = QStringLiteral(" chain dns {\n  type nat hook output priority -100; policy accept;\n"
                             "  %1 ip daddr { %2 } udp dport 53 dnat ip to %3\n"
                             "  %1 ip daddr { %2 } tcp dport 53 dnat ip to %3\n }\n")
                  .arg(who, set, resolvers_.direct);
        // The query left with the tunnel's address as its source: it needs the direct way's.
        dns += QStringLiteral(" chain dnspost {\n  type nat hook postrouting priority srcnat; policy accept;\n"
                              "  ct status dnat ct original ip daddr { %1 } masquerade\n }\n")
                   .arg(set);
    }
    const QString table = QStringLiteral("inet ") + tableName();
    // Replaced whole in one transaction: a change of resolvers leaves no moment without the marks.
    return QStringLiteral("table %1\ndelete table %1\ntable %1 {\n"
                          " chain out {\n  type route hook output priority mangle; policy accept;\n"
                          "  socket cgroupv2 level %2 \"%3\" meta mark set %4 ct mark set %4\n }\n"
                          " chain pre {\n  type filter hook prerouting priority mangle; policy accept;\n"
                          "  ct mark %4 meta mark set %4\n }\n"
                          " chain post {\n  type nat hook postrouting priority srcnat; policy accept;\n"
                          "  meta mark %4 masquerade\n }\n%5}\n")
        .arg(table)
        .arg(cgroupLevel_)
        .arg(cgroupDir_.mid(kNftCgroupBase.size() + 1), m, dns)
        .toUtf8();
}

bool AppRouting::start(const AppSelection& selection, uint owner, const QStringList& serverAddresses,
                       const ResolverPaths& resolvers) {
    if (active_) stop();
    error_.clear();
    if (!findCgroupRoot()) return false;
    QString route;
    for (const QString& a : serverAddresses)
        if (!(route = directRoute(a)).isEmpty()) break;
    if (route.isEmpty()) {
        error_ = QStringLiteral("no direct route to the server");
        return false;
    }
    selection_ = selection;
    resolvers_ = plainResolvers(resolvers);
    owner_ = owner;
    active_ = true;  // from here on, stop() undoes whatever was made
    QDir().mkpath(cgroupDir_);
    cgroupId_ = cgroupId(cgroupDir_);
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
    // The daemon's own questions (is the tunnel the default route?) must see the tunnel as it is.
    const QString own = QStringLiteral("0x%1/0x%1").arg(kDaemonRouteMark, 0, 16);
    const QStringList ownRule = {QStringLiteral("ip"),     QStringLiteral("-4"),   QStringLiteral("rule"),
                                 QStringLiteral("add"),    QStringLiteral("fwmark"), own,
                                 QStringLiteral("lookup"), QStringLiteral("main"), QStringLiteral("priority"),
                                 QString::number(kOwnRulePriority)};

    // The level is the cgroup's depth in the whole hierarchy, the path what nft finds under its base.
    const QString inHierarchy = QDir::cleanPath(nftBase_ + QStringLiteral("/miranto-apps-") + instance_);
    cgroupLevel_ = int(inHierarchy.split(u'/', Qt::SkipEmptyParts).size());
    bool ok = cgroupId_ != 0 && run(add) && run(ownRule) && run(rule);
    for (const QStringList& r : resolverRules()) ok = ok && run(r);
    ok = ok && run({QStringLiteral("nft"), QStringLiteral("-f"), QStringLiteral("-")}, tableScript());
    if (!ok) {
        error_ = QStringLiteral("could not set up the app routes");
        stop();
        return false;
    }
    // Replies come back unmarked; the restored mark lets the reverse-path check see our route.
    writeSmall(QStringLiteral("/proc/sys/net/ipv4/conf/all/src_valid_mark"), "1");
    // Events first, so no start falls between the scan and them.
    if (!events_.open()) {
        qWarning("process events unavailable; looking for the chosen apps every %d ms", kScanIntervalMs);
        seen_.clear();
        timer_.start();
    }
    scan();
    return true;
}

bool AppRouting::setResolvers(const ResolverPaths& resolvers) {
    if (!active_) return false;
    const ResolverPaths wanted = plainResolvers(resolvers);
    if (wanted == resolvers_) return true;
    for (const QStringList& del : ourRules(true)) run(del);
    resolvers_ = wanted;
    bool ok = true;
    for (const QStringList& r : resolverRules()) ok = run(r) && ok;
    return run({QStringLiteral("nft"), QStringLiteral("-f"), QStringLiteral("-")}, tableScript()) && ok;
}

QList<QStringList> AppRouting::ourRules(bool resolverRulesOnly, bool* ownRoutes) {
    if (ownRoutes) *ownRoutes = false;
    QByteArray listed;
    if (!run({QStringLiteral("ip"), QStringLiteral("-4"), QStringLiteral("-j"), QStringLiteral("rule"), QStringLiteral("list")},
             {}, &listed))
        return {};
    const Json all = ipc::parseBoundedJson<Json>(listed.left(8 << 20).toStdString(), 4);
    if (!all.is_array()) return {};
    const auto text = [](const Json& r, const char* key) {
        auto it = r.find(key);
        return it != r.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
    };
    const auto hex = [&](const Json& r, const char* key) {
        bool ok = false;
        const quint32 v = text(r, key).toUInt(&ok, 16);
        return ok ? v : 0u;
    };
    // Exactly the keys of a shape, so a rule that says anything more (an interface, a source) is another's.
    const auto keysAre = [](const Json& r, std::initializer_list<const char*> keys) {
        if (r.size() != keys.size()) return false;
        for (const char* k : keys)
            if (!r.contains(k)) return false;
        return true;
    };
    QList<QStringList> out;
    const QStringList del = {QStringLiteral("ip"), QStringLiteral("-4"), QStringLiteral("rule"), QStringLiteral("del")};
    for (const Json& r : all) {
        if (!r.is_object() || !r.contains("priority") || !r["priority"].is_number_integer() || text(r, "src") != QLatin1String("all"))
            continue;
        const qint64 prio = r["priority"].get<qint64>();
        if (prio == kResolverRulePriority) {
            const QHostAddress to(text(r, "dst"));
            const QString proto = text(r, "ipproto");
            const qint64 port = r.contains("dport") && r["dport"].is_number_integer() ? r["dport"].get<qint64>() : 0;
            if (!keysAre(r, {"priority", "src", "dst", "ipproto", "dport", "table"}) || text(r, "table") != QLatin1String("main") ||
                to.protocol() != QAbstractSocket::IPv4Protocol || (proto != QLatin1String("udp") && proto != QLatin1String("tcp")) ||
                (port != 53 && port != 853))
                continue;
            out << del + QStringList{QStringLiteral("to"), to.toString(), QStringLiteral("ipproto"), proto, QStringLiteral("dport"),
                                     QString::number(port), QStringLiteral("lookup"), QStringLiteral("main"),
                                     QStringLiteral("priority"), QString::number(prio)};
            continue;
        }
        if (resolverRulesOnly) continue;
        const bool negated = r.contains("not") && r["not"].is_null();
        const bool marked = negated ? keysAre(r, {"priority", "not", "src", "fwmark", "fwmask", "table"})
                                    : keysAre(r, {"priority", "src", "fwmark", "fwmask", "table"});
        if (!marked) continue;
        const quint32 mark = hex(r, "fwmark");
        if (hex(r, "fwmask") != mark) continue;
        QString table;
        if (prio == kRulePriority && mark == kMark && text(r, "table") == QString::number(kTable))
            table = QString::number(kTable);
        else if (prio == kOwnRulePriority && !negated && mark == kDaemonRouteMark && text(r, "table") == QLatin1String("main"))
            table = QStringLiteral("main");
        if (table.isEmpty()) continue;
        if (ownRoutes && prio == kRulePriority) *ownRoutes = true;
        QStringList args = del;
        if (negated) args << QStringLiteral("not");
        args << QStringLiteral("fwmark") << QStringLiteral("0x%1/0x%1").arg(mark, 0, 16) << QStringLiteral("lookup") << table
             << QStringLiteral("priority") << QString::number(prio);
        out << args;
    }
    return out;
}

// Either name is enough, since a process can run under a name other than its executable's. For the
// cut-off name, "averylongprogram" has 16 bytes and matches a comm of "averylongprogra".
bool AppRouting::matches(const QString& comm, const QString& exeName) const {
    for (const QString& n : selection_.processes) {
        if (n.compare(exeName, Qt::CaseInsensitive) == 0 || n.compare(comm, Qt::CaseInsensitive) == 0) return true;
        // The kernel keeps 15 bytes of a name.
        if (n.toUtf8().size() > 15 && QString::fromUtf8(n.toUtf8().left(15)).compare(comm, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void AppRouting::consider(int pid) {
    static const qint64 self = QCoreApplication::applicationPid();
    if (!active_ || pid <= 1 || pid == self) return;
    const auto facts = factsOf(pid);
    if (!facts || facts->parent == self) return;  // gone, or one of the daemon's own engines
    auto known = moved_.find(pid);
    if (known != moved_.end()) {
        if (known->start == facts->start) return;
        moved_.erase(known);  // the pid was given to a new process
    }
    // Only the processes of the user who asked, judged by who they run as, not by their name.
    if (facts->realUid != owner_ || facts->effectiveUid != owner_) return;
    const QString base = QStringLiteral("/proc/%1").arg(pid);
    const QString comm = readSmall(base + QStringLiteral("/comm"), 64).trimmed();
    const QString exe = QFileInfo(QFileInfo(base + QStringLiteral("/exe")).symLinkTarget()).fileName();
    if (!matches(comm, exe)) return;
    const QString from = cgroupPathOf(pid);
    if (!plainCgroupPath(from) || from.endsWith(QStringLiteral("/miranto-apps-") + instance_)) return;
    if (moved_.size() >= kMaxMoves) {
        for (auto it = moved_.begin(); it != moved_.end();) {
            const auto f = factsOf(it.key());
            it = f && f->start == it->start ? std::next(it) : moved_.erase(it);
        }
        if (moved_.size() >= kMaxMoves) return;
    }
    // Written down before the move, so a daemon killed right after still knows the way back.
    moved_.insert(pid, Moved{facts->start, from});
    saveMoves();
    if (!writeSmall(cgroupDir_ + QStringLiteral("/cgroup.procs"), QByteArray::number(pid))) {
        moved_.remove(pid);
        return;
    }
    // A socket keeps the cgroup it was made in: what it opened before now ends, so it reconnects on its path.
    const DestroyResult ended = destroySockets(socketInodesOf(pid), cgroupId_);
    if (ended.unsupported && !warnedNoDestroy_) {
        warnedNoDestroy_ = true;
        qWarning("this kernel cannot end sockets (no CONFIG_INET_DIAG_DESTROY): those opened before a move keep their path");
    }
}

void AppRouting::scan() {
    if (!active_) return;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    const bool polling = !events_.isOpen();
    QHash<int, QByteArray> seen;
    int looked = 0;
    for (const QString& name : pids) {
        bool isPid = false;
        const int pid = name.toInt(&isPid);
        if (!isPid) continue;
        if (++looked > kMaxPidsPerScan) break;
        if (polling) {
            // Without events, one small read tells whether a process is new or renamed since the last look.
            QFile stat(QStringLiteral("/proc/") + name + QStringLiteral("/stat"));
            if (!stat.open(QIODevice::ReadOnly)) continue;
            const QByteArray text = stat.read(512);
            const QList<QByteArray> f = text.mid(text.lastIndexOf(')') + 2).split(' ');
            const QByteArray key = text.left(text.lastIndexOf(')')) + ' ' + f.value(19);
            seen.insert(pid, key);
            if (seen_.value(pid) == key) continue;
        }
        consider(pid);
    }
    seen_ = std::move(seen);
}

QString AppRouting::originOf(int pid) const {
    // A child born in our cgroup goes where its moved ancestor came from.
    for (int hop = 0, p = pid; hop < 32 && p > 1; ++hop) {
        const auto facts = factsOf(p);
        if (!facts) break;
        auto it = moved_.find(p);
        if (it != moved_.end() && it->start == facts->start) return it->from;
        p = facts->parent;
    }
    return {};
}

void AppRouting::stop() {
    timer_.stop();
    events_.close();
    seen_.clear();
    // Each piece is looked for first, so a run that made nothing changes nothing.
    const QString nft = QStringLiteral("nft"), ip = QStringLiteral("ip");
    if (run({nft, QStringLiteral("list"), QStringLiteral("table"), QStringLiteral("inet"), tableName()}))
        run({nft, QStringLiteral("delete"), QStringLiteral("table"), QStringLiteral("inet"), tableName()});
    // Only rules of exactly our shapes go, and our table only when one of them was there: another program's
    // rules at the same priorities, or its routes in a table of the same number, stay.
    bool routedToOurs = false;
    for (const QStringList& del : ourRules(false, &routedToOurs)) run(del);
    const bool ours = active_ || routedToOurs;
    QByteArray routes;
    if (ours &&
        run({ip, QStringLiteral("-4"), QStringLiteral("route"), QStringLiteral("show"), QStringLiteral("table"),
             QString::number(kTable)},
            {}, &routes) &&
        !routes.trimmed().isEmpty())
        run({ip, QStringLiteral("-4"), QStringLiteral("route"), QStringLiteral("flush"), QStringLiteral("table"),
             QString::number(kTable)});
    if (!cgroupDir_.isEmpty() && QFileInfo::exists(cgroupDir_)) {
        // Back where they came from, or to the top when that is not known or gone.
        const QStringList inside =
            readSmall(cgroupDir_ + QStringLiteral("/cgroup.procs"), 1 << 20).split(u'\n', Qt::SkipEmptyParts);
        for (const QString& p : inside) {
            const QString from = originOf(p.toInt());
            const QString dir = QDir::cleanPath(cgroupRoot_ + u'/' + from.mid(nftBase_ == u'/' ? 0 : nftBase_.size()));
            if (from.isEmpty() || !writeSmall(dir + QStringLiteral("/cgroup.procs"), p.toUtf8()))
                writeSmall(cgroupRoot_ + QStringLiteral("/cgroup.procs"), p.toUtf8());
        }
        QDir().rmdir(cgroupDir_);
    }
    moved_.clear();
    if (!movesFile_.isEmpty()) QFile::remove(movesFile_);
    resolvers_ = {};
    active_ = false;
}

void AppRouting::saveMoves() {
    if (movesFile_.isEmpty()) return;
    Json moves = Json::array();
    for (auto it = moved_.cbegin(); it != moved_.cend(); ++it)
        moves.push_back(Json{{"pid", it.key()}, {"start", it->start}, {"from", it->from.toStdString()}});
    QSaveFile f(movesFile_);
    const QByteArray data = QByteArray::fromStdString(Json{{"moves", moves}}.dump(-1, ' ', false, Json::error_handler_t::replace));
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size() || !f.commit())
        qWarning("could not keep where the moved apps came from");
    ::chmod(QFile::encodeName(movesFile_).constData(), 0600);
}

void AppRouting::loadMoves() {
    moved_.clear();
    QFile f(movesFile_);
    if (movesFile_.isEmpty() || f.size() > (1 << 20) || !f.open(QIODevice::ReadOnly)) return;
    const Json j = ipc::parseBoundedJson<Json>(f.readAll().toStdString());
    if (!j.is_object() || !j.contains("moves") || !j["moves"].is_array()) return;
    for (const Json& m : j["moves"]) {
        if (moved_.size() >= kMaxMoves) break;
        if (!m.is_object() || !m.contains("pid") || !m["pid"].is_number_integer() || !m.contains("start") ||
            !m["start"].is_number_unsigned() || !m.contains("from") || !m["from"].is_string())
            continue;
        const qint64 pid = m["pid"].get<qint64>();
        const QString from = QString::fromStdString(m["from"].get<std::string>());
        if (pid <= 1 || pid > (1 << 22) || !plainCgroupPath(from)) continue;
        moved_.insert(int(pid), Moved{m["start"].get<quint64>(), from});
    }
}

void AppRouting::removeLeftovers() {
    if (!findCgroupRoot()) cgroupDir_.clear();
    loadMoves();
    stop();
}

}  // namespace tovar::tunneld
