#pragma once

#include <QString>

namespace tovar {

// The address of a service base as built. In a demo build a base on loopback follows
// MIRANTO_DEMO_PORTS ("PRIMARY,SECONDARY"): the demo service listens where the system let it,
// and a base built on the primary (secondary) port moves to the first (second) of them.
QString serviceAddress(const char* built);

// The rule itself: `builtPorts` are the ports of the primary and secondary API bases as built.
QString withDemoPorts(const QString& base, const QString& demoPorts, int builtPrimaryPort, int builtSecondaryPort);

}  // namespace tovar
