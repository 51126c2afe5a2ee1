#pragma once

#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QString>

namespace tovar {

// The system resolver. An empty list means the name did not resolve.
class Resolver {
public:
    virtual ~Resolver() = default;
    virtual QCoro::Task<QList<QHostAddress>> lookup(QString host) = 0;
};

}  // namespace tovar
