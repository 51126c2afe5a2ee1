// libFuzzer target: a tunnel document through the check the daemon applies before root runs it.
#include "tunneld/engines/singbox_document.h"
#include "tunneld/engines/singbox_engine.h"
#include "common/json_depth.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tovar::tunneld;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    if (!singBoxDocumentProblem(text)) {
        Json doc = tovar::ipc::parseBoundedJson<Json>(text.toStdString());
        if (!doc.is_object()) __builtin_trap();  // accepted means readable
        if (SingBoxEngine::ensureTunName(doc).isEmpty()) __builtin_trap();  // and with its tun inbound
    }
    return 0;
}
