#pragma once

#include <QString>

#include <optional>

namespace tovar::tunneld {

// The core runs as root, so the document may have only the shape the app builds:
// one tun inbound, the app's outbounds, route and DNS sections, a log without a
// file, and the control interface on 127.0.0.1 with a secret. Why not, in Korean.
std::optional<QString> singBoxDocumentProblem(const QString& documentText);

}  // namespace tovar::tunneld
