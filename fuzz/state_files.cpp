// libFuzzer target: the daemon's saved configuration and secret files, read back at start.
// The input is split at NULs: a saved configuration, the secrets file, the resolver notes
// (dns-restore.json), the kept block (traffic-block.json) and where moved apps came from
// (app-moves.json).
#include "tunneld/tunnel_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
QCoreApplication* app;
// Never deleted, so the folder and its files stay from one input to the next; each run overwrites
// the same two paths.
QTemporaryDir* dir;
// WriteOnly alone truncates, so a short input leaves no tail of a longer one before it. A file
// that can't be opened is skipped silently.
void put(const QString& path, const char* data, size_t size) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(data, qsizetype(size));
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    app = new QCoreApplication(*argc, *argv);
    dir = new QTemporaryDir();
    // The run ends in exit(); the folder goes with it (not after a crash, where it is evidence).
    std::atexit([] { dir->remove(); });
    QDir().mkpath(dir->path() + QStringLiteral("/state/profiles"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tovar;
    const char* text = reinterpret_cast<const char*>(data);
    const char* end = text + size;
    auto piece = [&](const char*& at) {
        const char* nul = static_cast<const char*>(std::memchr(at, 0, size_t(end - at)));
        const char* stop = nul ? nul : end;
        std::pair<const char*, size_t> out{at, size_t(stop - at)};
        at = nul ? nul + 1 : end;
        return out;
    };
    const char* at = text;
    const QString state = dir->path() + QStringLiteral("/state");
    const QString resolver = dir->path() + QStringLiteral("/resolv.conf");
    for (const QString& name : {QStringLiteral("/profiles/0f5c2a7e-8d1b-4c3a-9e2f-1a2b3c4d5e6f.json"), QStringLiteral("/secrets.json"),
                                QStringLiteral("/dns-restore.json"), QStringLiteral("/traffic-block.json"),
                                QStringLiteral("/app-moves.json")}) {
        const auto [p, n] = piece(at);
        put(state + name, p, n);
    }
    put(resolver, "nameserver 192.0.2.53\n", 22);
    tunneld::TunnelService service(tunneld::ServiceSettings{state, QStringLiteral("/nonexistent"), QStringLiteral("/nonexistent"),
                                                            QStringLiteral("/nonexistent"), resolver, false});
    for (const char* kind : {"tunnel", "personal"})
        service.handle(0, QStringLiteral("configs.list"), ipc::Json{{"kind", kind}}, [](ipc::Json r, std::optional<tunneld::EngineError>) {
            (void)r.dump(-1, ' ', false, ipc::Json::error_handler_t::replace);
        });
    service.handle(0, QStringLiteral("connection.start"), ipc::Json{{"id", "0f5c2a7e-8d1b-4c3a-9e2f-1a2b3c4d5e6f"}},
                   [](ipc::Json, std::optional<tunneld::EngineError>) {});
    service.handle(0, QStringLiteral("keychain.copy_ref"), ipc::Json{{"service", "s"}, {"account", "a"}},
                   [](ipc::Json, std::optional<tunneld::EngineError>) {});
    service.handle(0, QStringLiteral("traffic.block"), ipc::Json{{"enabled", false}}, [](ipc::Json, std::optional<tunneld::EngineError>) {});
    service.stopAll();
    QCoreApplication::processEvents();
    return 0;
}
