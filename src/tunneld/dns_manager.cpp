/*
 * Points the system's resolver at a tunnel's DNS servers and puts it back afterwards, while
 * deriving the rules of a guard table from the same tunnel state. tunnelUp picks one of two
 * backends, rewriting the resolver file or setting the link through resolvectl, and the previous
 * state is written to a notes file before anything is changed. restoreResolver works from those
 * notes rather than from members, so the same path serves a normal stop and the start after a
 * killed daemon. The setters and tunnel events store their part of the state and then call
 * updateGuard, which builds the whole rule set anew. Tunnels are told apart by an owner pointer
 * that is compared but not dereferenced here.
 */
#include "tunneld/dns_manager.h"

#include "tunneld/journal.h"
#include "tunneld/request_fields.h"
#include "tunneld/route_query.h"

#include "common/json_depth.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovar::tunneld {

using ipc::Json;

namespace {
// Blocks the caller: up to 3 s for the start and 5 s for the run. A program that cannot start,
// hangs or crashes gives -1, so a result of 0 means it ran to its end and succeeded.
int run(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(3000)) return -1;
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(1000);
        return -1;
    }
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

QString resolvectl() { return QStandardPaths::findExecutable(QStringLiteral("resolvectl")); }

// Rewrites the file in place: the inode, and with it mode, owner and any bind mount, stays.
bool writeInPlace(const QString& path, const QByteArray& data, int createMode) {
    const QByteArray p = QFile::encodeName(path);
    const int fd = ::open(p.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, createMode);
    if (fd < 0) return false;
    // The mode given to open is cut by the umask: 0644 under a umask of 077 would create the file
    // as 0600, unreadable to other users' programs. A createMode of -1 skips this.
    if (createMode >= 0) ::fchmod(fd, mode_t(createMode));
    qsizetype done = 0;
    // One write may take only part of the data, so the loop goes on from where the last one
    // stopped.
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += n;
    }
    return ::close(fd) == 0;
}

QByteArray readAll(const QString& path, bool* exists = nullptr) {
    QFile f(path);
    const bool ok = f.open(QIODevice::ReadOnly);
    if (exists) *exists = ok;
    return ok ? f.readAll() : QByteArray();
}
}  // namespace

DnsManager::DnsManager(QString stateDir, QString resolverFile, QString tag)
    : stateFile_(stateDir + QStringLiteral("/dns-restore.json")), resolverFile_(std::move(resolverFile)), guard_(std::move(tag)) {}

DnsManager::~DnsManager() {
    // The block outlives the daemon (a restart or an upgrade must open no gap): the next one takes the table over.
    owner_ = nullptr;
    tunnel_.clear();
    // Cleared before restore(), which with block_ on builds the table again from these fields; it
    // would otherwise still hold rules for a tunnel that is gone.
    full_ = ipsec_ = tunnelHasDns_ = holding_ = false;
    if (!backend_.isEmpty() || guard_.active()) restore();
}

// True when ordinary traffic leaves by ifname. A split tunnel fails this test and so gets neither
// the IPv6 nor the DNS block. IPsec without an interface cannot be asked this way, hence ipsecFull
// in tunnelUp.
bool DnsManager::takesDefaultRoute(const QString& ifname) {
    // A documentation address: only the routing table is asked.
    return !ifname.isEmpty() && routeDevice(QStringLiteral("198.51.100.1")) == ifname;
}

bool DnsManager::usesResolved() const {
    // Links are followed, so a resolver file that links into systemd-resolved's directory counts.
    // A missing file gives an empty path and with it the file backend.
    const QString target = QFileInfo(resolverFile_).canonicalFilePath();
    return target.startsWith(QLatin1String("/run/systemd/resolve/")) && !resolvectl().isEmpty();
}

bool DnsManager::saveState(const Json& given) {
    Json state = given;
    // A table in place must be found by the next daemon whatever else the notes say.
    if (guard_.active()) state["guard"] = true;
    // QSaveFile replaces the notes only on commit, so a crash midway leaves the earlier notes
    // whole. A failed write also makes commit return false.
    QSaveFile f(stateFile_);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    f.write(QByteArray::fromStdString(state.dump()));
    return f.commit();
}

bool DnsManager::markGuarded() {
    std::optional<Notes> st = notes();
    if (st && st->guard) return true;
    Json j = Json::object();
    if (QFile::exists(stateFile_)) {
        // Notes of a resolver change in place are kept as they are; the mark goes beside them.
        const Json raw = ipc::parseBoundedJson<Json>(readAll(stateFile_).toStdString());
        if (st && raw.is_object()) j = raw;
    }
    j["guard"] = true;
    return saveState(j);
}

