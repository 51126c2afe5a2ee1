// libFuzzer target: requests through TunnelService::handle, with engines whose programs are missing.
// Each input is a list of requests; state lives in a scratch folder for the run.
#include "tunneld/tunnel_service.h"
#include "common/json_depth.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
QCoreApplication* app;
QTemporaryDir* dir;
// One service handles all inputs of the run, so what one input leaves in it or in the folder can
// affect the next.
tovar::tunneld::TunnelService* service;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    app = new QCoreApplication(*argc, *argv);
    dir = new QTemporaryDir();
    // The run ends in exit(); the folder goes with it (not after a crash, where it is evidence).
    std::atexit([] { dir->remove(); });
    service = new tovar::tunneld::TunnelService(
        tovar::tunneld::ServiceSettings{dir->path() + QStringLiteral("/state"), QStringLiteral("/nonexistent/sing-box"),
                                        QStringLiteral("/nonexistent/openvpn"), QStringLiteral("/nonexistent/charon")});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tovar;
    if (size < 1) return 0;
    // A first byte of 6 gives uid 2. The remaining bytes are the JSON list, which may be empty.
    const uint uid = data[0] % 4;  // root and three users
    const auto list = ipc::parseBoundedJson<ipc::Json>(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    if (!list.is_array()) return 0;
    for (const auto& r : list) {
        // r is const, and operator[] on a const JSON object must not be given a missing key, so
        // contains() has to come first.
        if (!r.is_object() || !r.contains("method") || !r["method"].is_string()) continue;
        int replies = 0;
        service->handle(uid, QString::fromStdString(r["method"].get<std::string>()), r.value("params", ipc::Json::object()),
                        [&](ipc::Json result, std::optional<tunneld::EngineError>) {
                            // The default dump() throws on invalid UTF-8; the replace handler lets
                            // such strings through with a substitute character.
                            ++replies;
                            (void)result.dump(-1, ' ', false, ipc::Json::error_handler_t::replace);
                        });
        QCoreApplication::processEvents();
        // Silence is accepted here, but a second reply to the same request is a failure. Events
        // are run first so that queued replies are counted too.
        if (replies > 1) __builtin_trap();
    }
    service->stopAll();
    QCoreApplication::processEvents();
    return 0;
}
