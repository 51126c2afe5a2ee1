#pragma once

#include <QObject>
#include <QRegularExpression>
#include <QtTest/QtTest>

#include <functional>

namespace tovar::test {

using Factory = std::function<QObject*()>;
int registerTest(const char* name, Factory factory);

// Base of every test class: any Qt warning fails the running test function.
// Expected warnings go through QTest::ignoreMessage, which takes precedence.
class TestCase : public QObject {
    Q_OBJECT
protected slots:
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); }
};

// A scratch directory for the current test run, removed at exit.
QString scratchDir();
// Where tests leave artefacts (screenshots) for review.
QString outputDir();

}  // namespace tovar::test

// Registers a test class with the folder's runner (one executable per folder).
#define TOVAR_TEST(Class)                                                                  \
    static const int tovar_test_registration_##Class = ::tovar::test::registerTest(       \
        #Class, [] { return static_cast<QObject*>(new Class); });
