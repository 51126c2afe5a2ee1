#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

namespace tovar {

// An app the user may pick for split tunnelling.
struct SplitTunnelApp {
    QString packageName;
    QString label;
    bool operator==(const SplitTunnelApp&) const = default;
};

class AppCatalog {
public:
    virtual ~AppCatalog() = default;
    virtual QCoro::Task<QList<SplitTunnelApp>> list() = 0;
};

// This platform does not attribute connections to apps, so there is nothing to pick.
class IosAppCatalog final : public AppCatalog {
public:
    QCoro::Task<QList<SplitTunnelApp>> list() override;
};

}  // namespace tovar
