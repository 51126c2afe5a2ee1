/*
 * Runs the demo service as a child process, learns its ports from the first line it prints, and
 * steers it through blocking HTTP requests to its admin port. start() has to succeed first, since
 * it fills in the port numbers that the other calls build on. Admin calls go through admin(),
 * which turns a failed exchange or a status other than 200 into a discarded JSON value; the
 * readers built on it map that to a fallback of their own, such as -1, false or an empty string.
 */
#include "support/demo_service_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace tovar::test {

namespace {

// A minimal blocking HTTP/1.1 exchange with Connection: close.
std::optional<std::pair<int, std::string>> exchange(int port, const std::string& method, const std::string& path,
                                                    const std::string& body) {
    // Close-on-exec keeps child processes started meanwhile from inheriting the socket and holding
    // the connection open.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    // Connection: close matters to the receive loop below, which takes the server closing its side
    // as the end of the answer.
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                          "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n\r\n" + body;
    // send() may accept only part of the request, so the loop goes on from the first unsent byte.
    // MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE would end the test
    // process.
    for (std::size_t sent = 0; sent < request.size();) {
        const auto n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            ::close(fd);
            return std::nullopt;
        }
        sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    char buf[16384];
    QElapsedTimer t;
    t.start();
    // poll() gives up after 200 ms so that the ten-second limit is checked even while the server
    // sends nothing, as with a fault that delays the answer.
    while (t.elapsed() < 10000) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        const auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        answer.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const auto headEnd = answer.find("\r\n\r\n");
    // The prefix "HTTP/1.1 " is nine characters long, so for "HTTP/1.1 404 Not Found" atoi starts
    // at "404" and stops at the space. The body starts four bytes after headEnd, past the blank
    // line.
    if (answer.rfind("HTTP/1.1 ", 0) != 0 || headEnd == std::string::npos) return std::nullopt;
    return std::make_pair(std::atoi(answer.c_str() + 9), answer.substr(headEnd + 4));
}

}  // namespace

DemoServiceFixture::~DemoServiceFixture() { stop(); }

QString DemoServiceFixture::program() {
    const QString fromEnv = qEnvironmentVariable("TOVAR_DEMO_SERVICE");
    if (!fromEnv.isEmpty()) return fromEnv;
    QString build = qEnvironmentVariable("TOVAR_BUILD_DIR");
    if (build.isEmpty()) build = QCoreApplication::applicationDirPath() + QStringLiteral("/..");
    return QDir(build).absoluteFilePath(QStringLiteral("tools/demo-service/demo-service"));
}

// May be called again on a running fixture: the old process is stopped first and the ports are
// read anew, so URLs taken from baseUrl() before that no longer apply.
bool DemoServiceFixture::start(const QStringList& extraArgs, int readyMs) {
    stop();
    const QString exe = program();
    if (!QFileInfo(exe).isExecutable()) {
        error_ = QStringLiteral("demo-service not built: ") + exe;
        return false;
    }
    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::SeparateChannels);
    // Only standard output is searched for the ready line. Sending diagnostics to the null device
    // keeps them out of it and leaves no second pipe to drain.
    process_->setStandardErrorFile(QProcess::nullDevice());
    // The two --port options ask for two bases, which is why fewer than two reported ports count
    // as a failure below. The last option is what lets stop() end the service by closing its
    // input.
    QStringList args{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--port"), QStringLiteral("0"),
                     QStringLiteral("--admin-port"), QStringLiteral("0"), QStringLiteral("--quiet"),
                     QStringLiteral("--exit-on-stdin-eof")};
    args += extraArgs;
    process_->start(exe, args);
    if (!process_->waitForStarted(5000)) {
        error_ = QStringLiteral("demo-service did not start: ") + process_->errorString();
        process_.reset();
        return false;
    }
    QByteArray line;
    QElapsedTimer t;
    t.start();
    // The line may arrive in pieces, so they are collected up to the newline. Output is read
    // before the state check, so text from a process that has just exited is still taken in.
    while (!line.contains('\n') && t.elapsed() < readyMs) {
        if (process_->waitForReadyRead(100)) line += process_->readAll();
        if (process_->state() != QProcess::Running) break;
    }
    line = line.left(line.indexOf('\n'));
    if (!line.startsWith("READY ")) {
        error_ = QStringLiteral("demo-service did not get ready: ") + QString::fromUtf8(line);
        stop();
        return false;
    }
    // mid(6) drops "READY ". With READY {"ports":[4001,4002],"admin":4003}, base 0 is port 4001,
    // base 1 is 4002 and the admin port is 4003.
    const Json ready = parseJson(line.mid(6));
    ports_.clear();
    for (const auto& p : ready.value("ports", Json::array())) ports_.push_back(p.get<int>());
    adminPort_ = ready.value("admin", 0);
    if (ports_.size() < 2 || adminPort_ <= 0) {
        error_ = QStringLiteral("unexpected ready line: ") + QString::fromUtf8(line);
        stop();
        return false;
    }
    // Null marks the account as not fetched, so username() and password() ask the new process.
    account_ = Json();
    return true;
}

