/*
 * Checks a preference store that keeps typed values in one file, preferences.json. Cases write
 * through one store and reopen the directory with another, or put raw bytes in place before
 * opening, then look at values, file contents and permission bits. They cover which values are
 * accepted, how a file that cannot be used is moved to another name, and what is left when a write
 * fails or the writing process is killed. Cases that touch the disk work in a temporary directory
 * of their own.
 */
#include "core/async.h"
#include "platform/json_file_preference_store.h"
#include "support/test_registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

using namespace tovar;

namespace {
// A file that cannot be opened gives the same result as an empty one, so a match with empty bytes
// alone does not prove that the file exists.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failed check returns from this helper only: the running test is marked as failed, but its
// caller carries on with the next line.
void writeRaw(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// The mask 07777 keeps the set-user, set-group and sticky bits, so an unexpected special bit fails
// a comparison too. A failed stat gives 0, which differs from both modes expected below.
mode_t modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Files in dir other than the store itself (set-aside copies).
QStringList asideFiles(const QString& dir) {
    // Directories and hidden names are listed as well, so a leftover temporary file or a directory
    // that was moved aside shows up.
    QStringList out = QDir(dir).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    out.removeAll(QStringLiteral("preferences.json"));
    return out;
}

// The umask belongs to the whole process. Restoring it in the destructor also covers the early
// return of a failed check, which would otherwise leave the changed mask to later cases.
class UmaskGuard {
public:
    explicit UmaskGuard(mode_t m) : old_(::umask(m)) {}
    ~UmaskGuard() { ::umask(old_); }

private:
    mode_t old_;
};
}  // namespace

class JsonFilePreferenceStoreTest : public test::TestCase {
    Q_OBJECT
private slots:
    void valuesSurviveReopenWithTheirKinds() {
        QTemporaryDir tmp;
        const QString dir = tmp.path() + QStringLiteral("/miranto");
        {
            // The block lets go of the first store before the second is opened, so the reads
            // further down check what reached the file.
            auto s = JsonFilePreferenceStore::openIn(dir);
            runSync(s->setString(QStringLiteral("t"), QStringLiteral("한글 text")));
            runSync(s->setBool(QStringLiteral("b"), true));
            // The magnitude is 2^53 + 1, so a detour through double would come back as
            // -9007199254740992.
            runSync(s->setInt(QStringLiteral("i"), -9007199254740993LL));  // not exact as a double
            runSync(s->setStringList(QStringLiteral("l"), {QStringLiteral("a"), QString(), QStringLiteral("ㄱ")}));
            runSync(s->set(QStringLiteral("r"), Json(2.5)));
            runSync(s->setString(QStringLiteral("gone"), QStringLiteral("x")));
            runSync(s->remove(QStringLiteral("gone")));
        }
        auto s = JsonFilePreferenceStore::openIn(dir);
        // Keys keep the order in which they were set, not alphabetical order, and the removed one
        // leaves no trace.
        QCOMPARE(s->keys(), (QStringList{"t", "b", "i", "l", "r"}));
        QCOMPARE(s->getString(QStringLiteral("t")), QStringLiteral("한글 text"));
        QCOMPARE(s->getBool(QStringLiteral("b")), true);
        QCOMPARE(s->getInt(QStringLiteral("i")), -9007199254740993LL);
        // The null string stored in the middle of the list keeps its place and compares equal to
        // an empty one.
        QCOMPARE(s->getStringList(QStringLiteral("l")), (QStringList{"a", "", "ㄱ"}));
        QCOMPARE(s->value(QStringLiteral("r")), Json(2.5));
        QVERIFY(!s->value(QStringLiteral("gone")));
        // Typed reads of another kind give none rather than a coerced value.
        QVERIFY(!s->getString(QStringLiteral("b")));
        QVERIFY(!s->getInt(QStringLiteral("r")));
        QVERIFY(!s->getBool(QStringLiteral("i")));
        QVERIFY(!s->getStringList(QStringLiteral("t")));
        QVERIFY(s->setAsidePath().isEmpty());
    }

