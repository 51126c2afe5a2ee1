// libFuzzer target: lines from OpenVPN's management interface, and the quoting of what we send back.
#include "tunneld/engines/openvpn_profile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tovar::tunneld;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (auto st = parseStateLine(line.trimmed())) (void)st->name.size();
        const QString q = managementQuote(line);
        if (!q.startsWith(QLatin1Char('"')) || !q.endsWith(QLatin1Char('"')) || q.size() < 2) __builtin_trap();
        // No unescaped quote may end the value early.
        for (qsizetype i = 1; i + 1 < q.size(); ++i) {
            if (q[i] == QLatin1Char('\\')) ++i;
            else if (q[i] == QLatin1Char('"')) __builtin_trap();
        }
    }
    return 0;
}
