#pragma once

#include "core/clock.h"
#include "platform/clipboard.h"
#include "platform/device_info.h"
#include "platform/package_info.h"
#include "platform/resolver.h"
#include "platform/url_launcher.h"

#include <memory>

namespace tovar {

// Version and build number compiled in from the build settings.
class BuildPackageInfo final : public PackageInfo {
public:
    QCoro::Task<PackageVersion> info() override;
};

// Computer name from the pretty host name, model from the DMI product name.
class LinuxDeviceInfo final : public DeviceInfo {
public:
    explicit LinuxDeviceInfo(QString machineInfoPath = QStringLiteral("/etc/machine-info"),
                             QString dmiProductPath = QStringLiteral("/sys/class/dmi/id/product_name"));
    QCoro::Task<ComputerInfo> computerInfo() override;
    QString localHostName() const override;

private:
    QString machineInfo_;
    QString dmiProduct_;
};

class QtClipboard final : public Clipboard {
public:
    void setText(const QString& text) override;
    QString text() const override;
};

class QtResolver final : public Resolver {
public:
    QCoro::Task<QList<QHostAddress>> lookup(QString host) override;
};

// Runs the opener program with the URL as its only argument, no shell.
class ProcessUrlLauncher final : public UrlLauncher {
public:
    explicit ProcessUrlLauncher(std::shared_ptr<Clock> clock, QString program = QStringLiteral("xdg-open"));
    QCoro::Task<bool> launch(QUrl url) override;

private:
    std::shared_ptr<Clock> clock_;
    QString program_;
};

}  // namespace tovar
