/*
 * Runs one openvpn child process and steers it over a unix socket on which the daemon listens and
 * openvpn connects. start() checks the settings, writes the profile, listens and launches;
 * onManagementConnection() subscribes to events and lets openvpn proceed; from then on onLine()
 * answers prompts and turns state lines into status moves. A failure after launch records its
 * error first and then goes through stop(), and the end of the process lands in onFinished(),
 * which reports Disconnected. The first error recorded wins, so specific reasons must be set
 * before general ones.
 */
#include "tunneld/engines/openvpn_engine.h"

#include "tunneld/engines/openvpn_profile.h"

#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

namespace tovar::tunneld {

namespace {
// A configured path is returned unchecked; if it cannot be run, that shows only when the process
// is started. The sbin directories are searched separately because PATH may leave them out. Empty
// means not found.
QString findOpenVpn(const QString& configured) {
    if (!configured.isEmpty()) return configured;
    QString p = QStandardPaths::findExecutable(QStringLiteral("openvpn"));
    if (p.isEmpty())
        p = QStandardPaths::findExecutable(QStringLiteral("openvpn"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    return p;
}
}  // namespace

OpenVpnEngine::OpenVpnEngine(OpenVpnSettings settings, QObject* parent) : Engine(parent), s_(std::move(settings)) {
    connectDeadline_.setSingleShot(true);
    killTimer_.setSingleShot(true);
    // Covers only the first connection: CONNECTED stops this timer and a later reconnect does not
    // start it again.
    connect(&connectDeadline_, &QTimer::timeout, this, [this] {
        if (status_ != ConnStatus::Connected)
            fail(connectionError(reason::kServerNotResponding, QStringLiteral("서버가 응답하지 않습니다.")));
    });
    connect(&killTimer_, &QTimer::timeout, this, [this] {
        if (process_.state() != QProcess::NotRunning) process_.kill();
    });
    connect(&server_, &QLocalServer::newConnection, this, &OpenVpnEngine::onManagementConnection);
    connect(&process_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus) { onFinished(code); });
    // QProcess emits no finished signal when the program could not be started, so the cleanup is
    // called by hand here. Other errors, such as a crash, are followed by finished and would
    // otherwise be handled twice.
    connect(&process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) onFinished(-1);
    });
    tieToDaemon(process_);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    // Its output is not ours to log: it may carry the pushed configuration.
    process_.setStandardOutputFile(QProcess::nullDevice());
}

// Blocks for up to about four seconds: three for a clean exit after SIGTERM, one more after the
// kill.
OpenVpnEngine::~OpenVpnEngine() {
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(3000)) process_.kill();
        process_.waitForFinished(1000);
    }
}

