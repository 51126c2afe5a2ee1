#pragma once

#include "common/ipc_frame.h"
#include "tunneld/process_events.h"

#include <QByteArrayView>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <optional>

namespace tovar::tunneld {

// Which desktop apps a tunnel leaves out (exclude) or keeps to (allowOnly).
struct AppSelection {
    enum class Mode { exclude, allowOnly };
    Mode mode = Mode::exclude;
    QStringList processes;
    bool operator==(const AppSelection&) const = default;
};

// The resolvers of the two ways out: the tunnel's (the system's resolver file names them while the
// tunnel is up) and the one the system had before it, which the apps that go around the tunnel use.
struct ResolverPaths {
    QStringList tunnel;
    QString direct;  // empty: none known, the direct apps' names go through the tunnel too
    bool operator==(const ResolverPaths&) const = default;
};

// The cgroup v2 hierarchy as one mount shows it.
struct CgroupMount {
    QString mountPoint;
    QString root;  // the part of the hierarchy the mount shows
    bool operator==(const CgroupMount&) const = default;
};

// Per-app routing of WIDE and IKEv2 tunnels. The chosen apps' processes (of the
// user who started the tunnel only) are moved into a cgroup v2 of ours as the
// kernel reports them started or renamed; nftables marks their sockets by that
// cgroup, and policy routing sends the marked traffic around the tunnel
// (exclude) or the unmarked traffic around it (allowOnly). Sockets a process
// opened before its move are ended so that it reconnects on its new path.
// Where each moved process came from is kept on disk, so a daemon that was
// killed puts them back on its next start; everything else is undone on stop.
class AppRouting : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxProcesses = 64;
    // Only where the kernel's process events are not to be had.
    static constexpr int kScanIntervalMs = 1000;
    static constexpr int kMaxPidsPerScan = 65536;
    static constexpr quint32 kMark = 0x6d690000;
    static constexpr int kTable = 28009;
    // Ahead of the IKE daemon's own routing rule (220).
    static constexpr int kRulePriority = 210;
    // The daemon's own route questions carry this mark and keep to the main table.
    static constexpr int kOwnRulePriority = 209;
    // Queries to the tunnel's resolvers keep to the tunnel, whichever app sends them.
    static constexpr int kResolverRulePriority = 208;
    static constexpr int kMaxResolvers = 4;
    static constexpr int kMaxMoves = 4096;

    // `instance` names our cgroup and nftables table; it must be a short plain word.
    // `movesFile` keeps where moved processes came from.
    AppRouting(QString instance, QString movesFile, QObject* parent = nullptr);
    ~AppRouting() override;

    // The selection of a start request; none means every app uses the tunnel.
    // Refuses (with `error` set) anything but the exact mode names and plain process names.
    static std::optional<AppSelection> parse(const ipc::Json& split, QString* error);
    static bool plainProcessName(const QString& name);
    // The mount to work in: the one at /sys/fs/cgroup (or /sys/fs/cgroup/unified beside
    // cgroup v1) that shows PID 1's cgroup; never another root's (a chroot's) mount.
    static std::optional<CgroupMount> pickCgroupMount(QByteArrayView mountinfo, const QString& pid1Cgroup);

    // Applies the selection to the processes of `owner` for a tunnel whose server is reached
    // at one of `serverAddresses` (IPv4) and whose names are resolved as `resolvers` say. False,
    // with error(), when the system lacks what it needs; nothing is left then.
    bool start(const AppSelection& selection, uint owner, const QStringList& serverAddresses,
               const ResolverPaths& resolvers = {});
    // The tunnel came back with other resolvers (a reconnect pushed new ones). False when the
    // rules could not be changed.
    bool setResolvers(const ResolverPaths& resolvers);
    // What is in use: IPv4 only, at most kMaxResolvers of the tunnel's.
    const ResolverPaths& resolvers() const { return resolvers_; }
    // Whether the apps that go around the tunnel are the marked ones (exclude) or the others.
    bool directIsMarked() const { return selection_.mode == AppSelection::Mode::exclude; }
    void stop();
    bool active() const { return active_; }
    // Removes what an earlier run of this instance may have left.
    void removeLeftovers();
    QString error() const { return error_; }
    // True while the kernel's process events drive the moves (else the scan does).
    bool eventDriven() const { return events_.isOpen(); }

    QString cgroupDir() const { return cgroupDir_; }
    QString tableName() const { return QStringLiteral("miranto_apps_") + instance_; }
    // Looks at every process now (done at start, and by the timer without process events).
    void scan();

private:
    struct Moved {
        quint64 start = 0;
        QString from;
    };
    bool findCgroupRoot();
    bool run(const QStringList& args, const QByteArray& input = {}, QByteArray* out = nullptr);
    bool matches(const QString& comm, const QString& exeName) const;
    QString directRoute(const QString& serverAddress);
    QByteArray tableScript() const;
    QList<QStringList> resolverRules() const;
    // Our policy rules as `ip -j rule list` shows them, each as the arguments that delete it;
    // `ownRoutes` tells whether one of them sends traffic to our table.
    QList<QStringList> ourRules(bool resolverRulesOnly, bool* ownRoutes = nullptr);
    void consider(int pid);
    QString originOf(int pid) const;
    void saveMoves();
    void loadMoves();

    QString instance_;
    QString movesFile_;
    QString cgroupRoot_;  // the cgroup2 mount
    QString nftBase_;     // what nft takes cgroup paths relative to
    QString cgroupDir_;
    quint64 cgroupId_ = 0;
    QString error_;
    bool active_ = false;
    bool warnedNoDestroy_ = false;
    AppSelection selection_;
    ResolverPaths resolvers_;
    int cgroupLevel_ = 0;
    uint owner_ = 0;
    QHash<int, Moved> moved_;  // pid → its start time and the cgroup it came from
    QHash<int, QByteArray> seen_;  // without events: what each process was at the last look
    ProcessEvents events_;
    QTimer timer_;
};

}  // namespace tovar::tunneld
