#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QString>

namespace tovar {

// Labels and colour roles of the server row's chips. Inputs are the names
// the records use: health "comfortable"/"smooth"/"fair", protocol
// "vless"/"hysteria2"/"ikev2"/"openvpn"/anything else.
class ChipLabels : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE static QString healthLabel(const QString& grade);
    Q_INVOKABLE static QString healthRole(const QString& grade);
    Q_INVOKABLE static QString protocolLabel(const QString& protocol);
    Q_INVOKABLE static QString protocolRole(const QString& protocol);
    Q_INVOKABLE static bool protocolHasBolt(const QString& protocol);
    // What a screen reader says for a server row: "서울 01, PRX, 쾌적, 42 ms, 선택됨".
    Q_INVOKABLE static QString serverRowName(const QString& name, const QString& protocol, const QString& grade,
                                             const QString& latency, bool selected, bool connected, bool favorite);
};

}  // namespace tovar
