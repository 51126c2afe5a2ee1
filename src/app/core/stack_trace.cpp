/*
 * Captures the calling thread's stack and rewrites each frame without folder names.
 * currentStackTrace() collects the raw lines and passes them one by one through
 * describeTraceFrame(), which demangles the symbol and shortens the path.
 */
#include "core/stack_trace.h"

#include <QRegularExpression>
#include <QStringList>

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>

namespace tovar {

namespace {

// A name that does not demangle, such as a plain C function, comes back unchanged. The buffer is
// allocated by malloc, hence free(), which accepts null.
QString demangled(const QString& symbol) {
    int status = 0;
    char* out = abi::__cxa_demangle(symbol.toLatin1().constData(), nullptr, nullptr, &status);
    const QString result = status == 0 && out ? QString::fromUtf8(out) : symbol;
    std::free(out);
    return result;
}

QString baseName(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

}  // namespace

QString describeTraceFrame(const QString& raw) {
    // file(symbol+offset) [address]; symbol and offset may be missing.
    static const QRegularExpression frame(QStringLiteral(R"(^(.*?)\(([^()+]*)(\+0x[0-9a-fA-F]+)?\)\s*(\[0x[0-9a-fA-F]+\])?\s*$)"));
    const auto m = frame.match(raw.trimmed());
    if (!m.hasMatch()) {
        // Not the usual form: at least no folders.
        static const QRegularExpression folders(QStringLiteral(R"((?:/[^/\s()\[\]]+)+/)"));
        return QString(raw.trimmed()).remove(folders);
    }
    const QString file = baseName(m.captured(1));
    const QString symbol = m.captured(2);
    const QString offset = m.captured(3);
    // Without a symbol the address is kept as well, giving "libApp.so+0x1c [0x7f…]".
    if (symbol.isEmpty()) return (file + offset + QLatin1Char(' ') + m.captured(4)).trimmed();
    return demangled(symbol) + QStringLiteral(" · ") + file + offset;
}

QString currentStackTrace() {
    void* frames[48];
    const int n = ::backtrace(frames, 48);
    // One malloc block holds the array and its strings, so a single free() releases it. On null
    // each frame prints as "?".
    char** names = ::backtrace_symbols(frames, n);
    QStringList lines;
    for (int i = 0; i < n; ++i)
        lines << QStringLiteral("#%1 %2").arg(i).arg(names ? describeTraceFrame(QString::fromLocal8Bit(names[i]))
                                                             : QStringLiteral("?"));
    std::free(names);
    return lines.join(QLatin1Char('\n'));
}

}  // namespace tovar
