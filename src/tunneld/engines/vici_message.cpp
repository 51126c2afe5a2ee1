/*
 * Turns JSON messages into length-prefixed vici packets and back. Encoding walks the JSON
 * recursively, appends tagged elements and puts a 32-bit length in front. Decoding is incremental:
 * the caller collects received bytes in one buffer, and takePacket removes a packet once it is
 * whole. Both directions must agree on which packet types carry a name.
 */
#include "tunneld/engines/vici_message.h"

#include <QtEndian>

namespace tovar::tunneld::vici {

namespace {
enum Element : quint8 { SectionStart = 1, SectionEnd = 2, KeyValue = 3, ListStart = 4, ListItem = 5, ListEnd = 6 };

// The length is one byte, so a longer name is cut to match it: 300 bytes go out as length 255 and
// the first 255 bytes. Otherwise the reader would take the rest for elements.
void name(QByteArray& out, const std::string& n) {
    out.append(char(quint8(std::min<size_t>(n.size(), 255))));
    out.append(n.data(), qsizetype(std::min<size_t>(n.size(), 255)));
}
void value(QByteArray& out, const std::string& v) {
    char len[2];
    qToBigEndian<quint16>(quint16(std::min<size_t>(v.size(), 65535)), len);
    out.append(len, 2);
    out.append(v.data(), qsizetype(std::min<size_t>(v.size(), 65535)));
}
// Vici values are plain text, so other JSON types go out in their JSON form: the number 10 becomes
// the text 10.
std::string text(const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

void encodeSection(QByteArray& out, const Json& obj) {
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        if (it->is_object()) {
            out.append(char(SectionStart));
            name(out, it.key());
            encodeSection(out, *it);
            out.append(char(SectionEnd));
        } else if (it->is_array()) {
            out.append(char(ListStart));
            name(out, it.key());
            for (const auto& e : *it) {
                out.append(char(ListItem));
                value(out, text(e));
            }
            out.append(char(ListEnd));
        } else {
            out.append(char(KeyValue));
            name(out, it.key());
            value(out, text(*it));
        }
    }
}
}  // namespace

QByteArray encodePacket(PacketType type, const QString& n, const Json& message) {
    QByteArray body;
    body.append(char(type));
    if (type == CmdRequest || type == EventRegister || type == EventUnregister || type == Event) name(body, n.toStdString());
    if (message.is_object()) encodeSection(body, message);
    // The prefix does not count itself. A CmdRequest named abc with no message has a body of 1 + 1
    // + 3 = 5 bytes, so the prefix says 5 and the packet takes 9.
    QByteArray out(4, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(body.size()), out.data());
    return out + body;
}

std::optional<Packet> takePacket(QByteArray& buffer, bool* bad) {
    *bad = false;
    if (buffer.size() < 4) return std::nullopt;
    const quint32 len = qFromBigEndian<quint32>(buffer.constData());
    // Zero is refused because the type byte is read below without a further check; the upper bound
    // limits how many bytes a caller collects for one packet.
    if (len < 1 || len > 512 * 1024) {
        *bad = true;
        return std::nullopt;
    }
    if (buffer.size() < qsizetype(4 + len)) return std::nullopt;
    const QByteArray body = buffer.mid(4, len);
    // Removed before parsing, so a packet with a broken body leaves the buffer too.
    buffer.remove(0, 4 + len);
    Packet p{PacketType(quint8(body[0])), {}, Json::object()};
    qsizetype i = 1;
    auto need = [&](qsizetype n) { return i + n <= body.size(); };
    auto readName = [&](std::string* out) {
        if (!need(1)) return false;
        // Through quint8, because a plain char may be signed and a length of 200 would come out as
        // -56.
        const int l = quint8(body[i++]);
        if (!need(l)) return false;
        *out = body.mid(i, l).toStdString();
        i += l;
        return true;
    };
    auto readValue = [&](std::string* out) {
        if (!need(2)) return false;
        const int l = qFromBigEndian<quint16>(body.constData() + i);
        i += 2;
        if (!need(l)) return false;
        *out = body.mid(i, l).toStdString();
        i += l;
        return true;
    };
    if (p.type == CmdRequest || p.type == EventRegister || p.type == EventUnregister || p.type == Event) {
        std::string n;
        if (!readName(&n)) {
            *bad = true;
            return std::nullopt;
        }
        p.name = QString::fromStdString(n);
    }
    // The open sections, innermost last. The pointers stay valid because only the innermost
    // section gets new keys while it is open.
    std::vector<Json*> stack{&p.message};
    // Set while a list is open; until ListEnd, only list items are accepted.
    Json* list = nullptr;
    while (i < body.size()) {
        const quint8 el = quint8(body[i++]);
        std::string k, v;
        bool ok = true;
        switch (el) {
        case SectionStart:
            ok = readName(&k) && !list;
            if (ok) {
                (*stack.back())[k] = Json::object();
                stack.push_back(&(*stack.back())[k]);
            }
            break;
        case SectionEnd:
            ok = stack.size() > 1 && !list;
            if (ok) stack.pop_back();
            break;
        case KeyValue:
            ok = readName(&k) && readValue(&v) && !list;
            if (ok) (*stack.back())[k] = v;
            break;
        case ListStart:
            ok = readName(&k) && !list;
            if (ok) {
                (*stack.back())[k] = Json::array();
                list = &(*stack.back())[k];
            }
            break;
        case ListItem:
            ok = list && readValue(&v);
            if (ok) list->push_back(v);
            break;
        case ListEnd:
            ok = list != nullptr;
            list = nullptr;
            break;
        default:
            ok = false;
        }
        if (!ok) {
            *bad = true;
            return std::nullopt;
        }
    }
    return p;
}

}  // namespace tovar::tunneld::vici
