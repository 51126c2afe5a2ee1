/*
 * Turns two environment variables into yes-or-no switches, each on only for the exact text 1, and
 * builds keychain service names from a label, the process id and a random number.
 */
#include "support/secret_service_env.h"

#include <QCoreApplication>
#include <QRandomGenerator>

namespace tovar::test {

bool secretServiceExpected() { return qEnvironmentVariable("TOVAR_EXPECT_SECRET_SERVICE") == QLatin1String("1"); }
bool secretServiceAbsent() { return qEnvironmentVariable("TOVAR_EXPECT_NO_SECRET_SERVICE") == QLatin1String("1"); }

QString uniqueKeychainService(const QString& what) {
    return QStringLiteral("miranto-test-%1-%2-%3")
        .arg(what)
        .arg(QCoreApplication::applicationPid())
        .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}

}  // namespace tovar::test
