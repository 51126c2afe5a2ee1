/*
 * Checks that CredentialVault keeps a login pair in the secure store while that works, and in the
 * preferences with a scrambled password when it does not. The in-memory cases call save, read and
 * clear, switch the fake stores between working and failing, and look straight into the stored
 * items to see where the pair went. The scramble is tested on its own, against a second
 * implementation written here. The last two cases use the real keychain and preference file and
 * need opposite surroundings: one a Secret Service, the other none.
 */
#include "build_settings.h"
#include "core/async.h"
#include "core/clock.h"
#include "data/local/credential_vault.h"
#include "platform/json_file_preference_store.h"
#include "platform/keychain_secure_store.h"
#include "support/fake_plugins.h"
#include "support/secret_service_env.h"
#include "support/test_registry.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace tovar;

namespace {
// Both places use the same two key names, so a test can look for an item in the keychain and in
// the preferences alike. The third part of the name matches the "kesto" handed to the vault.
const QString kUser = QStringLiteral("tovar.kesto.auto_login.user");
const QString kPass = QStringLiteral("tovar.kesto.auto_login.pass");
using Creds = std::optional<SavedCredentials>;

// A keychain that takes some items and refuses others, like one that locks
// between two writes.
class PickySecureStore final : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override {
        // Thrown inside a coroutine, so the exception is kept in the task and reaches the caller
        // when it awaits the result, not at the call itself.
        if (refuse.contains(key)) throw SecureStoreException("locked");
        co_return items.contains(key) ? std::optional<QString>(items.value(key)) : std::nullopt;
    }
    QCoro::Task<> write(QString key, QString value) override {
        if (refuse.contains(key)) throw SecureStoreException("locked");
        items.insert(key, value);
        co_return;
    }
    // Does not look at the refuse list: a removal goes through even for a key whose reads and
    // writes are refused.
    QCoro::Task<> remove(QString key) override {
        items.remove(key);
        co_return;
    }
    QMap<QString, QString> items;
    // Keys whose read and write throw. Refusing one key of the pair and not the other is what
    // makes a half-finished save possible.
    QStringList refuse;
};

// A fresh vault over in-memory stores for one test. The vault is declared last because its
// initializer uses the two members above it.
struct Fixture {
    std::shared_ptr<test::FakeSecureStore> secure = std::make_shared<test::FakeSecureStore>();
    std::shared_ptr<test::MemoryPreferenceOpener> opener = std::make_shared<test::MemoryPreferenceOpener>();
    CredentialVault vault{secure, opener, QStringLiteral("kesto")};
    // Reaches past the opener to the store itself, so looking at the contents does not count as an
    // open.
    test::MemoryPreferenceStore& prefs() { return *opener->store; }
};

// The scramble of raw bytes, to build stored values no text could produce.
QString scrambledBytes(QByteArray bytes) {
    // XORs byte i with key byte i modulo the key length, so with a 21-byte key byte 21 meets key
    // byte 0 again. The argument is a copy and may be changed in place. The base64 keeps its
    // padding: two bytes become four characters, the last one "=".
    const QByteArray key(settings::kScrambleKey);
    for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = char(bytes[i] ^ key[i % key.size()]);
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding));
}

// Permission bits of a path with the file type masked off. A failed stat gives 0, which matches
// neither mode expected below, so a missing file fails the comparison.
mode_t modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return st.st_mode & 07777;
}
}  // namespace

