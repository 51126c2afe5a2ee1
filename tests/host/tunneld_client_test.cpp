#include "host/daemon_client.h"
#include "host/tunneld_client.h"
#include "support/test_registry.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include <memory>

using namespace tovar;
using namespace tovar::test;

namespace {

// One request run to its end (or left waiting), with what it ended in.
struct Asked {
    bool finished = false;
    QString error;
};

std::shared_ptr<Asked> ask(TunneldClient* client, const QString& method) {
    auto out = std::make_shared<Asked>();
    [](TunneldClient* c, QString m, std::shared_ptr<Asked> o) -> QCoro::Task<> {
        try {
            co_await c->request(m);
        } catch (const DaemonError& e) {
            o->error = QString::number(e.code) + QStringLiteral(": ") + e.message;
        }
        o->finished = true;
    }(client, method, out);
    return out;
}

}  // namespace

// The host's end of the daemon's socket, against a stand-in daemon that reads requests and never answers.
class TunneldClientTest : public TestCase {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QLocalServer> daemon_;
    QLocalSocket* peer_ = nullptr;
    std::unique_ptr<TunneldClient> client_;

    // The client connected, with one request waiting for its answer.
    std::shared_ptr<Asked> oneRequestWaiting() {
        auto asked = ask(client_.get(), QStringLiteral("status"));
        if (!QTest::qWaitFor([&] { return daemon_->hasPendingConnections(); }, 5000)) return nullptr;
        peer_ = daemon_->nextPendingConnection();
        if (!QTest::qWaitFor([&] { return peer_->bytesAvailable() > 0; }, 5000)) return nullptr;
        return asked;
    }

private slots:
    void init() {
        TestCase::init();
        dir_ = std::make_unique<QTemporaryDir>();
        daemon_ = std::make_unique<QLocalServer>();
        QVERIFY(daemon_->listen(dir_->path() + QStringLiteral("/tunneld.sock")));
        client_ = std::make_unique<TunneldClient>(daemon_->fullServerName());
    }
    void cleanup() {
        client_.reset();
        daemon_.reset();
    }

    // The daemon going away fails what waits for it, with the text the window shows, and says so.
    void theDaemonsEndFailsTheWaitingRequests() {
        QSignalSpy lost(client_.get(), &TunneldClient::lost);
        const auto asked = oneRequestWaiting();
        QVERIFY(asked);
        QVERIFY(!asked->finished);
        peer_->abort();
        QTRY_VERIFY(asked->finished);
        QVERIFY2(asked->error.startsWith(QStringLiteral("2: VPN 서비스(miranto-tunneld)에 연결하지 못했습니다.")), qPrintable(asked->error));
        QCOMPARE(lost.size(), 1);
    }

    // A client dropped while a request waits ends quietly: its socket closes after the client's own
    // records are gone, and that close resumes nothing and announces no loss.
    void aClientDroppedWithARequestWaitingEndsQuietly() {
        const auto asked = oneRequestWaiting();
        QVERIFY(asked);
        QSignalSpy lost(client_.get(), &TunneldClient::lost);
        client_.reset();
        QCOMPARE(lost.size(), 0);
        QTRY_VERIFY(peer_->state() == QLocalSocket::UnconnectedState);
        QVERIFY(!asked->finished);
    }
};

TOVAR_TEST(TunneldClientTest)
#include "tunneld_client_test.moc"
