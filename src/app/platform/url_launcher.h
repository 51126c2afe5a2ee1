#pragma once

#include <QCoro/QCoroTask>
#include <QUrl>

namespace tovar {

// Hands a link to the system's "open" command. True when the command ran and
// ended with exit code 0 in time.
class UrlLauncher {
public:
    virtual ~UrlLauncher() = default;
    virtual QCoro::Task<bool> launch(QUrl url) = 0;
};

}  // namespace tovar