class CredentialVaultTest : public test::TestCase {
    Q_OBJECT
private slots:
    // Qt Test runs this table first and then calls scrambleRoundTrips once for each row.
    void scrambleRoundTrips_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("ascii") << QStringLiteral("hunter2");
        QTest::newRow("korean") << QStringLiteral("비밀번호는 한글");
        QTest::newRow("emoji") << QStringLiteral("p😀w");
        // 41 characters, so the key is used once in full and starts again at character 21.
        QTest::newRow("longer than the key") << QStringLiteral("0123456789abcdefghijklmnopqrstuvwxyz!@#$%");
        QTest::newRow("exactly the key length") << QStringLiteral("123456789012345678901");
        QTest::newRow("url-unsafe base64") << QStringLiteral("~~~?\?\?>>>");
    }
    void scrambleRoundTrips() {
        QFETCH(QString, text);
        const QString s = CredentialVault::obfuscate(text);
        QVERIFY(s != text);
        // Only the URL alphabet may appear, with at most two "=" and those at the end. The next
        // check adds that the length is a multiple of four.
        QVERIFY2(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]*={0,2}$")).match(s).hasMatch(), qPrintable(s));
        QCOMPARE(s.size() % 4, 0);  // padded
        QVERIFY(!s.contains(text));
        QCOMPARE(CredentialVault::deobfuscate(s), text);
    }

    void scrambleOfEmptyIsEmpty() {
        QCOMPARE(CredentialVault::obfuscate(QString()), QString());
        QCOMPARE(CredentialVault::deobfuscate(QString()), QString());
    }

    // Stored passwords must stay readable across versions: the form is fixed.
    void scrambleFormIsStable() {
        // The expected form is built from raw bytes here, not by the vault, so a change of
        // encoding, key order or base64 variant shows up. The second text proves that the XOR
        // works on UTF-8: one Korean letter is the three bytes ed 95 9c.
        QCOMPARE(CredentialVault::obfuscate(QStringLiteral("pw")), scrambledBytes("pw"));
        QCOMPARE(CredentialVault::obfuscate(QStringLiteral("한")), scrambledBytes("\xed\x95\x9c"));
        // The "exactly the key length" row above has 21 characters and covers that edge only while
        // this holds.
        QCOMPARE(QByteArray(settings::kScrambleKey).size(), 21);
    }

    void unscrambleRejectsBadInput_data() {
        QTest::addColumn<QString>("stored");
        QTest::newRow("not base64") << QStringLiteral("@@@@");
        // "+" and "/" belong to standard base64 but not to the URL alphabet, where "-" and "_"
        // take their place.
        QTest::newRow("standard alphabet") << QStringLiteral("ab+/");
        QTest::newRow("non-ascii") << QStringLiteral("비밀");
        // This row and the two after it are well-formed base64url, so the failure comes later,
        // when the unscrambled bytes turn out not to be UTF-8. The last of them is the Korean
        // letter from above without its third byte.
        QTest::newRow("invalid utf-8 after xor") << scrambledBytes("\xff\xfe");
        QTest::newRow("lone continuation byte") << scrambledBytes("a\x80");
        QTest::newRow("truncated sequence") << scrambledBytes("\xed\x95");
    }
    void unscrambleRejectsBadInput() {
        QFETCH(QString, stored);
        // Bad input gives an empty text instead of an exception. QString compares null and empty
        // as equal, so either would pass.
        QCOMPARE(CredentialVault::deobfuscate(stored), QString());
    }

    void workingSecureStoreKeepsPreferencesClean() {
        Fixture f;
        runSync(f.vault.save(QStringLiteral("kim"), QStringLiteral("pw1")));
        QVERIFY(f.prefs().writes.isEmpty());
        // Beyond writing nothing, a save that succeeds in the keychain must not even open the
        // preferences. This is checked before the read, so it speaks for the save alone.
        QCOMPARE(f.opener->opens, 0);
        QCOMPARE(f.secure->items.value(kUser), QStringLiteral("kim"));
        QCOMPARE(f.secure->items.value(kPass), QStringLiteral("pw1"));
        QCOMPARE(runSync(f.vault.read()), Creds(SavedCredentials{"kim", "pw1"}));
        QVERIFY(f.vault.secureAvailable());
    }

    void failingSecureStoreFallsBackScrambled() {
        Fixture f;
        f.secure->failing = true;
        runSync(f.vault.save(QStringLiteral("kim"), QStringLiteral("비밀pw")));
        QVERIFY(!f.vault.secureAvailable());
        // The extra parentheses keep the macro from splitting the list at its comma. User comes
        // before password, and the recorded order is part of the check.
        QCOMPARE(f.prefs().writes, (QStringList{kUser, kPass}));
        // Only the password is scrambled in the fallback; the user name is stored as it is.
        QCOMPARE(f.prefs().getString(kUser), QStringLiteral("kim"));
        const QString stored = f.prefs().getString(kPass).value_or(QString());
        QVERIFY(!stored.isEmpty());
        QVERIFY(!stored.contains(QStringLiteral("비밀pw")));
        QCOMPARE(runSync(f.vault.read()), Creds(SavedCredentials{"kim", "비밀pw"}));
        QVERIFY(!f.vault.secureAvailable());
    }

    void secureAvailableFollowsTheLastAnswer() {
        Fixture f;
        // The flag starts out true, before the store has been asked anything.
        QVERIFY(f.vault.secureAvailable());
        f.secure->failing = true;
        runSync(f.vault.read());
        QVERIFY(!f.vault.secureAvailable());
        f.secure->failing = false;
        runSync(f.vault.read());  // answered, but with nothing: the flag stays
        QVERIFY(!f.vault.secureAvailable());
        runSync(f.vault.save(QStringLiteral("kim"), QStringLiteral("pw")));
        QVERIFY(f.vault.secureAvailable());
        f.secure->failing = true;
        runSync(f.vault.save(QStringLiteral("kim"), QStringLiteral("pw")));
        QVERIFY(!f.vault.secureAvailable());
        // The pair from the earlier successful save is still in the secure store, so this read
        // gets a real answer and raises the flag, unlike the empty answer above.
        f.secure->failing = false;
        runSync(f.vault.read());
        QVERIFY(f.vault.secureAvailable());
    }

    void readPicksAWholePair_data() {
        QTest::addColumn<QStringList>("secure");  // user, pass; a null text = absent
        QTest::addColumn<QStringList>("prefs");   // user, scrambled pass
        QTest::addColumn<Creds>("expected");
        // A null QString, which stands for an absent item. An empty "" is not null and is stored
        // as an item with no text.
        const QString none;
        const QString pw = CredentialVault::obfuscate(QStringLiteral("old"));
        QTest::newRow("nothing anywhere") << QStringList{none, none} << QStringList{none, none} << Creds();
        // The name in the keychain has no password beside it, so both halves come from the
        // preferences. Mixing the places would give "kim" with "old", a login that was never
        // saved.
        QTest::newRow("secure user only, prefs pair") << QStringList{"kim", none} << QStringList{"lee", pw}
                                                      << Creds(SavedCredentials{"lee", "old"});
        QTest::newRow("secure empty password") << QStringList{"kim", ""} << QStringList{"lee", pw}
                                               << Creds(SavedCredentials{"lee", "old"});
        QTest::newRow("secure pair wins") << QStringList{"kim", "new"} << QStringList{"lee", pw}
                                          << Creds(SavedCredentials{"kim", "new"});
        QTest::newRow("prefs without password") << QStringList{none, none} << QStringList{"lee", none} << Creds();
        QTest::newRow("prefs empty user") << QStringList{none, none} << QStringList{"", pw} << Creds();
        // An unreadable password still counts as present: it unscrambles to an empty text and the
        // user name is kept. With the password absent, as two rows above, the whole pair is
        // dropped.
        QTest::newRow("prefs password not base64url") << QStringList{none, none} << QStringList{"lee", "%%%"}
                                                      << Creds(SavedCredentials{"lee", ""});
    }
    void readPicksAWholePair() {
        QFETCH(QStringList, secure);
        QFETCH(QStringList, prefs);
        QFETCH(Creds, expected);
        Fixture f;
        // Tests isNull rather than isEmpty, or the row with the empty password would turn into one
        // with no password at all.
        if (!secure[0].isNull()) f.secure->items.insert(kUser, secure[0]);
        if (!secure[1].isNull()) f.secure->items.insert(kPass, secure[1]);
        if (!prefs[0].isNull()) f.prefs().data[kUser] = prefs[0].toStdString();
        if (!prefs[1].isNull()) f.prefs().data[kPass] = prefs[1].toStdString();
        QCOMPARE(runSync(f.vault.read()), expected);
    }

    void wrongKindsInPreferencesReadAsNothing() {
        Fixture f;
        // Forces the read on to the preferences, where a number and a list stand in place of the
        // two strings.
        f.secure->failing = true;
        f.prefs().data[kUser] = 12;
        f.prefs().data[kPass] = Json{"x"};
        QCOMPARE(runSync(f.vault.read()), Creds());
    }

    // The keychain took the new name but refused the password: the next read
    // must not pair the new name with the old password.
    void halfWrittenSecurePairIsNotReadBack() {
        auto secure = std::make_shared<PickySecureStore>();
        auto opener = std::make_shared<test::MemoryPreferenceOpener>();
        CredentialVault vault(secure, opener, QStringLiteral("kesto"));
        runSync(vault.save(QStringLiteral("old-user"), QStringLiteral("old-pass")));
        // From here the keychain takes the new name but not the new password, while the old
        // password from the first save is already there.
        secure->refuse = {kPass};
        runSync(vault.save(QStringLiteral("new-user"), QStringLiteral("new-pass")));
        QVERIFY(!vault.secureAvailable());
        // The keychain answers again, so leftovers of the broken save would be visible to the
        // read. The new password can only come from the preferences, since the keychain never took
        // it.
        secure->refuse.clear();
        QCOMPARE(runSync(vault.read()), Creds(SavedCredentials{"new-user", "new-pass"}));
    }

    void clearEmptiesBothPlacesEvenWhenSecureFails() {
        Fixture f;
        f.secure->items.insert(kUser, QStringLiteral("kim"));
        f.secure->items.insert(kPass, QStringLiteral("pw"));
        f.prefs().data[kUser] = "kim";
        f.prefs().data[kPass] = CredentialVault::obfuscate(QStringLiteral("pw")).toStdString();
        // The first clear has to get through the keychain's failure without throwing and still
        // empty the preferences. The second, once the keychain answers, removes what was left
        // there.
        f.secure->failing = true;
        runSync(f.vault.clear());
        QCOMPARE(f.prefs().removals, (QStringList{kUser, kPass}));
        QVERIFY(f.prefs().data.empty());
        f.secure->failing = false;
        runSync(f.vault.clear());
        QVERIFY(f.secure->items.isEmpty());
        QCOMPARE(runSync(f.vault.read()), Creds());
    }

    void fallbackWriteFailureIsNotReportedAsSuccess() {
        Fixture f;
        f.secure->failing = true;
        f.prefs().failWrites = true;
        // With the keychain failing too, the pair is stored nowhere, so the caller has to see the
        // preference error. The second half repeats this for a store that cannot even be opened.
        QVERIFY_THROWS_EXCEPTION(PreferenceStoreException, runSync(f.vault.save(QStringLiteral("kim"), QStringLiteral("pw"))));
        f.opener->failOpen = true;
        QVERIFY_THROWS_EXCEPTION(PreferenceStoreException, runSync(f.vault.save(QStringLiteral("kim"), QStringLiteral("pw"))));
    }

    // ---- against the real platform pieces

    void realSecretServiceHoldsThePair() {
        TOVAR_REQUIRE_SECRET_SERVICE();
        QTemporaryDir tmp;
        auto opener = std::make_shared<JsonFilePreferenceStoreOpener>(tmp.path());
        auto secure = std::make_shared<KeychainSecureStore>(test::uniqueKeychainService(QStringLiteral("vault")),
                                                            std::make_shared<SystemClock>());
        CredentialVault vault(secure, opener, QStringLiteral("kesto"));
        runSync(vault.save(QStringLiteral("kim"), QStringLiteral("비밀번호")));
        QVERIFY2(vault.secureAvailable(), "the Secret Service refused the write");
        auto prefs = runSync(opener->open());
        // Asks the file store through the same opener: neither key may have been written there.
        QVERIFY(!prefs->value(kUser) && !prefs->value(kPass));
        // Reads past the vault and finds the password as typed, so the scramble belongs to the
        // preference fallback only.
        QCOMPARE(runSync(secure->read(kPass)), std::optional<QString>(QStringLiteral("비밀번호")));
        QCOMPARE(runSync(vault.read()), Creds(SavedCredentials{"kim", "비밀번호"}));
        QVERIFY(vault.secureAvailable());
        runSync(vault.clear());
        QCOMPARE(runSync(secure->read(kUser)), std::optional<QString>());
        QCOMPARE(runSync(vault.read()), Creds());
    }

    void withoutSecretServiceTheUserOnlyFileTakesOver() {
        TOVAR_REQUIRE_NO_SECRET_SERVICE();
        QTemporaryDir tmp;
        // A directory that does not exist yet, so its mode is the store's own doing. QTemporaryDir
        // creates its directory for the owner alone, and checking that one would prove nothing.
        const QString dir = tmp.path() + QStringLiteral("/miranto");
        auto opener = std::make_shared<JsonFilePreferenceStoreOpener>(dir);
        auto secure = std::make_shared<KeychainSecureStore>(test::uniqueKeychainService(QStringLiteral("vault")),
                                                            std::make_shared<SystemClock>());
        CredentialVault vault(secure, opener, QStringLiteral("kesto"));
        runSync(vault.save(QStringLiteral("kim"), QStringLiteral("비밀번호")));
        QVERIFY(!vault.secureAvailable());
        const QString file = dir + QStringLiteral("/preferences.json");
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Reads the file from disk rather than through the store, to see what another program
        // would find in it.
        const QByteArray bytes = f.readAll();
        QVERIFY(!bytes.contains(QStringLiteral("비밀번호").toUtf8()));
        QCOMPARE(modeOf(file), mode_t(0600));
        QCOMPARE(modeOf(dir), mode_t(0700));
        QCOMPARE(runSync(vault.read()), Creds(SavedCredentials{"kim", "비밀번호"}));
        QVERIFY(!vault.secureAvailable());
        runSync(vault.clear());
        QCOMPARE(runSync(vault.read()), Creds());
    }
};

TOVAR_TEST(CredentialVaultTest)
#include "credential_vault_test.moc"
