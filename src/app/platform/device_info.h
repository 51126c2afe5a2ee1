#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace tovar {

struct ComputerInfo {
    QString computerName;
    QString model;
};

class DeviceInfo {
public:
    virtual ~DeviceInfo() = default;
    // May raise when the platform cannot be asked.
    virtual QCoro::Task<ComputerInfo> computerInfo() = 0;
    virtual QString localHostName() const = 0;
};

}  // namespace tovar
