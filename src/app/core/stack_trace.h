#pragma once

#include <QString>

namespace tovar {

// One frame as the C library prints it ("/dir/libApp.so(_ZN5tovar4openEv+0x1c) [0x7f…]"),
// told as a user can send it: the demangled function and the file's bare name,
// no folders ("tovar::open() · libApp.so+0x1c").
QString describeTraceFrame(const QString& raw);

// The calling thread's stack, one "#N frame" line per frame, innermost first.
QString currentStackTrace();

}  // namespace tovar
