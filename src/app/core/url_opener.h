#pragma once

#include "platform/url_launcher.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

namespace tovar {

struct UrlOpener {
    // True when an http(s) link with a host was handed to the system and the
    // opener ended with exit code 0. A rejected link starts nothing.
    static QCoro::Task<bool> open(QString text, std::shared_ptr<UrlLauncher> launcher);
};

}  // namespace tovar
