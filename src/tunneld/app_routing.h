#pragma once

#include "common/ipc_frame.h"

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

// Per-app routing of WIDE and IKEv2 tunnels. The chosen apps' processes are
// moved into a cgroup v2 of ours as they appear (a bounded scan of /proc);
// nftables marks their sockets by that cgroup, and policy routing sends the
// marked traffic around the tunnel (exclude) or the unmarked traffic around it
// (allowOnly). Everything is undone on stop and on the next start after a crash.
class AppRouting : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxProcesses = 64;
    static constexpr int kScanIntervalMs = 200;
    static constexpr int kMaxPidsPerScan = 65536;
    static constexpr quint32 kMark = 0x6d690000;
    static constexpr int kTable = 28009;
    // Ahead of the IKE daemon's own routing rule (220).
    static constexpr int kRulePriority = 210;

    // `instance` names our cgroup and nftables table; it must be a short plain word.
    explicit AppRouting(QString instance, QObject* parent = nullptr);
    ~AppRouting() override;

    // The selection of a start request; none means every app uses the tunnel.
    // Refuses (with `error` set) anything but the exact mode names and plain process names.
    static std::optional<AppSelection> parse(const ipc::Json& split, QString* error);
    static bool plainProcessName(const QString& name);

    // Applies the selection for a tunnel whose server is reached at serverAddress (IPv4).
    // False, with error(), when the system lacks what it needs; nothing is left then.
    bool start(const AppSelection& selection, const QString& serverAddress);
    void stop();
    bool active() const { return active_; }
    // Removes what an earlier run of this instance may have left.
    void removeLeftovers();
    QString error() const { return error_; }

    QString cgroupDir() const { return cgroupDir_; }
    QString tableName() const { return QStringLiteral("miranto_apps_") + instance_; }
    // Looks for new processes of the chosen apps now (the timer does this too).
    void scan();

private:
    bool findCgroupRoot();
    bool run(const QStringList& args, const QByteArray& input = {}, QByteArray* out = nullptr);
    bool matches(const QString& comm, const QString& exeName) const;
    QString directRoute(const QString& serverAddress);

    QString instance_;
    QString cgroupRoot_;   // the cgroup2 mount
    QString nftBase_;      // what nft takes cgroup paths relative to
    QString cgroupDir_;
    QString error_;
    bool active_ = false;
    AppSelection selection_;
    QHash<int, QString> moved_;  // pid → the cgroup it came from
    QTimer timer_;
};

}  // namespace tovar::tunneld
