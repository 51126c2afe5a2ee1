#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

#include <optional>

namespace tovar::test {

// A stand-in for the tunnel core's loopback control interface: the answers of
// /version, /proxies/{name}/delay and /dns/query, byte for byte as the core gives
// them, plus a refusing and a stalling mode. Listens on an OS-picked port.
class ControlStub : public QObject {
    Q_OBJECT
public:
    enum class Mode { answer, stall, refuse };
    enum class DelayOutcome { ok, timeout, error };

    struct Request {
        QByteArray method;
        QByteArray target;  // as sent, percent-encoded
        QString path;       // decoded
        QUrlQuery query;
        QMap<QByteArray, QByteArray> headers;  // lower-case names
    };
    struct Record {
        int ttl = 299;
        QString data;
        int type = 1;
    };

    explicit ControlStub(QObject* parent = nullptr);
    ~ControlStub() override;

    bool start(quint16 port = 0);
    quint16 port() const { return port_; }

    // Empty: no authentication, like a core without a secret.
    void setSecret(const QString& secret) { secret_ = secret; }
    // refuse closes the listener (connections are then refused); answer reopens it.
    void setMode(Mode m);

    QSet<QString> outbounds{QStringLiteral("proxy"), QStringLiteral("direct")};
    DelayOutcome delayOutcome = DelayOutcome::ok;
    int delayMs = 123;

    // DNS: records by (fully-qualified name, type name); unknown names are NXDOMAIN.
    void setRecords(const QString& name, const QString& type, QList<Record> records);
    void setNxDomain(const QString& name);
    void setTransportError(const QString& name, const QString& message);

    // A fixed answer for one path, in place of the routed one.
    void setOverride(const QString& path, int status, QByteArray body,
                     QByteArray contentType = "application/json");

    QList<Request> requests;
    QString lastDelayUrl;  // the url the delay test used, after the core's rewrite

signals:
    void requestReceived();

private:
    struct Answer {
        int status;
        QByteArray body;
        QByteArray contentType;
    };
    void onConnection();
    void onReadable(QTcpSocket* s);
    Answer route(const Request& r);
    Answer delay(const Request& r, const QString& name);
    Answer dnsQuery(const Request& r);

    QTcpServer server_;
    quint16 port_ = 0;
    Mode mode_ = Mode::answer;
    QString secret_;
    QHash<QString, QByteArray> buffers_;
    QList<QPointer<QTcpSocket>> sockets_;
    QHash<QString, QList<Record>> records_;  // "name|TYPE"
    QSet<QString> knownNames_;
    QSet<QString> nxdomain_;
    QHash<QString, QString> transportErrors_;
    QHash<QString, Answer> overrides_;
};

}  // namespace tovar::test