// The notes decide which file is overwritten and with which owner and mode, so one field that
// fails its check drops them all. An empty backend is valid: it stands for notes that carry just
// the guard mark.
std::optional<DnsManager::Notes> DnsManager::readNotes(const QByteArray& raw, const QString& resolverFile) {
    constexpr qsizetype kMaxResolverFile = 1 << 20;
    const Json j = ipc::parseBoundedJson<Json>(raw.toStdString(), 4);
    if (!j.is_object()) return std::nullopt;
    try {
        Notes n;
        n.backend = textField(j, "backend", 16);
        n.guard = boolField(j, "guard");
        if (n.backend == QLatin1String("file")) {
            n.path = textField(j, "path", 4096);
            // Only ever the resolver file this daemon was told about, wherever its links lead now.
            const QString canonical = QFileInfo(resolverFile).canonicalFilePath();
            if (n.path != resolverFile && (canonical.isEmpty() || n.path != canonical)) return std::nullopt;
            n.existed = boolField(j, "existed", true);
            // Base64 turns 3 bytes into 4 characters: the largest content, 1048576 bytes, needs
            // 1398104, and the limit comes to 1398105.
            const auto decoded = QByteArray::fromBase64Encoding(textField(j, "content", kMaxResolverFile * 4 / 3 + 4).toLatin1(),
                                                                QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded) return std::nullopt;
            n.content = *decoded;
            const qint64 mode = intField(j, "mode", 0644), uid = intField(j, "uid", 0), gid = intField(j, "gid", 0);
            // UINT32_MAX is refused because chown takes that value as "leave unchanged".
            if (mode < 0 || mode > 07777 || uid < 0 || uid >= qint64(UINT32_MAX) || gid < 0 || gid >= qint64(UINT32_MAX))
                return std::nullopt;
            n.mode = int(mode);
            n.uid = uint(uid);
            n.gid = uint(gid);
        } else if (n.backend == QLatin1String("resolved")) {
            n.link = textField(j, "link", 64);
            if (!validInterfaceName(n.link)) return std::nullopt;
        } else if (!n.backend.isEmpty()) {
            return std::nullopt;
        }
        return n;
    } catch (const FieldError&) {
        return std::nullopt;
    }
}

std::optional<DnsManager::Notes> DnsManager::notes() const {
    QFile f(stateFile_);
    if (!f.open(QIODevice::ReadOnly) || f.size() > (4 << 20)) return std::nullopt;
    return readNotes(f.readAll(), resolverFile_);
}

void DnsManager::restoreLeftovers() {
    if (QFile::exists(stateFile_)) qInfo("restoring the resolver left by an earlier run");
    restore();
}

// Undoes the resolver change but leaves the guard table alone. Clearing backend_ matters beyond
// this call: it makes the next apply record the system's state afresh.
void DnsManager::restoreResolver() {
    const bool noted = QFile::exists(stateFile_);
    const std::optional<Notes> st = noted ? notes() : std::nullopt;
    if (noted && !st) qWarning("the resolver notes of an earlier run are unreadable; dropped");
    if (st && st->backend == QLatin1String("file")) {
        if (!st->existed) {
            QFile::remove(st->path);
        } else if (writeInPlace(st->path, st->content, -1)) {
            // The write keeps the mode and owner of a file still there, but one deleted meanwhile
            // is created anew, so both are set from the notes.
            const QByteArray p = QFile::encodeName(st->path);
            ::chmod(p.constData(), mode_t(st->mode));
            if (::chown(p.constData(), uid_t(st->uid), gid_t(st->gid)) != 0) qWarning("cannot give the resolver file back its owner");
        } else {
            qWarning("cannot restore %s", qPrintable(st->path));
        }
    } else if (st && st->backend == QLatin1String("resolved")) {
        // The link may be gone with its tunnel, and its settings with it.
        if (!resolvectl().isEmpty()) run(resolvectl(), {QStringLiteral("revert"), st->link});
    }
    backend_.clear();
    applied_ = {};
    written_.clear();
    systemResolver_.clear();
    // Unreadable notes may stand for a table of ours: the mark stays so that it is removed.
    const bool guardLeft = st ? st->guard : noted;
    // While a table may exist, the notes shrink to the guard mark instead of going away; without
    // it a later run would not know that there is a table to remove.
    if (guard_.active() || guardLeft || block_) {
        if (!saveState(Json{{"backend", ""}, {"guard", true}})) qWarning("cannot save the guard state");
    } else {
        QFile::remove(stateFile_);
    }
}

