#pragma once

#include <QString>

namespace tovar {

// A random version-4 UUID in lower-case 8-4-4-4-12 form, from the system's
// cryptographic source.
QString newUuidV4();

}  // namespace tovar
