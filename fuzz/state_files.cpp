// libFuzzer target: the daemon's saved configuration and secret files, read back at start.
// The input is split at the first NUL: a saved configuration, then the secrets file.
#include "tunneld/tunnel_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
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
    // QFile creates no folders, so this path must exist before the first put().
    QDir().mkpath(dir->path() + QStringLiteral("/state/profiles"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tovar;
    const char* text = reinterpret_cast<const char*>(data);
    const char* nul = static_cast<const char*>(std::memchr(text, 0, size));
    // For the five bytes "ab", NUL, "cd", first is 2 and the secrets file gets 5 - 2 - 1 = 2
    // bytes. With no NUL, all bytes go to the configuration and the secrets file is empty.
    const size_t first = nul ? size_t(nul - text) : size;
    const QString state = dir->path() + QStringLiteral("/state");
    put(state + QStringLiteral("/profiles/0f5c2a7e-8d1b-4c3a-9e2f-1a2b3c4d5e6f.json"), text, first);
    put(state + QStringLiteral("/secrets.json"), nul ? nul + 1 : "", nul ? size - first - 1 : 0);
    // Built anew for each input, and only after both files are written, so that it starts from
    // this input's state.
    tunneld::TunnelService service(tunneld::ServiceSettings{state, QStringLiteral("/nonexistent"), QStringLiteral("/nonexistent"),
                                                            QStringLiteral("/nonexistent"), QStringLiteral("/nonexistent"), false});
    for (const char* kind : {"tunnel", "personal"})
        service.handle(0, QStringLiteral("configs.list"), ipc::Json{{"kind", kind}}, [](ipc::Json r, std::optional<tunneld::EngineError>) {
            (void)r.dump(-1, ' ', false, ipc::Json::error_handler_t::replace);
        });
    // The id matches the file name written above, so the request is aimed at the profile taken
    // from the input.
    service.handle(0, QStringLiteral("connection.start"), ipc::Json{{"id", "0f5c2a7e-8d1b-4c3a-9e2f-1a2b3c4d5e6f"}},
                   [](ipc::Json, std::optional<tunneld::EngineError>) {});
    service.handle(0, QStringLiteral("keychain.copy_ref"), ipc::Json{{"service", "s"}, {"account", "a"}},
                   [](ipc::Json, std::optional<tunneld::EngineError>) {});
    service.stopAll();
    QCoreApplication::processEvents();
    return 0;
}
