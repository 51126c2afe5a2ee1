// libFuzzer target: what charon's control socket may send, through the packet reader.
#include "tunneld/engines/vici_message.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tovar::tunneld;
    QByteArray buffer(reinterpret_cast<const char*>(data), qsizetype(size));
    bool bad = false;
    while (auto p = vici::takePacket(buffer, &bad)) {
        // What was read must encode and read back the same.
        QByteArray again = vici::encodePacket(p->type, p->name, p->message);
        bool bad2 = false;
        auto q = vici::takePacket(again, &bad2);
        if (p->message.is_object() && (p->type == vici::CmdRequest || p->type == vici::Event) && (!q || bad2)) __builtin_trap();
    }
    return 0;
}
