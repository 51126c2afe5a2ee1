/*
 * Packs JSON messages into frames, a 4-byte big-endian length followed by the body, and unpacks
 * them from a byte stream. feed collects bytes in whatever pieces they arrive and next takes out
 * one message per call, so a caller repeats next until it returns nothing. That means either an
 * incomplete frame or a failed stream, after which feed ignores further bytes.
 */
#include "common/ipc_frame.h"

#include "common/json_depth.h"

#include <QtEndian>

namespace tovar::ipc {

QByteArray encodeFrame(const Json& message) {
    // Invalid UTF-8 is replaced instead of making dump throw. The body {"a":1} is 7 bytes, so its
    // frame is 11.
    const std::string body = message.dump(-1, ' ', false, Json::error_handler_t::replace);
    QByteArray out(4, Qt::Uninitialized);
    qToBigEndian<quint32>(static_cast<quint32>(body.size()), out.data());
    out.append(body.data(), static_cast<qsizetype>(body.size()));
    return out;
}

void FrameReader::feed(const QByteArray& bytes) {
    if (failed_) return;
    buffer_.append(bytes);
    // Never hold more than one whole frame and its length of a peer's bytes.
    if (buffer_.size() >= 4 && qFromBigEndian<quint32>(buffer_.constData()) > maxFrame_) {
        failed_ = true;
        buffer_.clear();
    }
}

std::optional<Json> FrameReader::next() {
    if (failed_ || buffer_.size() < 4) return std::nullopt;
    const quint32 len = qFromBigEndian<quint32>(buffer_.constData());
    // feed checks only the length at the front of the buffer; once a frame is removed, the
    // following one is first checked here.
    if (len > maxFrame_) {
        failed_ = true;
        buffer_.clear();
        return std::nullopt;
    }
    if (buffer_.size() < 4 + static_cast<qsizetype>(len)) return std::nullopt;
    const std::string body(buffer_.constData() + 4, len);
    buffer_.remove(0, 4 + static_cast<qsizetype>(len));
    const Json j = parseBoundedJson<Json>(body);
    // Valid JSON that is not an object, such as an array, also fails the stream.
    if (j.is_discarded() || !j.is_object()) {
        failed_ = true;
        buffer_.clear();
        return std::nullopt;
    }
    return j;
}

QString socketPath() {
    const QString env = qEnvironmentVariable(kSocketEnv);
    // A variable set to nothing counts as unset.
    return env.isEmpty() ? QString::fromLatin1(kDefaultSocketPath) : env;
}

}  // namespace tovar::ipc