    void defaultDirectoryFollowsXdg_data() {
        QTest::addColumn<QByteArray>("xdg");
        QTest::addColumn<QString>("expected");
        QTest::newRow("set") << QByteArray("/tmp/cfg") << QStringLiteral("/tmp/cfg/miranto");
        QTest::newRow("unset") << QByteArray() << QDir::homePath() + QStringLiteral("/.config/miranto");
        // A relative value would depend on the working directory, so the result is the same as for
        // the unset row.
        QTest::newRow("relative is ignored") << QByteArray("rel/cfg") << QDir::homePath() + QStringLiteral("/.config/miranto");
    }
    void defaultDirectoryFollowsXdg() {
        QFETCH(QByteArray, xdg);
        QFETCH(QString, expected);
        const QByteArray old = qgetenv("XDG_CONFIG_HOME");
        // Null, as opposed to empty, marks the row in which the variable must not exist at all.
        if (xdg.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", xdg);
        // The result is held and compared only after the variable has been overwritten again: a
        // failing QCOMPARE returns at once and would leave this row's value in place for later
        // cases.
        const QString got = JsonFilePreferenceStore::defaultDirectory();
        qputenv("XDG_CONFIG_HOME", old);
        QCOMPARE(got, expected);
    }

    // Passwords' fallback copies live in this file: nobody but the user may read it.
    void directoryAndFileAreUserOnlyUnderUmask022() {
        // Under 022 plain creation would give 0755 and 0644, so the stricter modes checked below
        // must come from the store itself.
        UmaskGuard umask(022);
        QTemporaryDir tmp;
        // Neither cfg nor miranto exists yet, so the store has to create both levels.
        const QString dir = tmp.path() + QStringLiteral("/cfg/miranto");
        auto s = JsonFilePreferenceStore::openIn(dir);
        runSync(s->setString(QStringLiteral("k"), QStringLiteral("v")));
        QCOMPARE(modeOf(dir), mode_t(0700));
        QCOMPARE(modeOf(s->filePath()), mode_t(0600));
    }

    void loosePermissionsOfAnEarlierInstallAreTightened() {
        UmaskGuard umask(022);
        QTemporaryDir tmp;
        const QString dir = tmp.path() + QStringLiteral("/miranto");
        QVERIFY(QDir().mkpath(dir));
        // chmod sets the mode exactly, whatever the umask, so the loose starting state is certain.
        QVERIFY(::chmod(QFile::encodeName(dir).constData(), 0755) == 0);
        const QString file = dir + QStringLiteral("/preferences.json");
        writeRaw(file, R"({"k":"old"})");
        QVERIFY(::chmod(QFile::encodeName(file).constData(), 0644) == 0);
        auto s = JsonFilePreferenceStore::openIn(dir);
        QCOMPARE(s->getString(QStringLiteral("k")), QStringLiteral("old"));
        // Opening alone is enough to tighten the directory, and the old value stays readable. The
        // mode of the file is checked only after a write has gone through.
        QCOMPARE(modeOf(dir), mode_t(0700));
        runSync(s->setString(QStringLiteral("k"), QStringLiteral("new")));
        QCOMPARE(modeOf(file), mode_t(0600));
    }

    void badFileIsSetAsideAndKept_data() {
        QTest::addColumn<QByteArray>("content");
        // This row and the next three are well-formed JSON, but their top level is not an object
        // and so holds no keys to load.
        QTest::newRow("array") << QByteArray(R"(["a","b"])");
        QTest::newRow("text") << QByteArray(R"("just text")");
        QTest::newRow("null") << QByteArray("null");
        QTest::newRow("number") << QByteArray("42");
        QTest::newRow("truncated") << QByteArray("{\"tovar.kesto.username\": \"kim\", \"tovar.kesto.");
        QTest::newRow("empty file") << QByteArray();
        // The bytes ff, fe and c3 do not form valid UTF-8. One such value costs the whole file,
        // unlike the odd but well-formed values further down, which are skipped singly.
        QTest::newRow("non-utf8 value") << QByteArray("{\"k\": \"\xff\xfe\xc3\"}");
        QTest::newRow("number beyond double") << QByteArray(R"({"k": 1e999})");
        // The length is passed because the first byte is zero; without it the constructor would
        // stop there and make an empty array.
        QTest::newRow("binary") << QByteArray("\x00\x01\x02{\x7f", 5);
    }
    void badFileIsSetAsideAndKept() {
        QFETCH(QByteArray, content);
        QTemporaryDir tmp;
        const QString dir = tmp.path();
        const QString file = dir + QStringLiteral("/preferences.json");
        writeRaw(file, content);

        auto s = JsonFilePreferenceStore::openIn(dir);
        QVERIFY(s->keys().isEmpty());
        QVERIFY(!s->setAsidePath().isEmpty());
        QCOMPARE(readAll(s->setAsidePath()), content);
        // The bad file has been moved, not copied, so its old name is free for the next write.
        QVERIFY(!QFile::exists(file));

        // The next write makes a fresh file and leaves the bad one alone.
        runSync(s->setString(QStringLiteral("k"), QStringLiteral("v")));
        QCOMPARE(readAll(s->setAsidePath()), content);
        QCOMPARE(parseJson(readAll(file)), (Json{{"k", "v"}}));
        // The moved file is the only other entry, so the write has left no temporary file behind.
        QCOMPARE(asideFiles(dir), QStringList{QFileInfo(s->setAsidePath()).fileName()});
    }

    void secondBadFileInTheSameSecondGetsItsOwnName() {
        QTemporaryDir tmp;
        const QString file = tmp.path() + QStringLiteral("/preferences.json");
        writeRaw(file, "first{");
        // The two openings normally fall within the same second, so a name built from the time in
        // seconds alone would repeat and put the first copy at risk.
        auto a = JsonFilePreferenceStore::openIn(tmp.path());
        writeRaw(file, "second{");
        auto b = JsonFilePreferenceStore::openIn(tmp.path());
        QVERIFY(!a->setAsidePath().isEmpty());
        QVERIFY(!b->setAsidePath().isEmpty());
        QVERIFY(a->setAsidePath() != b->setAsidePath());
        QCOMPARE(readAll(a->setAsidePath()), QByteArray("first{"));
        QCOMPARE(readAll(b->setAsidePath()), QByteArray("second{"));
    }

    void unreadableStoreIsSetAside() {
        // A directory where the file should be cannot be read even by root.
        QTemporaryDir tmp;
        const QString file = tmp.path() + QStringLiteral("/preferences.json");
        // The inner directory makes the obstacle non-empty, so a plain rmdir could not clear it.
        // It has to be moved as a whole, and the check for inside after opening confirms that its
        // contents went along.
        QVERIFY(QDir().mkpath(file + QStringLiteral("/inside")));
        auto s = JsonFilePreferenceStore::openIn(tmp.path());
        QVERIFY(s->keys().isEmpty());
        QVERIFY(!s->setAsidePath().isEmpty());
        QVERIFY(QFileInfo(s->setAsidePath() + QStringLiteral("/inside")).isDir());
        runSync(s->setBool(QStringLiteral("b"), false));
        QCOMPARE(parseJson(readAll(file)), (Json{{"b", false}}));
    }

    // Values another writer put there that this store cannot hold are skipped
    // one by one; the rest of the file stays usable.
    void oddValuesInAnObjectFile_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<std::optional<qint64>>("asInt");
        QTest::addColumn<std::optional<QStringList>>("asList");
        using L = std::optional<QStringList>;
        using I = std::optional<qint64>;
        // A list must hold nothing but text: the 1 rules out the whole list, not just that
        // element.
        QTest::newRow("list with numbers") << QByteArray("[\"a\", 1]") << false << I() << L();
        QTest::newRow("object") << QByteArray(R"({"x": 1})") << false << I() << L();
        QTest::newRow("null") << QByteArray("null") << false << I() << L();
        // This is 2^63 - 1, the largest qint64. It must come back exactly, whereas a double would
        // round it up to 2^63.
        QTest::newRow("int64 max") << QByteArray("9223372036854775807") << true << I(9223372036854775807LL) << L();
        // At 2^64 - 1 the number is too large for qint64: getInt gives none, but the value itself
        // is kept.
        QTest::newRow("uint64 max") << QByteArray("18446744073709551615") << true << I() << L();
        QTest::newRow("beyond uint64") << QByteArray("123456789012345678901234567890") << true << I() << L();
        QTest::newRow("int64 min") << QByteArray("-9223372036854775808") << true
                                   << I(std::numeric_limits<qint64>::min()) << L();
        // The doubled backslashes put the escapes into the file as text. The second element is a
        // surrogate pair that has to join into a single emoji.
        QTest::newRow("escaped surrogates") << QByteArray("[\"\\ud55c\", \"\\ud83d\\ude00\"]") << true << I()
                                            << L(QStringList{QStringLiteral("한"), QStringLiteral("😀")});
    }
    void oddValuesInAnObjectFile() {
        QFETCH(QByteArray, value);
        QFETCH(bool, kept);
        QFETCH(std::optional<qint64>, asInt);
        QFETCH(std::optional<QStringList>, asList);
        QTemporaryDir tmp;
        // The good key stands after the odd one, so reading it shows that loading goes on past a
        // skipped value.
        writeRaw(tmp.path() + QStringLiteral("/preferences.json"), "{\"odd\": " + value + ", \"ok\": \"yes\"}");
        auto s = JsonFilePreferenceStore::openIn(tmp.path());
        QVERIFY(s->setAsidePath().isEmpty());
        QCOMPARE(s->getString(QStringLiteral("ok")), QStringLiteral("yes"));
        QCOMPARE(s->value(QStringLiteral("odd")).has_value(), kept);
        QCOMPARE(s->getInt(QStringLiteral("odd")), asInt);
        QCOMPARE(s->getStringList(QStringLiteral("odd")), asList);
    }