// Every early return calls done with an error while the status is still unchanged. A done without
// error means only that the launch was requested; a binary that fails to execute is reported later
// through onFinished().
void OpenVpnEngine::start(Started done) {
    // Checked at save too; a profile saved by an older daemon meets the same rules here.
    if (auto why = openVpnProfileProblem(s_.profile)) {
        done(daemonError(*why));
        return;
    }
    // send() ends each command with a newline, so one inside a credential would cut the command in
    // two.
    if (s_.username.contains(QLatin1Char('\n')) || s_.password.contains(QLatin1Char('\n'))) {
        done(daemonError(QStringLiteral("WIDE 접속 정보에 줄바꿈이 있어 사용할 수 없습니다.")));
        return;
    }
    // The profile's own resolvers count when the server pushes none.
    for (const QString& line : s_.profile.split(QLatin1Char('\n'))) addPushedDnsOption(line.trimmed(), &profileDns_);
    const QString bin = findOpenVpn(s_.binary);
    if (bin.isEmpty()) {
        done(daemonError(QStringLiteral("OpenVPN 프로그램(openvpn)을 찾지 못했습니다. openvpn 을 설치해 주세요.")));
        return;
    }
    const QString profilePath = s_.runDir + QStringLiteral("/profile.ovpn");
    const QString sock = s_.runDir + QStringLiteral("/mgmt.sock");
    if (!writePrivateFile(profilePath, s_.profile.toUtf8())) {
        done(daemonError(QStringLiteral("OpenVPN 프로파일을 저장하지 못했습니다.")));
        return;
    }
    // A socket file left by an earlier run would make listen() fail. The access option counts only
    // if set before listen().
    QLocalServer::removeServer(sock);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(sock)) {
        done(daemonError(QStringLiteral("OpenVPN 관리 소켓을 만들지 못했습니다.")));
        return;
    }
    // openvpn is the connecting side here, so the socket must be listening before the launch. The
    // hold keeps it from dialing until the event subscriptions are in place.
    const QStringList args = {
        QStringLiteral("--config"), profilePath,
        QStringLiteral("--management"), sock, QStringLiteral("unix"), QStringLiteral("--management-client"),
        QStringLiteral("--management-hold"), QStringLiteral("--management-query-passwords"),
        QStringLiteral("--auth-user-pass"), QStringLiteral("--auth-nocache"), QStringLiteral("--auth-retry"),
        QStringLiteral("none"), QStringLiteral("--server-poll-timeout"), QStringLiteral("5"),
        QStringLiteral("--verb"), QStringLiteral("3"),
        // Last, so that nothing in the profile can raise it.
        QStringLiteral("--script-security"), QStringLiteral("1"),
    };
    // Set before the launch, so that Disconnected from a quick failure cannot be followed by
    // Connecting.
    setStatus(ConnStatus::Connecting);
    connectDeadline_.start(s_.connectTimeoutMs);
    process_.start(bin, args);
    done(std::nullopt);
}

