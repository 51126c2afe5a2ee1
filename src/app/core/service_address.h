#pragma once

#include <QString>

namespace tovar {

// The address of a service base as built. In a demo build a base on loopback follows
// MIRANTO_DEMO_PORTS ("PRIMARY,SECONDARY"): the demo service listens where the system let it,
// and a base built on the primary (secondary) port moves to the first (second) of them.
// MIRANTO_DEMO_HOST (a plain DNS name or a literal address) then replaces such a base's host,
// so the demo service can run on another machine or namespace. A package ignores both.
QString serviceAddress(const char* built);

// The rule itself: `builtPorts` are the ports of the primary and secondary API bases as built.
QString withDemoPorts(const QString& base, const QString& demoPorts, int builtPrimaryPort, int builtSecondaryPort);

// A loopback base with its host replaced by demoHost; the base as it is when demoHost is unset or not
// strictly a DNS name or an address.
QString withDemoHost(const QString& base, const QString& demoHost);

// Both overrides, taken only when demoBuild is set (a package's build turns it off).
QString demoServiceAddress(const QString& base, bool demoBuild, const QString& demoPorts, const QString& demoHost,
                           int builtPrimaryPort, int builtSecondaryPort);

}  // namespace tovar
