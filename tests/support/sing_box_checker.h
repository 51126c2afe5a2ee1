#pragma once

#include "core/json.h"

#include <QStringList>

namespace tovar::test {

struct SingBoxCheckOptions {
    // The macOS tunnel accepts only utunN interface names.
    bool macos = false;
};

struct SingBoxCheckReport {
    // What makes the core refuse the document or route traffic wrongly.
    QStringList errors;
    // Rules the core accepts but can never match.
    QStringList deadRules;
};

// Applies what the tunnel core (1.12 and later) accepts to a generated document.
SingBoxCheckReport checkSingBoxDocument(const Json& doc, const SingBoxCheckOptions& options = {});

}  // namespace tovar::test
