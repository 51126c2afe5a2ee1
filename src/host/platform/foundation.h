#pragma once

#include "core/json.h"

#include <QString>

#include <memory>
#include <optional>

namespace tovar::fnd {

// A named preferences suite shared by the host and its helpers.
class DefaultsSuite {
public:
    virtual ~DefaultsSuite() = default;
    // Null when the key is missing.
    virtual Json value(const QString& key) const = 0;
    virtual void setValue(const QString& key, Json value) = 0;
    virtual bool synchronize() = 0;
};

class Foundation {
public:
    virtual ~Foundation() = default;
    // None when the suite cannot be opened.
    virtual std::shared_ptr<DefaultsSuite> defaultsSuite(const QString& name) = 0;
    // The information dictionary: null when the key is missing.
    virtual Json infoValue(const QString& key) const = 0;
    virtual std::optional<QString> bundleIdentifier() const = 0;
};

}  // namespace tovar::fnd
