#pragma once

#include "brand/brands.h"
#include "core/clock.h"
#include "data/api/api_client.h"
#include "support/demo_service_fixture.h"

#include <QTcpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <variant>

Q_DECLARE_METATYPE(tovar::ApiFailureKind)
Q_DECLARE_METATYPE(std::optional<int>)
Q_DECLARE_METATYPE(tovar::ServerProtocol)

namespace tovar::test {

// The end of a task started without waiting: its value, or what it threw.
template <typename T>
struct Outcome {
    bool done = false;
    std::optional<T> value;
    std::optional<ApiException> error;
    QString otherError;  // any other exception: never expected from the client
};

template <typename T>
std::shared_ptr<Outcome<T>> launch(QCoro::Task<T> task) {
    auto out = std::make_shared<Outcome<T>>();
    [](QCoro::Task<T> t, std::shared_ptr<Outcome<T>> o) -> QCoro::Task<> {
        try {
            o->value.emplace(co_await std::move(t));
        } catch (const ApiException& e) {
            o->error = e;
        } catch (const std::exception& e) {
            o->otherError = QString::fromUtf8(e.what());
        } catch (...) {
            o->otherError = QStringLiteral("unknown exception");
        }
        o->done = true;
    }(std::move(task), out);
    return out;
}

inline std::shared_ptr<Outcome<bool>> launch(QCoro::Task<> task) {
    return launch([](QCoro::Task<> t) -> QCoro::Task<bool> {
        co_await std::move(t);
        co_return true;
    }(std::move(task)));
}

inline LoginRequest demoLogin(const DemoServiceFixture& fx, const QString& deviceId = QStringLiteral("device-1")) {
    return LoginRequest::make(fx.username(), fx.password(), deviceId, QStringLiteral("테스트 노트북"),
                              QStringLiteral("1.4.2 (142)"), kestoBrand());
}

// A loopback port that takes connections into its queue and never accepts or
// reads them. With its queue filled first, a new connection never completes.
class StallingPeer {
public:
    explicit StallingPeer(bool fillQueue) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A small, fixed receive buffer (inherited by accepted sockets) makes an
        // unread upload stall after a few hundred kilobytes.
        const int rcvbuf = 64 * 1024;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        ::listen(fd_, fillQueue ? 0 : 8);
        ::fcntl(fd_, F_SETFL, O_NONBLOCK);
        if (fillQueue) {
            for (int i = 0; i < 2; ++i) {
                auto* s = new QTcpSocket;
                s->connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port_));
                s->waitForConnected(200);
                fillers_.emplace_back(s);
            }
        }
    }
    ~StallingPeer() {
        fillers_.clear();
        for (int fd : accepted_) ::close(fd);
        ::close(fd_);
    }
    // Takes waiting connections (without reading them) and counts the bytes
    // that arrived on them.
    qint64 receivedBytes() {
        for (int fd; (fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) accepted_.push_back(fd);
        qint64 total = 0;
        for (int fd : accepted_) {
            int n = 0;
            if (::ioctl(fd, FIONREAD, &n) == 0) total += n;
        }
        return total;
    }
    int port() const { return port_; }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1/api/v1/xray-app").arg(port_); }
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<std::unique_ptr<QTcpSocket>> fillers_;
    std::vector<int> accepted_;
};

// Answers every request with a long body that it sends one byte at a time,
// only when the test asks: a server that is never silent for long, and never done.
class TricklingPeer {
public:
    TricklingPeer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        ::listen(fd_, 8);
        ::fcntl(fd_, F_SETFL, O_NONBLOCK);
    }
    ~TricklingPeer() {
        for (int fd : accepted_) ::close(fd);
        ::close(fd_);
    }
    // Sends the head of the answer to a new connection, else one more body byte to each.
    // Answers how many connections it has taken.
    int trickle() {
        for (int fd; (fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            static const char head[] = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n{";
            (void)!::write(fd, head, sizeof head - 1);
            accepted_.push_back(fd);
        }
        for (int fd : accepted_) (void)!::write(fd, " ", 1);
        return static_cast<int>(accepted_.size());
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1/api/v1/xray-app").arg(port_); }
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> accepted_;
};

}  // namespace tovar::test
