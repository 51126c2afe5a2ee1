#pragma once

#include "core/json.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace tovar {

// Sends AI services through one of two built-in exit nodes, chained behind the
// proxy outbound.
class AiExit {
public:
    struct Node {
        QString address;
        QString uuid;  // secret: never logged
        QString publicKey;
        QString shortId;
    };
    static Node alder();
    static Node brae01();
    static QString realityServerName();
    static const QStringList& domainSuffixes();

    static bool hasExitFor(const QString& serverAddress);
    static std::vector<Json> outboundsFor(const QString& serverAddress);
    static Json routeRule();
    static Json alderOutbound(const QString& tag);
    static Json brae01Outbound(const QString& tag);
    // Puts other nodes in place of the build's for this process: a test's own exit server, with the key
    // pair it made for the run. The app never calls it.
    static void replaceNodesForTests(const Node& alder, const Node& brae01, const QString& realityServerName);

private:
    static Json vlessExit(const QString& publicKey, const QString& address, const QString& shortId,
                          const QString& tag, const QString& uuid);
};

}  // namespace tovar
