#pragma once

#include "common/ipc_frame.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tovar::tunneld::vici {

using ipc::Json;

enum PacketType : quint8 {
    CmdRequest = 0, CmdResponse = 1, CmdUnknown = 2, EventRegister = 3, EventUnregister = 4,
    EventConfirm = 5, EventUnknown = 6, Event = 7,
};

// Texts become key/values, lists of texts lists, objects sections.
QByteArray encodePacket(PacketType type, const QString& name, const Json& message);

struct Packet {
    PacketType type;
    QString name;
    Json message;
};
// Takes one whole packet off the front of buffer; none when more bytes are needed
// or (with *bad set) when the bytes are not a vici packet.
std::optional<Packet> takePacket(QByteArray& buffer, bool* bad);

}  // namespace tovar::tunneld::vici
