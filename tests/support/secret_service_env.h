#pragma once

#include <QString>

namespace tovar::test {

// What the test run says about the Secret Service on the session bus:
// scripts/test sets TOVAR_EXPECT_SECRET_SERVICE=1 once it unlocked a keyring,
// and the "no Secret Service" ctest entries set TOVAR_EXPECT_NO_SECRET_SERVICE=1
// with the bus address pointing at nothing.
bool secretServiceExpected();
bool secretServiceAbsent();

// A keychain service name no other test process uses, so parallel runs and
// earlier runs never see each other's items.
QString uniqueKeychainService(const QString& what);

}  // namespace tovar::test

// A test that needs the real Secret Service: skipped, with the reason, unless
// the run promised one (then a broken service fails the test).
#define TOVAR_REQUIRE_SECRET_SERVICE()                                                                    \
    do {                                                                                                  \
        if (::tovar::test::secretServiceAbsent())                                                         \
            QSKIP("this run has no Secret Service by design");                                            \
        if (!::tovar::test::secretServiceExpected())                                                      \
            QSKIP("needs a Secret Service: run via scripts/test (TOVAR_EXPECT_SECRET_SERVICE=1 unset)");  \
    } while (false)

// A test of the path without any Secret Service: runs only in the ctest entry
// that removed the bus.
#define TOVAR_REQUIRE_NO_SECRET_SERVICE()                                                                 \
    do {                                                                                                  \
        if (!::tovar::test::secretServiceAbsent())                                                        \
            QSKIP("runs in the *_no_secret_service ctest entry (TOVAR_EXPECT_NO_SECRET_SERVICE=1)");      \
    } while (false)
