#include "services/latency_probe.h"

#include <QCoro/QCoroSignal>
#include <QNetworkProxy>
#include <QPointer>
#include <QTcpSocket>

namespace tovar {

LatencyProbe::LatencyProbe(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

QCoro::Task<std::optional<qint64>> LatencyProbe::measure(VpnServer server) const {
    if (server.protocol == ServerProtocol::hysteria2 || server.address.isEmpty() || server.port <= 0 ||
        server.port > 65535)
        co_return std::nullopt;

    // Both live until the event loop is back: the wait below resumes inside their signals.
    auto* done = new ClockSignal;
    auto* socket = new QTcpSocket;
    socket->setProxy(QNetworkProxy::NoProxy);
    // Handshake, error and time-out may all land in one pass of a busy loop.
    QObject::connect(socket, &QAbstractSocket::connected, done, &ClockSignal::fireOnce);
    QObject::connect(socket, &QAbstractSocket::errorOccurred, done, &ClockSignal::fireOnce);
    QPointer<ClockSignal> guard(done);
    TimerHandle timeout = clock_->singleShot(kConnectTimeout, [guard] {
        if (guard) guard->fireOnce();
    });

    auto waiter = qCoro(done, &ClockSignal::fired);
    const Ms start = clock_->elapsed();
    socket->connectToHost(server.address, static_cast<quint16>(server.port));
    co_await std::move(waiter);
    const Ms took = clock_->elapsed() - start;
    timeout.cancel();

    const bool connected = socket->state() == QAbstractSocket::ConnectedState;
    QObject::disconnect(socket, nullptr, done, nullptr);
    socket->abort();
    socket->deleteLater();
    done->deleteLater();
    if (!connected) co_return std::nullopt;
    co_return took.count();
}

QCoro::Task<QList<VpnServer>> LatencyProbe::measureAll(QList<VpnServer> rows) const {
    QList<VpnServer> out;
    out.reserve(rows.size());
    for (qsizetype start = 0; start < rows.size(); start += kBatchSize) {
        const qsizetype end = std::min<qsizetype>(start + kBatchSize, rows.size());
        std::vector<QCoro::Task<std::optional<qint64>>> batch;
        for (qsizetype i = start; i < end; ++i) batch.push_back(measure(rows[i]));
        for (qsizetype i = start; i < end; ++i) {
            const std::optional<qint64> ms = co_await std::move(batch[static_cast<size_t>(i - start)]);
            VpnServer row = rows[i];
            if (ms) row.latencyMs = *ms;
            out.append(std::move(row));
        }
    }
    co_return out;
}

}  // namespace tovar
