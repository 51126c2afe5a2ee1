#pragma once

#include "common/ipc_frame.h"

#include <QString>

#include <stdexcept>

namespace tovar::tunneld {

using ipc::Json;

// A field of a request or of a file read back that has the wrong type or size.
// The request that read it gets an error reply; nothing else is affected.
class FieldError : public std::runtime_error {
public:
    explicit FieldError(QString message) : std::runtime_error("bad field"), message_(std::move(message)) {}
    const QString& message() const { return message_; }

private:
    QString message_;
};

inline constexpr qsizetype kMaxTextField = 1024;

// Absent → the default; present with another type or too long → FieldError.
QString textField(const Json& obj, const char* key, qsizetype maxLength = kMaxTextField);
bool boolField(const Json& obj, const char* key, bool fallback = false);
qint64 intField(const Json& obj, const char* key, qint64 fallback = 0);
// Absent → an empty object.
const Json& objectField(const Json& obj, const char* key);

// ^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$, nothing more.
bool isExactId(const QString& id);

}  // namespace tovar::tunneld