void DnsManager::restore() {
    restoreResolver();
    if (block_) {
        // Replaced in one transaction: the block never lapses.
        updateGuard();
        return;
    }
    // Read again after restoreResolver, which carried the mark over. This is how a table left by
    // an earlier run gets cleared although guard_ is not active in this one.
    const std::optional<Notes> st = notes();
    if (guard_.active() || (st && st->guard)) guard_.clear();
    guardRules_ = {};
    QFile::remove(stateFile_);
}

bool DnsManager::applyFile(const TunnelDns& dns) {
    QString path = QFileInfo(resolverFile_).canonicalFilePath();
    if (path.isEmpty()) path = resolverFile_;
    bool existed = false;
    const QByteArray original = readAll(path, &existed);
    // Recorded on the first apply only. On a reconnect the file already holds the tunnel's
    // servers, and saving it then would lose the system's own content.
    if (backend_.isEmpty()) {
        struct stat sb {};
        const bool statted = ::stat(QFile::encodeName(path).constData(), &sb) == 0;
        Json st{{"backend", "file"}, {"path", path.toStdString()}, {"existed", existed && statted},
                {"content", original.toBase64().toStdString()}, {"mode", statted ? int(sb.st_mode & 07777) : 0644},
                {"uid", statted ? int(sb.st_uid) : 0}, {"gid", statted ? int(sb.st_gid) : 0}};
        // The notes must be on disk before the file is touched; if they cannot be saved, the file
        // stays as it is.
        if (!saveState(st)) return false;
        systemResolver_.clear();
        // Takes the first IPv4 server that is not loopback: a local stub followed by a router's
        // address yields the router.
        for (const QString& a : resolverFileServers(original)) {
            const QHostAddress h(a);
            if (h.protocol() == QAbstractSocket::IPv4Protocol && !h.isLoopback()) {
                systemResolver_ = h.toString();
                break;
            }
        }
    }
    written_ = tunnelResolverFile(dns, original);
    // A file that was not there gets the mode every resolver file has, whatever our umask.
    return writeInPlace(path, written_, existed ? -1 : 0644);
}

bool DnsManager::applyResolved(const TunnelDns& dns) {
    QString link = dns.interface;
    // Without an interface of its own (IPsec) the tunnel's DNS goes on the link that carries the
    // route to its first server. The servers are not empty here, as tunnelUp handles that case
    // itself.
    if (link.isEmpty()) link = routeDevice(dns.servers.first());
    if (!validInterfaceName(link)) return false;
    if (backend_.isEmpty() && !saveState(Json{{"backend", "resolved"}, {"link", link.toStdString()}}))
        return false;
    const QString rc = resolvectl();
    // "~." routes all names to this link; the tunnel's domains follow as search domains, as in
    // "domain tun0 ~. corp".
    QStringList domains{QStringLiteral("~.")};
    domains += dns.domains;
    // Stops at the first failure, and tunnelUp then reverts whatever part was set.
    return run(rc, QStringList{QStringLiteral("dns"), link} + dns.servers) == 0 &&
           run(rc, QStringList{QStringLiteral("domain"), link} + domains) == 0 &&
           run(rc, {QStringLiteral("default-route"), link, QStringLiteral("yes")}) == 0;
}

void DnsManager::updateGuard() {
    NetGuard::Rules r;
    r.tunnel = tunnel_;
    r.ipsecTunnel = ipsec_;
    r.blockIpv6 = full_;
    // Without servers of its own the tunnel keeps the system's resolver, which must stay reachable. With them,
    // DNS stays on the tunnel even when the resolver file could not be rewritten.
    r.blockDns = full_ && tunnelHasDns_;
    r.block = block_ || holding_;
    // A blocked tunnel must still reach its servers, and the resolvers that look up their names,
    // or it could not come back.
    if (r.block) {
        r.servers = tunnelServers_;
        for (const GuardEndpoint& e : lookupResolvers_)
            if (!r.servers.contains(e)) r.servers.append(e);
    }
    if (full_ && !directResolver_.isEmpty()) {
        r.directResolver = directResolver_;
        r.directMark = directMark_;
        r.directUnmarked = directUnmarked_;
    }
    if (block_)
        for (const GuardEndpoint& e : blockAllowed_)
            if (!r.servers.contains(e)) r.servers.append(e);
    // Equal rules are skipped only while the table is in place; if it is not, the same rules are
    // applied again.
    if (r == guardRules_ && guard_.active()) return;
    if (!r.blockIpv6 && !r.blockDns && !r.block) {
        if (guard_.active()) guard_.clear();
        if (backend_.isEmpty()) QFile::remove(stateFile_);
    } else if (!markGuarded()) {
        qWarning("cannot save the guard state; no guard");
        return;
    } else if (!guard_.apply(r)) {
        qWarning("the guard could not be installed");
    }
    guardRules_ = r;
}

