// libFuzzer target: a peer's byte stream through the frame reader, in the pieces it arrives in.
#include "common/ipc_frame.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte splits the stream, as reads from a socket would.
    const size_t step = 1 + data[0] % 64;
    tovar::ipc::FrameReader reader(64 * 1024);
    for (size_t at = 1; at < size; at += step) {
        reader.feed(QByteArray(reinterpret_cast<const char*>(data + at), qsizetype(std::min(step, size - at))));
        while (auto m = reader.next()) {
            if (!m->is_object()) __builtin_trap();
            (void)tovar::ipc::encodeFrame(*m);
        }
    }
    return 0;
}