void OpenVpnEngine::onManagementConnection() {
    auto* c = server_.nextPendingConnection();
    if (!c) return;
    if (mgmt_) {
        c->deleteLater();
        return;
    }
    mgmt_ = c;
    c->setParent(this);
    connect(c, &QLocalSocket::readyRead, this, [this] {
        if (!mgmt_) return;
        // A read may end in the middle of a line; the rest stays in buffer_ until its newline
        // arrives.
        buffer_ += mgmt_->readAll();
        qsizetype nl;
        while ((nl = buffer_.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(buffer_.left(nl)).trimmed();
            buffer_.remove(0, nl + 1);
            onLine(line);
        }
    });
    // One client is enough: closing the listener leaves the accepted connection open. The hold is
    // released last, so no early state or log event is missed.
    server_.close();
    send(QStringLiteral("state on"));
    send(QStringLiteral("bytecount 1"));
    send(QStringLiteral("log on"));
    send(QStringLiteral("hold release"));
}

void OpenVpnEngine::send(const QString& command) {
    if (mgmt_) mgmt_->write((command + QLatin1Char('\n')).toUtf8());
}

void OpenVpnEngine::onLine(const QString& line) {
    if (line.startsWith(QLatin1String(">HOLD:"))) {
        if (stopping_) return;
        // openvpn holds again before each new attempt. The first hold finds reconnects_ at 0 and
        // is released; after a RECONNECTING without any CONNECTED it is 1, and the session ends
        // instead of retrying.
        if (!everConnected_ && reconnects_ > 0) {
            fail(connectionError(reason::kServerNotResponding, QStringLiteral("서버가 응답하지 않습니다.")));
            return;
        }
        send(QStringLiteral("hold release"));
    } else if (line.startsWith(QLatin1String(">PASSWORD:Need 'Auth'"))) {
        // This test must stay ahead of the general Need test below, which rejects any other
        // prompt, such as one for a private key.
        send(QStringLiteral("username \"Auth\" ") + managementQuote(s_.username));
        send(QStringLiteral("password \"Auth\" ") + managementQuote(s_.password));
    } else if (line.startsWith(QLatin1String(">PASSWORD:Verification Failed"))) {
        fail(connectionError(reason::kAuthenticationFailed, QStringLiteral("서버가 인증을 거부했습니다.")));
    } else if (line.startsWith(QLatin1String(">PASSWORD:Need"))) {
        fail(connectionError(reason::kConfigurationFailed, QStringLiteral("프로파일이 지원하지 않는 비밀번호를 요구합니다.")));
    } else if (line.startsWith(QLatin1String(">FATAL:"))) {
        fail(connectionError(reason::kConfigurationFailed, QStringLiteral("OpenVPN 이 설정 오류로 종료되었습니다.")));
    } else if (line.startsWith(QLatin1String(">BYTECOUNT:"))) {
        // 11 is the length of the prefix: ">BYTECOUNT:1200,800" gives 1200 in and 800 out.
        const auto parts = line.mid(11).split(QLatin1Char(','));
        if (parts.size() == 2) {
            linkIn_ = parts[0].toLongLong();
            linkOut_ = parts[1].toLongLong();
        }
    } else if (line.startsWith(QLatin1String(">LOG:"))) {
        static const QRegularExpression dev(QStringLiteral("TUN/TAP device (\\S+) opened"));
        const auto m = dev.match(line);
        if (m.hasMatch() && validInterfaceName(m.captured(1))) device_ = m.captured(1);
        // The pushed options are only read, so the profile still runs nothing.
        TunnelDns pushed;
        if (addPushReply(line, &pushed)) {
            // Appended, since the options may arrive in more than one line; tunnelDns() removes
            // the duplicates.
            pushedDns_.servers += pushed.servers;
            pushedDns_.domains += pushed.domains;
        }
        if (auto kept = keptLogLine(line)) {
            log_.append(*kept);
            if (log_.size() > 30) log_.removeFirst();
        }
        if (line.contains(QLatin1String("AUTH_FAILED")))
            setError(connectionError(reason::kAuthenticationFailed, QStringLiteral("서버가 인증을 거부했습니다.")));
    } else if (auto st = parseStateLine(line)) {
        if (st->name == QLatin1String("CONNECTED")) {
            everConnected_ = true;
            connectDeadline_.stop();
            // The date and DNS must be in place before setStatus(), because listeners read them on
            // changed().
            if (st->time > 0) connectedDate_ = QDateTime::fromSecsSinceEpoch(st->time, Qt::UTC);
            setStatus(ConnStatus::Connected);
        } else if (st->name == QLatin1String("RECONNECTING")) {
            ++reconnects_;
            // Servers pushed for the previous connection must not mix with those of the next.
            pushedDns_ = {};
            if (st->detail == QLatin1String("auth-failure")) {
                fail(connectionError(reason::kAuthenticationFailed, QStringLiteral("서버가 인증을 거부했습니다.")));
            } else if (everConnected_) {
                // After a first CONNECTED, reconnects 1 to 3 report Reasserting and the fourth
                // ends the tunnel. Before it, the status stays Connecting and the next hold
                // decides.
                if (reconnects_ > 3)
                    fail(connectionError(reason::kServerDead, QStringLiteral("서버와의 연결이 끊어졌습니다.")));
                else
                    setStatus(ConnStatus::Reasserting);
            }
        } else if (st->name == QLatin1String("EXITING")) {
            // Only the reason is recorded; the process is already leaving and onFinished()
            // completes the move.
            if (st->detail == QLatin1String("auth-failure"))
                setError(connectionError(reason::kAuthenticationFailed, QStringLiteral("서버가 인증을 거부했습니다.")));
            else if (!stopping_ && everConnected_)
                setError(connectionError(reason::kServerDisconnected, QStringLiteral("서버가 연결을 끊었습니다.")));
        }
    }
}

std::optional<QString> OpenVpnEngine::keptLogLine(const QString& line) {
    // >LOG:time,flags,text
    const QString text = line.section(QLatin1Char(','), 2).trimmed();
    // The section runs from the third field to the end, so commas in the text survive:
    // ">LOG:1700000000,I,one, two" gives "one, two". Fewer fields give nothing.
    if (text.isEmpty()) return std::nullopt;
    static const QRegularExpression risky(QStringLiteral("push|auth-token|passw|secret"),
                                          QRegularExpression::CaseInsensitiveOption);
    // A match drops the whole line instead of masking part of it.
    if (risky.match(text).hasMatch()) return std::nullopt;
    return text.left(300);
}

void OpenVpnEngine::fail(EngineError e) {
    // Recorded before stop(), which may report Disconnected at once.
    setError(std::move(e));
    stop();
}

// Later calls do nothing. Without a running process no finished signal will come, so Disconnected
// is set here; otherwise onFinished() sets it, after a kill if four seconds pass.
void OpenVpnEngine::stop() {
    if (stopping_) return;
    stopping_ = true;
    connectDeadline_.stop();
    if (process_.state() == QProcess::NotRunning) {
        setStatus(ConnStatus::Disconnected);
        return;
    }
    setStatus(ConnStatus::Disconnecting);
    if (mgmt_)
        send(QStringLiteral("signal SIGTERM"));
    else
        process_.terminate();
    killTimer_.start(4000);
}

void OpenVpnEngine::onFinished(int exitCode) {
    // The last management lines (the reason) may still be unread.
    if (mgmt_) {
        mgmt_->waitForReadyRead(50);
        buffer_ += mgmt_->readAll();
        // Completes a last line that came without its newline, so that it is parsed too.
        if (!buffer_.endsWith('\n')) buffer_ += '\n';
        qsizetype nl;
        while ((nl = buffer_.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(buffer_.left(nl)).trimmed();
            buffer_.remove(0, nl + 1);
            onLine(line);
        }
    }
    connectDeadline_.stop();
    killTimer_.stop();
    // Runs after the drain above, so a reason openvpn gave itself is kept and this general one
    // only fills a gap. A requested stop records none.
    if (!stopping_ && !lastError_) {
        setError(exitCode == 0 && everConnected_
                     ? connectionError(reason::kServerDisconnected, QStringLiteral("서버가 연결을 끊었습니다."))
                     : connectionError(reason::kConfigurationFailed, QStringLiteral("OpenVPN 이 시작하지 못했습니다.")));
    }
    stopping_ = true;
    QFile::remove(s_.runDir + QStringLiteral("/profile.ovpn"));
    setStatus(ConnStatus::Disconnected);
}

TunnelDns OpenVpnEngine::tunnelDns() const {
    // One set or the other is used whole, never a mix. Duplicates go before the cut to three: A,
    // A, B, C, D gives A, B, C.
    TunnelDns d = pushedDns_.empty() ? profileDns_ : pushedDns_;
    d.servers.removeDuplicates();
    d.domains.removeDuplicates();
    d.servers = d.servers.mid(0, 3);
    d.interface = device_;
    return d;
}

Json OpenVpnEngine::liveStatus() const {
    Json j = Json::object();
    const bool up = status_ == ConnStatus::Connected;
    j["phase"] = up ? "connected" : (status_ == ConnStatus::Reasserting ? "connecting" : "connecting");
    j["message"] = "";
    j["engine"] = "wide";
    j["core_attached"] = up;
    // Until the device name is known, the counts come from openvpn's own byte reports; afterwards
    // from the interface.
    const qint64 rx = device_.isEmpty() ? linkIn_ : interfaceBytes(device_, "rx_bytes");
    const qint64 tx = device_.isEmpty() ? linkOut_ : interfaceBytes(device_, "tx_bytes");
    j["rx"] = rx;
    j["tx"] = tx;
    // Milliseconds, or 0 before a connection date is known.
    j["since"] = connectedDate_ ? connectedDate_->toMSecsSinceEpoch() : 0;
    if (!s_.serverName.isEmpty()) j["server_name"] = s_.serverName.toStdString();
    j["protocol"] = "openvpn";
    return j;
}

}  // namespace tovar::tunneld
