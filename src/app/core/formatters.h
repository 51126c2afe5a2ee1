#pragma once

#include <QDateTime>
#include <QString>

#include <chrono>

namespace tovar {

// Display formatters shared by the screens and the diagnostics report.
struct Fmt {
    static QString bytes(qint64 n);
    static QString duration(std::chrono::milliseconds d);
    // `now` comes from the caller's Clock.
    static QString since(const QDateTime& t, const QDateTime& now);
    // `word` with the object particle its last sound takes: "VPN을", "Miranto를", "서비스를".
    static QString withObjectParticle(const QString& word);
};

}  // namespace tovar
