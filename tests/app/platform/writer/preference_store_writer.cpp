// Rewrites the store as fast as it can, printing a line after each commit, so a
// test can kill it in the middle of a write.
#include "platform/json_file_preference_store.h"

#include <QCoreApplication>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) return 2;
    auto store = tovar::JsonFilePreferenceStore::openIn(QString::fromLocal8Bit(argv[1]));
    const std::string round = argv[2];
    for (long i = 0;; ++i) {
        // 1 MiB: the write takes long enough to be interrupted part-way.
        std::string payload(1 << 20, char('a' + i % 26));
        // The store's set completes synchronously; the task is only dropped.
        auto t1 = store->set(QStringLiteral("payload"), tovar::Json(std::move(payload)));
        auto t2 = store->setString(QStringLiteral("round"), QString::fromStdString(round + "." + std::to_string(i)));
        std::printf("%ld\n", i);
        std::fflush(stdout);
    }
}
