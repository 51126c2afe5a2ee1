#include "domain/split_tunnel/app_catalog.h"

namespace tovar {

QCoro::Task<QList<SplitTunnelApp>> IosAppCatalog::list() { co_return QList<SplitTunnelApp>{}; }

}  // namespace tovar
