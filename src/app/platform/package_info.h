/*
 * Defines the interface through which callers asynchronously obtain the package's version and
 * build number.
 */
#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace tovar {

struct PackageVersion {
    QString version;
    QString buildNumber;
};

class PackageInfo {
public:
    virtual ~PackageInfo() = default;
    virtual QCoro::Task<PackageVersion> info() = 0;
};

}  // namespace tovar
