// libFuzzer target: the preference file as it may be found on disk, opened and read back.
#include "platform/json_file_preference_store.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
QTemporaryDir* dir;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    dir = new QTemporaryDir();
    // The run ends in exit(); the folder goes with it (not after a crash, where it is evidence).
    std::atexit([] { dir->remove(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tovar;
    {
        auto probe = JsonFilePreferenceStore::openIn(dir->path());
        QFile f(probe->filePath());
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        f.write(reinterpret_cast<const char*>(data), qsizetype(size));
    }
    auto store = JsonFilePreferenceStore::openIn(dir->path());
    for (const QString& key : store->keys()) {
        const auto v = store->value(key);
        if (!v) __builtin_trap();  // every listed key has a value
        (void)dumpJson(*v);
    }
    return 0;
}
