#pragma once

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace tovar::ipc {

using Json = nlohmann::ordered_json;

// Frames are a 4-byte big-endian length followed by that many bytes of UTF-8 JSON.
inline constexpr quint32 kMaxFrame = 4u * 1024u * 1024u;

QByteArray encodeFrame(const Json& message);

// Collects bytes from a stream and hands back whole messages. A frame that is
// too large, too deep or not a JSON object poisons the reader: the peer is speaking
// something else and the connection should be dropped.
class FrameReader {
public:
    explicit FrameReader(quint32 maxFrame = kMaxFrame) : maxFrame_(maxFrame) {}
    void feed(const QByteArray& bytes);
    std::optional<Json> next();
    bool failed() const { return failed_; }
    // Bytes of a frame begun but not complete.
    qsizetype pending() const { return buffer_.size(); }

private:
    QByteArray buffer_;
    quint32 maxFrame_;
    bool failed_ = false;
};

// Default place of the daemon's control socket.
inline constexpr const char* kDefaultSocketPath = "/run/miranto/tunneld.sock";
// Environment override, used by tests and the demo to reach a daemon started elsewhere.
inline constexpr const char* kSocketEnv = "MIRANTO_TUNNELD_SOCKET";

QString socketPath();

// Error domain of failures the daemon raises itself (its description is for the user).
inline constexpr const char* kDaemonErrorDomain = "MirantoTunnelErrorDomain";

}  // namespace tovar::ipc