// Does nothing without a process, so start() and the destructor can call it in any state.
void DemoServiceFixture::stop() {
    if (!process_) return;
    process_->closeWriteChannel();  // the service stops when its input closes
    if (!process_->waitForFinished(3000)) {
        process_->kill();
        process_->waitForFinished(3000);
    }
    process_.reset();
}

bool DemoServiceFixture::running() const { return process_ && process_->state() == QProcess::Running; }

QString DemoServiceFixture::baseUrl(int base) const {
    return QStringLiteral("http://127.0.0.1:%1/api/v1/xray-app").arg(port(base));
}

QString DemoServiceFixture::host(int base) const { return QStringLiteral("127.0.0.1:%1").arg(port(base)); }

// A discarded value is neither an object nor null, so callers test is_object() before they read
// fields.
Json DemoServiceFixture::admin(const QString& method, const QString& path, const Json& body) const {
    auto answer = exchange(adminPort_, method.toStdString(), path.toStdString(), dumpJson(body));
    if (!answer || answer->first != 200) return Json(Json::value_t::discarded);
    return parseJson(answer->second);
}

Json DemoServiceFixture::stats() const { return admin(QStringLiteral("GET"), QStringLiteral("/admin/stats")); }

// Gives -1 both when the call failed and when the answer holds no id.
int DemoServiceFixture::addFault(const Json& fault) const {
    const Json r = admin(QStringLiteral("POST"), QStringLiteral("/admin/faults"), fault);
    return r.is_object() ? r.value("id", -1) : -1;
}

void DemoServiceFixture::clearFaults() const { admin(QStringLiteral("DELETE"), QStringLiteral("/admin/faults")); }

void DemoServiceFixture::setDown(int base, bool down) const {
    admin(QStringLiteral("POST"),
          QStringLiteral("/admin/bases/%1/%2").arg(base).arg(down ? QStringLiteral("down") : QStringLiteral("up")));
}

void DemoServiceFixture::reset() const { admin(QStringLiteral("POST"), QStringLiteral("/admin/reset")); }

void DemoServiceFixture::revokeTokens() const { admin(QStringLiteral("POST"), QStringLiteral("/admin/tokens/revoke")); }

// A key that was not counted gives 0, while -1 means the statistics could not be read. A base of 0
// or more must be a valid index into the reported bases, because the const lookup does not create
// missing entries.
int DemoServiceFixture::requests(const QString& key, int base) const {
    const Json s = stats();
    if (!s.is_object()) return -1;
    const Json& counts = base < 0 ? s["requests"] : s["bases"][static_cast<size_t>(base)]["requests"];
    return counts.value(key.toStdString(), 0);
}

Json DemoServiceFixture::lastBody(const QString& key) const {
    const Json s = stats();
    if (!s.is_object()) return Json();
    return s["last_bodies"].value(key.toStdString(), Json());
}

// False can also mean that the statistics call failed or that no such request was recorded.
bool DemoServiceFixture::hadAuth(const QString& key) const {
    const Json s = stats();
    if (!s.is_object()) return false;
    return s["last_had_auth"].value(key.toStdString(), false);
}

QString DemoServiceFixture::username() const {
    if (account_.is_null()) account_ = admin(QStringLiteral("GET"), QStringLiteral("/admin/account"));
    return account_.is_object() ? fromStd(account_.value("username", "")) : QString();
}

// Shares the cached account with username(), so whichever is called first fetches it for both.
QString DemoServiceFixture::password() const {
    if (account_.is_null()) account_ = admin(QStringLiteral("GET"), QStringLiteral("/admin/account"));
    return account_.is_object() ? fromStd(account_.value("password", "")) : QString();
}

}  // namespace tovar::test
