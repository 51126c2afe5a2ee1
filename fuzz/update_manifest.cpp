// libFuzzer target: an update manifest as the update service may send it.
#include "core/json.h"
#include "services/update_checker.h"

#include <QUrl>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tovar;
    const Json manifest = parseJson(std::string(reinterpret_cast<const char*>(data), size));
    if (manifest.is_discarded()) return 0;
    for (const char* base : {"https://updates.example.kr/manifest.json", "http://updates.example.kr/manifest.json"}) {
        const UpdateInfo info = UpdateInfo::fromJson(manifest, QUrl(QString::fromLatin1(base)), QStringLiteral("primary"));
        (void)info.isNewerThan(QStringLiteral("1.2.3"));
        (void)info.isForcedFor(QStringLiteral("1.2.3"));
        const auto url = info.downloadUrl();
        // Only https, or plain http from a manifest that came over plain http.
        if (url && !url->startsWith(QLatin1String("https://")) && !(info.insecure && url->startsWith(QLatin1String("http://"))))
            __builtin_trap();
    }
    return 0;
}
