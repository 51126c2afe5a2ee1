#pragma once

#include <QString>

namespace tovar {

// One result of the app check. ok also covers lines that are merely informational.
struct DiagnosticEntry {
    QString title;
    QString detail;
    bool ok = true;

    bool operator==(const DiagnosticEntry&) const = default;
};

}  // namespace tovar