    void unstorableValueIsRefusedAndNothingChanges_data() {
        QTest::addColumn<QByteArray>("value");
        // An object, a null and a mixed list are also what loading skips. Refusing them in set
        // keeps a value from being accepted now and gone at the next opening.
        QTest::newRow("object") << QByteArray(R"({"a": "b"})");
        QTest::newRow("null") << QByteArray("null");
        QTest::newRow("list with a number") << QByteArray(R"(["a", 2])");
    }
    void unstorableValueIsRefusedAndNothingChanges() {
        QFETCH(QByteArray, value);
        QTemporaryDir tmp;
        auto s = JsonFilePreferenceStore::openIn(tmp.path());
        // The key already has a value, so a set that altered memory or file before refusing would
        // show up in one of the two comparisons after the exception.
        runSync(s->setString(QStringLiteral("k"), QStringLiteral("v")));
        const QByteArray before = readAll(s->filePath());
        QVERIFY_THROWS_EXCEPTION(PreferenceStoreException, runSync(s->set(QStringLiteral("k"), parseJson(value))));
        QCOMPARE(s->getString(QStringLiteral("k")), QStringLiteral("v"));
        QCOMPARE(readAll(s->filePath()), before);
    }

    void invalidUtf8InATextIsWrittenReadably() {
        QTemporaryDir tmp;
        auto s = JsonFilePreferenceStore::openIn(tmp.path());
        // The byte ff never occurs in UTF-8. It is replaced by U+FFFD on the way to the file;
        // written raw, it would get the file set aside at the next opening, as in the non-utf8 row
        // above.
        runSync(s->set(QStringLiteral("k"), Json(std::string("ok\xff"))));
        auto again = JsonFilePreferenceStore::openIn(tmp.path());
        QVERIFY(again->setAsidePath().isEmpty());
        QCOMPARE(again->getString(QStringLiteral("k")), QStringLiteral("ok\uFFFD"));
    }

