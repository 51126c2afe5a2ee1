/*
 * Feeds JSON start requests to AppRouting::parse and checks which per-app selection comes out,
 * then checks that an AppRouting object that was not started has nothing to clean up. parse has
 * three outcomes here: a selection, no selection without an error, and no selection with an error.
 * The data table writes each outcome as one string, so a single test body can turn the parsed
 * result back into that form and compare it.
 */
#include "support/test_registry.h"
#include "tunneld/app_routing.h"

using namespace tovar;
using namespace tovar::tunneld;
using ipc::Json;

// What a start request may ask of the per-app routing; the daemon trusts none of it.
class AppRoutingTest : public test::TestCase {
    Q_OBJECT
private slots:
    void readsOnlyExactSelections_data() {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("selection");  // mode:names, "all", or "refused"
        // The repeated curl is dropped and the first one keeps its place, so three names become
        // curl,Firefox-esr. Letter case is kept.
        QTest::newRow("exclude") << R"({"split_mode":"exclude","processes":["curl","Firefox-esr","curl"]})"
                                 << "exclude:curl,Firefox-esr";
        QTest::newRow("allowOnly") << R"({"split_mode":"allowOnly","processes":["메모장"]})" << "allowOnly:메모장";
        QTest::newRow("all") << R"({"split_mode":"all","processes":["curl"]})" << "all";
        QTest::newRow("no mode") << R"({"processes":["curl"]})" << "all";
        // A selective mode that names no app means the same as no selection, whether the list is
        // empty or absent; it is not an error.
        QTest::newRow("selective without apps") << R"({"split_mode":"exclude","processes":[]})" << "all";
        QTest::newRow("selective, no list") << R"({"split_mode":"exclude"})" << "all";
        QTest::newRow("mode in another case") << R"({"split_mode":"Exclude","processes":["curl"]})" << "refused";
        QTest::newRow("mode not a text") << R"({"split_mode":1,"processes":["curl"]})" << "refused";
        QTest::newRow("a path") << R"({"split_mode":"exclude","processes":["/usr/bin/curl"]})" << "refused";
        QTest::newRow("a pattern") << R"({"split_mode":"exclude","processes":["cu*"]})" << "refused";
        QTest::newRow("dot dot") << R"({"split_mode":"exclude","processes":[".."]})" << "refused";
        QTest::newRow("a blank") << R"({"split_mode":"exclude","processes":["a b"]})" << "refused";
        QTest::newRow("a newline") << R"({"split_mode":"exclude","processes":["a\nb"]})" << "refused";
        QTest::newRow("empty name") << R"({"split_mode":"exclude","processes":[""]})" << "refused";
        // 65 letters are refused, so the longest name taken is shorter than that.
        QTest::newRow("too long") << QStringLiteral(R"({"split_mode":"exclude","processes":["%1"]})").arg(QString(65, u'a'))
                                  << "refused";
        QTest::newRow("not a list") << R"({"split_mode":"allowOnly","processes":"curl"})" << "refused";
        QTest::newRow("a number") << R"({"split_mode":"allowOnly","processes":[5]})" << "refused";
        QTest::newRow("nested") << R"({"split_mode":"allowOnly","processes":[["curl"]]})" << "refused";
        QString many;
        // The loop runs up to and including kMaxProcesses, which makes one name more than the
        // limit. The names p0, p1, p2 and so on differ, so dropping duplicates cannot bring the
        // list back under it.
        for (int i = 0; i <= AppRouting::kMaxProcesses; ++i) many += QStringLiteral("%1\"p%2\"").arg(i ? "," : "").arg(i);
        QTest::newRow("too many") << QStringLiteral(R"({"split_mode":"exclude","processes":[%1]})").arg(many) << "refused";
    }
    void readsOnlyExactSelections() {
        QFETCH(QString, request);
        QFETCH(QString, selection);
        QString error;
        const auto sel = AppRouting::parse(Json::parse(request.toStdString()), &error);
        // "all" and "refused" both give an empty optional; the error text is what tells them
        // apart, so it is checked in both branches.
        if (selection == QLatin1String("refused")) {
            QVERIFY(!sel);
            QCOMPARE(error, QStringLiteral("앱 선택 정보가 올바르지 않습니다."));
            return;
        }
        QVERIFY(error.isEmpty());
        if (selection == QLatin1String("all")) {
            QVERIFY(!sel);
            return;
        }
        QVERIFY(sel);
        const QString got = (sel->mode == AppSelection::Mode::exclude ? QStringLiteral("exclude:") : QStringLiteral("allowOnly:")) +
                            sel->processes.join(u',');
        QCOMPARE(got, selection);
    }

    // A daemon that made nothing leaves the system as it found it and reports that it is idle.
    void stopWithoutStartChangesNothing() {
        // The process id keeps two test runs at the same time from sharing one name.
        AppRouting r(QStringLiteral("unit%1").arg(QCoreApplication::applicationPid()));
        QVERIFY(!r.active());
        r.removeLeftovers();
        QVERIFY(!r.active());
        // An empty path passes too; when there is a path, nothing may exist there.
        QVERIFY(r.cgroupDir().isEmpty() || !QFileInfo::exists(r.cgroupDir()));
    }
};

TOVAR_TEST(AppRoutingTest)
#include "app_routing_test.moc"
