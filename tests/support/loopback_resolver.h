#pragma once

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>

namespace tovar::test {

// A resolver on a free loopback port that answers every query the way a test says:
// with an address, "no such name", a bare refusal without the question, an answer
// to another query id, or not at all.
class LoopbackResolver {
public:
    enum class Reply { address, noSuchName, bareRefusal, otherId, silent };

    LoopbackResolver() {
        ok_ = socket_.bind(QHostAddress::LocalHost, 0);
        QObject::connect(&socket_, &QUdpSocket::readyRead, &socket_, [this] {
            while (socket_.hasPendingDatagrams()) {
                const QNetworkDatagram d = socket_.receiveDatagram();
                ++queries;
                QByteArray q = d.data();
                if (reply == Reply::silent || q.size() < 12) continue;
                socket_.writeDatagram(answer(q), d.senderAddress(), quint16(d.senderPort()));
            }
        });
    }
    bool ok() const { return ok_; }
    quint16 port() const { return socket_.localPort(); }

    Reply reply = Reply::address;
    int queries = 0;

private:
    QByteArray answer(QByteArray q) const {
        q[2] = char(uchar(q[2]) | 0x80);  // a response
        if (reply == Reply::otherId) q[1] = char(uchar(q[1]) ^ 0x5a);
        if (reply == Reply::noSuchName) q[3] = char(0x83);
        if (reply == Reply::bareRefusal) {
            q.truncate(12);
            q[3] = char(0x85);
            q[4] = q[5] = 0;
            return q;
        }
        if (reply == Reply::address) {
            q[7] = 1;  // one answer: the question's name, A, IN, a minute, 192.0.2.1
            q.append("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04\xc0\x00\x02\x01", 16);
        }
        return q;
    }

    QUdpSocket socket_;
    bool ok_ = false;
};

}  // namespace tovar::test