    void writeFailureReachesTheCaller() {
        QTemporaryDir tmp;
        // The store is opened while its directory can still be used, so the exception expected
        // below comes from the write and not from opening.
        auto s = JsonFilePreferenceStore::openIn(tmp.path() + QStringLiteral("/miranto"));
        // Replace the directory by a file: no temporary file can be made there.
        QVERIFY(QDir(tmp.path() + QStringLiteral("/miranto")).removeRecursively());
        writeRaw(tmp.path() + QStringLiteral("/miranto"), "not a directory");
        QVERIFY_THROWS_EXCEPTION(PreferenceStoreException,
                                 runSync(s->setString(QStringLiteral("k"), QStringLiteral("v"))));
    }

    void openerGivesOneStorePerRun() {
        QTemporaryDir tmp;
        JsonFilePreferenceStoreOpener opener(tmp.path());
        auto a = runSync(opener.open());
        auto b = runSync(opener.open());
        // The pointers are compared, not the contents: sharing one object is what lets b see a
        // value set through a without reopening the file.
        QCOMPARE(a.get(), b.get());
        runSync(a->setString(QStringLiteral("k"), QStringLiteral("v")));
        QCOMPARE(b->getString(QStringLiteral("k")), QStringLiteral("v"));
    }

    // A writer killed at random points must leave the previous or the next
    // complete file, never a torn one.
    void killedWriterNeverLeavesATornFile() {
        // The writer is a program of its own, since a killed test process could not inspect the
        // file afterwards. If it is missing, the case fails instead of being skipped.
        const QString writer = QCoreApplication::applicationDirPath() + QStringLiteral("/preference_store_writer");
        if (!QFileInfo(writer).isExecutable()) QFAIL("preference_store_writer was not built next to the test");
        QTemporaryDir tmp;
        // The rounds share one directory, so from the second on the writer starts with the file
        // that the previous kill left behind.
        for (int round = 0; round < 12; ++round) {
            QProcess p;
            p.setProgram(writer);
            p.setArguments({tmp.path(), QString::number(round)});
            p.start();
            QVERIFY(p.waitForStarted(10000));
            // The writer prints one line per committed write; kill it mid-way
            // through a later one.
            const int commits = 1 + round % 4;
            // The target cycles through 1, 2, 3 and 4; round 5, for example, waits for 1 + 5 % 4 =
            // 2 lines. It is at least 1, so one complete file exists before the kill.
            int seen = 0;
            // Output can arrive as several lines or as part of one, so the inner loop takes whole
            // lines only and may carry seen past the target. A wait that times out or finds the
            // writer gone ends the loop, and the check after it then reports the error output.
            while (seen < commits && p.waitForReadyRead(20000))
                while (p.canReadLine()) {
                    p.readLine();
                    ++seen;
                }
            QVERIFY2(seen >= commits, qPrintable(QString::fromUtf8(p.readAllStandardError())));
            // On Unix this is SIGKILL, which the writer cannot catch to tidy up. The file is read
            // only after the process has ended, so no write can still be under way.
            p.kill();
            QVERIFY(p.waitForFinished(10000));

            const QByteArray bytes = readAll(tmp.path() + QStringLiteral("/preferences.json"));
            const Json doc = parseJson(bytes);
            QVERIFY2(doc.is_object(), qPrintable(QStringLiteral("round %1: %2 bytes not a JSON object").arg(round).arg(bytes.size())));
            QVERIFY(doc.contains("round") && doc.contains("payload"));
            // The payload is 1 << 20 = 1048576 bytes. Its exact length catches a shortened text
            // even where the JSON around it still parses.
            QCOMPARE(doc["payload"].get<std::string>().size(), size_t(1 << 20));
        }
    }
};

TOVAR_TEST(JsonFilePreferenceStoreTest)
#include "json_file_preference_store_test.moc"
