#include "services/latency_probe.h"

#include <QCoro/QCoroSignal>
#include <QNetworkProxy>
#include <QPointer>
#include <QTcpSocket>

namespace tovar {

LatencyProbe::LatencyProbe(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

bool LatencyProbe::canMeasure(const VpnServer& server) {
    return server.protocol != ServerProtocol::hysteria2 && !server.address.isEmpty() && server.port > 0 &&
           server.port <= 65535;
}

QCoro::Task<std::optional<qint64>> LatencyProbe::measure(VpnServer server) const {
    if (!canMeasure(server)) co_return std::nullopt;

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
    // A sliding window: each of at most kBatchSize lanes starts the next row
    // as soon as its probe ends.
    struct Run {
        QList<VpnServer> rows;
        qsizetype next = 0;
    };
    auto run = std::make_shared<Run>();
    run->rows = std::move(rows);
    std::vector<QCoro::Task<>> lanes;
    const qsizetype laneCount = std::min<qsizetype>(kBatchSize, run->rows.size());
    for (qsizetype l = 0; l < laneCount; ++l)
        lanes.push_back([](const LatencyProbe* probe, std::shared_ptr<Run> r) -> QCoro::Task<> {
            while (r->next < r->rows.size()) {
                const qsizetype i = r->next++;
                const std::optional<qint64> ms = co_await probe->measure(r->rows[i]);
                if (ms) r->rows[i].latencyMs = *ms;
            }
        }(this, run));
    for (auto& lane : lanes) co_await std::move(lane);
    co_return QList<VpnServer>(run->rows);
}

}  // namespace tovar
