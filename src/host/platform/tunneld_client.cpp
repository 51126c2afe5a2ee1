/*
 * Carries JSON requests to the daemon over a local socket and hands each reply to the coroutine
 * that waits for it. A request connects on demand, files a Pending entry under a fresh id and
 * suspends; the matching reply, the timeout or a disconnect removes the entry and fires its
 * signal. Frames with an "event" member bypass this table and go out as a signal.
 */
#include "host/platform/tunneld_client.h"

#include "core/clock.h"
#include "host/platform/platform_error.h"

#include <QCoro/QCoroSignal>
#include <QTimer>

namespace tovar::ne {

using namespace std::chrono_literals;

// Shared by the map and the waiting coroutine, so it survives its removal from the map. done stays
// false on a timeout or disconnect, which is how request() tells those from a reply.
struct TunneldClient::Pending {
    ClockSignal signal;
    Json reply;
    bool done = false;
};

namespace {
// stopVPNTunnel recognises this error by its domain and the code 2, so the two must change
// together.
PlatformError unreachable() {
    return PlatformError(QString::fromLatin1(ipc::kDaemonErrorDomain), 2,
                         QStringLiteral("VPN 서비스(miranto-tunneld)에 연결하지 못했습니다. 서비스가 실행 중인지 확인해 주세요."));
}
}  // namespace

TunneldClient::TunneldClient(QString socketPath, QObject* parent) : QObject(parent), path_(std::move(socketPath)) {
    connect(&socket_, &QLocalSocket::readyRead, this, &TunneldClient::onReadyRead);
    connect(&socket_, &QLocalSocket::disconnected, this, &TunneldClient::failAll);
    connect(&socket_, &QLocalSocket::disconnected, this, &TunneldClient::lost);
}

TunneldClient::~TunneldClient() {
    // The socket announces its own close as it is destroyed, after pending_: failAll would walk a map
    // already freed. What still waits for an answer stays waiting, as whoever asked goes with the client.
    socket_.disconnect();
    socket_.abort();
}

QCoro::Task<bool> TunneldClient::ensureConnected() {
    if (socket_.state() == QLocalSocket::ConnectedState) co_return true;
    const bool wasClosed = socket_.state() == QLocalSocket::UnconnectedState;
    if (wasClosed) {
        // A new connection starts with an empty reader, or half a frame left from the old one
        // would corrupt the first reply.
        reader_ = ipc::FrameReader();
        socket_.connectToServer(path_);
    }
    // Twenty waits of 100 ms bound this to about two seconds. A caller that finds another's
    // attempt under way waits here too, without opening a second one or announcing reconnected.
    for (int i = 0; i < 20 && socket_.state() == QLocalSocket::ConnectingState; ++i)
        co_await qCoro(&socket_, &QLocalSocket::stateChanged, 100ms);
    const bool ok = socket_.state() == QLocalSocket::ConnectedState;
    if (!ok) socket_.abort();
    if (ok && wasClosed) emit reconnected();
    co_return ok;
}

QCoro::Task<Json> TunneldClient::request(QString method, Json params) {
    if (!co_await ensureConnected()) throw unreachable();
    const qint64 id = nextId_++;
    auto p = std::make_shared<Pending>();
    pending_[id] = p;
    auto waiter = qCoro(&p->signal, &ClockSignal::fired);
    QTimer::singleShot(kReplyTimeoutMs, this, [this, id] {
        auto it = pending_.find(id);
        if (it == pending_.end()) return;
        auto pend = it->second;
        pending_.erase(it);
        emit pend->signal.fired();
    });
    socket_.write(ipc::encodeFrame(Json{{"id", id}, {"method", toStd(method)}, {"params", params}}));
    co_await std::move(waiter);
    if (!p->done) throw unreachable();
    if (p->reply.contains("error") && p->reply["error"].is_object()) {
        const Json& e = p->reply["error"];
        throw PlatformError(fromStd(e.value("domain", std::string(ipc::kDaemonErrorDomain))), e.value("code", 0),
                            fromStd(e.value("message", std::string())));
    }
    co_return p->reply.value("result", Json());
}

void TunneldClient::onReadyRead() {
    reader_.feed(socket_.readAll());
    while (auto m = reader_.next()) {
        if (m->contains("event")) {
            emit event(*m);
            continue;
        }
        if (!m->contains("id") || !(*m)["id"].is_number_integer()) continue;
        auto it = pending_.find((*m)["id"].get<qint64>());
        if (it == pending_.end()) continue;
        // Erased before the signal fires, since the resumed coroutine may send another request and
        // change the map.
        auto p = it->second;
        pending_.erase(it);
        p->reply = std::move(*m);
        p->done = true;
        emit p->signal.fired();
    }
    if (reader_.failed()) socket_.abort();
}

void TunneldClient::failAll() {
    // Moved out first, so requests made by resumed coroutines land in a fresh map and not in the
    // one being walked.
    auto all = std::move(pending_);
    pending_.clear();
    for (auto& [id, p] : all) emit p->signal.fired();
}

}  // namespace tovar::ne