void DnsManager::setBlock(bool on, const QList<GuardEndpoint>& allowed) {
    block_ = on;
    blockAllowed_ = on ? allowed : QList<GuardEndpoint>{};
    updateGuard();
}

void DnsManager::setTunnelServers(const QList<GuardEndpoint>& servers, const QList<GuardEndpoint>& resolvers) {
    // Stored even with no block on, since a later setBlock or tunnelReasserting needs them in its
    // rules.
    tunnelServers_ = servers;
    lookupResolvers_ = resolvers;
    updateGuard();
}

void DnsManager::setDirectDns(const QString& resolver, quint32 mark, bool unmarked) {
    // A mark of 0 or an empty resolver turns all three fields off together, so that such calls
    // give equal rules in updateGuard.
    directResolver_ = mark != 0 ? resolver : QString();
    directMark_ = directResolver_.isEmpty() ? 0 : mark;
    directUnmarked_ = !directResolver_.isEmpty() && unmarked;
    updateGuard();
}

void DnsManager::tunnelUp(const void* owner, const TunnelDns& dns) {
    // Another tunnel takes over: the system's resolver goes back first, so that the new notes
    // record it and not the previous tunnel's.
    if (owner_ != owner && !backend_.isEmpty()) restoreResolver();
    owner_ = owner;
    if (dns.empty()) {
        if (!backend_.isEmpty()) restoreResolver();
    } else {
        // A reconnect keeps the backend in use, which is the one the saved notes describe.
        const QString backend = !backend_.isEmpty() ? backend_ : (usesResolved() ? QStringLiteral("resolved") : QStringLiteral("file"));
        const bool ok = backend == QLatin1String("resolved") ? applyResolved(dns) : applyFile(dns);
        if (ok) {
            backend_ = backend;
            applied_ = dns;
            journal::dnsApplied(backend, dns);
        } else {
            qWarning("the tunnel's DNS could not be applied");
            backend_ = backend;  // whatever was saved is put back
            restoreResolver();
        }
    }
    // Set whether or not the DNS was applied: the guard follows what the tunnel brought. Clearing
    // holding_ ends the block that tunnelReasserting began.
    tunnel_ = dns.interface;
    ipsec_ = dns.ipsecFull;
    full_ = dns.ipsecFull || takesDefaultRoute(dns.interface);
    tunnelHasDns_ = !dns.empty();
    holding_ = false;
    updateGuard();
}

// Holds the block while a full tunnel reconnects, until tunnelUp or tunnelDown ends it. A split
// tunnel is not held.
void DnsManager::tunnelReasserting(const void* owner) {
    if (owner != owner_ || !full_ || holding_) return;
    holding_ = true;
    updateGuard();
}

void DnsManager::tunnelDown(const void* owner) {
    // A displaced tunnel changes nothing: if A comes up, then B, a later end of A leaves B's
    // resolver and guard in place.
    if (owner != owner_) return;
    owner_ = nullptr;
    tunnel_.clear();
    full_ = ipsec_ = tunnelHasDns_ = holding_ = false;
    // The block, when on, stays while the tunnel is gone; the resolver goes back.
    if (!backend_.isEmpty()) journal::dnsRestored(backend_);
    if (!backend_.isEmpty() || QFile::exists(stateFile_)) restoreResolver();
    updateGuard();
}

Json DnsManager::report(const void* owner) const {
    Json servers = Json::array(), domains = Json::array();
    const bool mine = owner == owner_;
    if (mine)
        for (const QString& s : applied_.servers) servers.push_back(s.toStdString());
    if (mine)
        for (const QString& d : applied_.domains) domains.push_back(d.toStdString());
    bool inUse = false;
    if (mine && backend_ == QLatin1String("file")) {
        QString path = QFileInfo(resolverFile_).canonicalFilePath();
        // The file is read again, so if another program has rewritten it, "applied" still says
        // "file" while "in_use" turns false. The order of the servers counts too.
        inUse = !applied_.servers.isEmpty() && resolverFileServers(readAll(path.isEmpty() ? resolverFile_ : path)) == applied_.servers;
    } else if (mine && backend_ == QLatin1String("resolved")) {
        // resolved is not asked: having applied the settings counts as use.
        inUse = true;
    }
    return Json{{"servers", servers}, {"domains", domains},
                {"applied", mine && !backend_.isEmpty() ? backend_.toStdString() : std::string("none")},
                {"in_use", inUse}, {"leak_guard", mine && guard_.active()}};
}

}  // namespace tovar::tunneld
