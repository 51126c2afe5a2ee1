/*
 * Checks how versions are compared, how a manifest is read and which download links are accepted,
 * and how the checker goes through its bases. The first group works from tables without a network.
 * The second uses Rig, which starts a demo service with two bases and points a checker at both,
 * with faults added to make a base misbehave. The bases are asked in order, and the first usable
 * manifest ends the search. Timeouts follow a manual clock, so a test moves time itself.
 */
#include "services/update_checker.h"
#include "support/demo_service_fixture.h"
#include "support/pending_task.h"
#include "support/test_registry.h"

using namespace tovar;
using namespace tovar::test;
using namespace std::chrono_literals;

namespace {

// The two addresses differ only in their scheme, so a different outcome between them comes from
// http against https.
const QUrl kPlainManifest(QStringLiteral("http://updates.example/updates/version.json"));
const QUrl kSecureManifest(QStringLiteral("https://updates.example/updates/version.json"));

// Describes one canned answer for the manifest path on one base. A test that wants both bases to
// answer alike removes "base" from the result.
Json manifestFault(int base, int status, Json body, int times = -1) {
    Json f = {{"base", base}, {"method", "GET"}, {"path", "/updates/version.json"}, {"status", status}, {"times", times}};
    f["body"] = std::move(body);
    return f;
}

}  // namespace

class UpdateCheckerTest : public TestCase {
    Q_OBJECT

    // An update checker over both bases of a running demo service.
    struct Rig {
        // Shared with the checker. The checker's time moves only when a test advances it, so a
        // slow machine cannot set off a timeout by itself.
        std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
        DemoServiceFixture demo;
        // Made in start(), because the bases contain ports that are asked of the running service.
        // As it is declared after the service, it is also destroyed before it.
        std::unique_ptr<UpdateChecker> checker;
        QString base(int i) const { return QStringLiteral("http://127.0.0.1:%1/updates").arg(demo.port(i)); }
        // On false there is no checker, so callers stop there and show the service's own error.
        bool start() {
            if (!demo.start()) return false;
            checker = std::make_unique<UpdateChecker>(clock, UpdateChecker::NetworkFactory{}, QStringList{base(0), base(1)});
            return true;
        }
        // Waits up to 15 seconds of real time. A check that hangs or fails comes back as an empty
        // result, with neither info nor message, which the tests' own comparisons then reject.
        UpdateCheckResult check() {
            auto run = pending(checker->check());
            run.wait(15000);
            return run.done() && !run.failed() ? run.value() : UpdateCheckResult{};
        }
    };

private slots:
    void versionsCompare_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("expected");
        QTest::newRow("equal") << "1.4.2" << "1.4.2" << 0;
        QTest::newRow("missing piece is zero") << "1.2" << "1.2.0" << 0;
        // Pieces are compared as numbers: 10 is above 9, although "10" sorts before "9" as text.
        QTest::newRow("numeric, not text") << "1.10" << "1.9" << 1;
        QTest::newRow("lower") << "1.4.2" << "1.4.10" << -1;
        // What follows "-" or "+" has no weight, so a beta counts as equal to its release and is
        // not offered as older or newer.
        QTest::newRow("pre-release ignored") << "1.2.0-beta" << "1.2.0" << 0;
        QTest::newRow("build ignored") << "1.4.2+9" << "1.4.2" << 0;
        // A piece that is not a number counts as zero. "v1.2" is therefore read as 0.2 and not as
        // 1.2.
        QTest::newRow("leading letter") << "v1.2" << "0.2" << 0;
        QTest::newRow("blanks inside pieces") << " 1 . 5 " << "1.5" << 0;
        QTest::newRow("longer and higher") << "1.4.2.1" << "1.4.2" << 1;
        QTest::newRow("empty is zero") << "" << "0.0" << 0;
    }
    // The result is exactly -1, 0 or 1. Swapping the arguments must only turn the sign, which is
    // checked for each row without listing it twice.
    void versionsCompare() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, expected);
        QCOMPARE(compareVersions(a, b), expected);
        QCOMPARE(compareVersions(b, a), -expected);
    }

    void manifestFields_data() {
        QTest::addColumn<QString>("manifest");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("notes");
        QTest::addColumn<QString>("minSupported");
        // The entry for macOS is found in spite of its capitals and blanks and beats the general
        // version: 1.6.0, not 1.5.0. The entry for another platform is ignored.
        QTest::newRow("platform entry wins, any case and blanks")
            << R"({"version":"1.5.0","versions":{" MacOS ":"1.6.0","linux":"9"}})" << "1.6.0" << "" << "" << "";
        // Numbers are accepted where text is expected: 2 is read as "2", and below a minimum of
        // 1.2 as "1.2".
        QTest::newRow("number version") << R"({"version":2})" << "2" << "" << "" << "";
        QTest::newRow("blank latest is missing") << R"({"latest":"  "})" << "" << "" << "" << "";
        QTest::newRow("latest after a blank version") << R"({"version":"","latest":" 1.7 "})" << "1.7" << "" << "" << "";
        // A null platform entry is treated as absent, both for the version and for the link, and
        // the general fields are used. "apk_url" is one of the names accepted for the link.
        QTest::newRow("null platform entry falls back")
            << R"({"versions":{"macos":null},"version":"1.1","platforms":{"macos":null},"apk_url":"https://a/x"})"
            << "1.1" << "https://a/x" << "" << "";
        QTest::newRow("platform url wins")
            << R"({"version":"1","url":"https://a/general","platforms":{"MACOS":"https://a/mac"}})" << "1"
            << "https://a/mac" << "" << "";
        QTest::newRow("download last") << R"({"version":"1","download":"https://a/d"})" << "1" << "https://a/d" << "" << "";
        // Blank notes count as missing, so the changelog takes their place. When both have text,
        // as in the next row, the notes win, and "min_supported" wins over "minimum".
        QTest::newRow("changelog and minimum")
            << R"({"version":"1","notes":" ","changelog":"고쳤습니다","minimum":1.2})" << "1" << "" << "고쳤습니다" << "1.2";
        QTest::newRow("notes and min_supported first")
            << R"({"version":"1","notes":"새 기능","changelog":"x","min_supported":"1.3","minimum":"9"})" << "1" << ""
            << "새 기능" << "1.3";
        // A "versions" field of the wrong type is passed over and does not make the manifest
        // unreadable.
        QTest::newRow("versions not an object") << R"({"versions":"2.0","version":"1.0"})" << "1.0" << "" << "" << "";
    }
    void manifestFields() {
        QFETCH(QString, manifest);
        QFETCH(QString, version);
        QFETCH(QString, url);
        QFETCH(QString, notes);
        QFETCH(QString, minSupported);
        // The host and the insecure flag come from the address the manifest was read from, not
        // from its content, so they are the same for each row.
        const UpdateInfo info = UpdateInfo::fromJson(parseJson(manifest), kSecureManifest, QStringLiteral("primary"));
        QCOMPARE(info.version, version);
        QCOMPARE(info.url.value_or(QString()), url);
        QCOMPARE(info.notes.value_or(QString()), notes);
        QCOMPARE(info.minSupported.value_or(QString()), minSupported);
        QCOMPARE(info.host, QStringLiteral("updates.example"));
        QVERIFY(!info.insecure);
        // A blank platform name must match nothing, whatever the manifest holds.
        QVERIFY(!UpdateInfo::platformValue(parseJson(manifest), QStringLiteral("  ")));
    }

    void downloadOnlyFromSafePlaces_data() {
        QTest::addColumn<QUrl>("manifest");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");
        // An https link is accepted on any host, even when the manifest itself came over plain
        // http.
        QTest::newRow("https always") << kPlainManifest << "https://cdn.example/app.tar.gz" << "https://cdn.example/app.tar.gz";
        QTest::newRow("https in capitals") << kSecureManifest << "HTTPS://cdn.example/a" << "https://cdn.example/a";
        // Plain http is accepted only when the manifest was read over http too and the link stays
        // on the same host. The next two rows each break one of these conditions.
        QTest::newRow("plain http, same host") << kPlainManifest << "http://updates.example/app.tar.gz"
                                               << "http://updates.example/app.tar.gz";
        QTest::newRow("plain http, other host") << kPlainManifest << "http://evil.example/app.tar.gz" << "";
        QTest::newRow("http from a secure manifest") << kSecureManifest << "http://updates.example/app.tar.gz" << "";
        QTest::newRow("other scheme") << kPlainManifest << "file://updates.example/etc/passwd" << "";
        // The scheme alone is not enough: a link without a host gives no download.
        QTest::newRow("no host") << kPlainManifest << "https:///app" << "";
        QTest::newRow("not a url") << kPlainManifest << "ht tp://x y" << "";
        QTest::newRow("empty") << kPlainManifest << "" << "";
    }
    void downloadOnlyFromSafePlaces() {
        QFETCH(QUrl, manifest);
        QFETCH(QString, url);
        QFETCH(QString, expected);
        Json m = {{"version", "2.0"}};
        // An empty cell leaves "url" out of the manifest, so that row covers a missing link and
        // not an empty one.
        if (!url.isEmpty()) m["url"] = url.toStdString();
        const UpdateInfo info = UpdateInfo::fromJson(m, manifest, QStringLiteral("secondary"));
        QCOMPARE(info.insecure, manifest.scheme() == QLatin1String("http"));
        QCOMPARE(info.downloadUrl().value_or(QString()), expected);
    }

    void versionPolicy_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("minSupported");
        QTest::addColumn<bool>("newer");
        QTest::addColumn<bool>("forced");
        // The installed version is 1.4.2 in each row. Build numbers are ignored, so 1.4.2+9 is no
        // update.
        QTest::newRow("same with build") << "1.4.2+9" << "" << false << false;
        QTest::newRow("newer") << "1.4.10" << "" << true << false;
        // The update is forced because the installed 1.4.2 lies below the minimum 1.5. In the next
        // row the minimum equals the installed version, which is enough not to force it.
        QTest::newRow("forced") << "1.5" << "1.5" << true << true;
        QTest::newRow("minimum met") << "1.5" << "1.4.2" << true << false;
    }
    void versionPolicy() {
        QFETCH(QString, version);
        QFETCH(QString, minSupported);
        QFETCH(bool, newer);
        QFETCH(bool, forced);
        UpdateInfo info;
        info.version = version;
        if (!minSupported.isEmpty()) info.minSupported = minSupported;
        QCOMPARE(info.isNewerThan(QStringLiteral("1.4.2")), newer);
        QCOMPARE(info.isForcedFor(QStringLiteral("1.4.2")), forced);
    }

    void manifestLocations_data() {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("resolvedPrefix");
        QTest::addColumn<QString>("manifest");
        // A base without a scheme gets https. One that names http keeps it, along with its port,
        // as the next row shows.
        QTest::newRow("bare host gets https") << "" << "updates.example" << "" << "https://updates.example/version.json";
        QTest::newRow("path with slash") << "" << "http://h:8080/updates/" << "" << "http://h:8080/updates/version.json";
        // The file name goes into the path, in front of the query, which is kept.
        QTest::newRow("query stays") << "" << "https://h/u?k=1" << "" << "https://h/u/version.json?k=1";
        // A prefix is trimmed and brought to one leading slash and none at the end: " kesto// "
        // becomes "/kesto". A lone "/" leaves no prefix at all.
        QTest::newRow("prefix normalised") << " kesto// " << "https://h" << "/kesto" << "https://h/kesto/version.json";
        QTest::newRow("prefix after path") << "/p/" << "https://h/u" << "/p" << "https://h/u/p/version.json";
        QTest::newRow("slash prefix is none") << "/" << "https://h/" << "" << "https://h/version.json";
    }
    void manifestLocations() {
        QFETCH(QString, prefix);
        QFETCH(QString, base);
        QFETCH(QString, resolvedPrefix);
        QFETCH(QString, manifest);
        // The blank and empty bases must be dropped and the remaining one trimmed, which leaves a
        // single host. The base passed to manifestUri below need not be one of these.
        UpdateChecker c(std::make_shared<ManualClock>(), {}, {QStringLiteral(" "), QStringLiteral(" https://a "), QString()}, prefix);
        QCOMPARE(c.resolvedHosts(), QStringList{QStringLiteral("https://a")});
        QCOMPARE(c.resolvedPathPrefix(), resolvedPrefix);
        QCOMPARE(c.manifestUri(base).toString(), manifest);
    }

    // The label is chosen in this order: a version that was found, then the message, then a
    // default sentence. The message stays set to the end, so the last check also shows that a
    // version outranks it.
    void resultLabel() {
        UpdateCheckResult r;
        QCOMPARE(r.label(), QStringLiteral("업데이트 서버가 아직 설정되지 않았습니다"));
        r.message = QStringLiteral("x 응답 없음");
        QCOMPARE(r.label(), QStringLiteral("x 응답 없음"));
        r.info = UpdateInfo{};
        r.info->source = QStringLiteral("secondary");
        QCOMPARE(r.label(), QStringLiteral("x 응답 없음"));  // an info without a version says nothing
        r.info->version = QStringLiteral("1.6.0");
        QCOMPARE(r.label(), QStringLiteral("최신 버전 v1.6.0"));
    }

    // With only a blank base there is nothing to ask. The check still finishes normally, with a
    // message and a time but no info.
    void noBasesConfigured() {
        auto clock = std::make_shared<ManualClock>();
        UpdateChecker c(clock, {}, {QStringLiteral("  ")});
        auto run = pending(c.check());
        QVERIFY(run.wait());
        QVERIFY(!run.value().info);
        QCOMPARE(run.value().message, std::optional<QString>(QStringLiteral("업데이트 도메인이 아직 설정되지 않았습니다")));
        QCOMPARE(run.value().checkedAt, clock->now());
    }

    void primaryManifestIsRead() {
        Rig rig;
        QVERIFY2(rig.start(), qPrintable(rig.demo.error()));
        const UpdateCheckResult r = rig.check();
        QVERIFY(r.info);
        QCOMPARE(r.info->version, QStringLiteral("1.4.2"));
        QCOMPARE(r.info->source, QStringLiteral("primary"));
        QCOMPARE(r.info->host, QStringLiteral("127.0.0.1"));
        // The demo service is reached over plain http, so the manifest is marked insecure.
        QVERIFY(r.info->insecure);
        QCOMPARE(r.info->notes, std::optional<QString>(QStringLiteral("안정성을 개선했습니다.")));
        QCOMPARE(r.checkedAt, rig.clock->now());
        QCOMPARE(rig.demo.requests(QStringLiteral("GET /updates/version.json"), 1), 0);  // the second base is not asked
    }

    void failingBases_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");  // JSON, or text served as text
        QTest::addColumn<QString>("suffix");
        QTest::newRow("404") << 404 << R"({"detail":"Not Found"})" << " 응답 없음";
        // The body is a valid manifest with a higher version, yet it must not be used: the status
        // is judged before the content.
        QTest::newRow("500") << 500 << R"({"version":"9.9"})" << " 응답 없음";
        QTest::newRow("redirect is not followed") << 302 << "moved" << " 응답 없음";
        // The three rows with status 200 tell apart a body that is no JSON, JSON that is not an
        // object, and an object without a usable version. A blank "latest" counts as no version.
        QTest::newRow("not JSON") << 200 << "<html>blocked</html>" << " 응답이 JSON 이 아닙니다";
        QTest::newRow("not an object") << 200 << R"(["1.5"])" << " 형식 오류";
        QTest::newRow("no version") << 200 << R"({"latest":"  ","notes":"x"})" << " 버전 정보 없음";
    }
    void failingBases() {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, suffix);
        Rig rig;
        QVERIFY2(rig.start(), qPrintable(rig.demo.error()));
        const Json parsed = parseJson(body);
        // A body that does not parse is passed on as a string, which the demo service sends as
        // plain text. The rest is sent as JSON.
        const Json served = parsed.is_discarded() ? Json(body.toStdString()) : parsed;
        // The first base fails this way; the second serves a good manifest.
        rig.demo.addFault(manifestFault(0, status, served));
        rig.demo.addFault(manifestFault(1, 200, Json{{"version", "1.6.0"}}));
        UpdateCheckResult r = rig.check();
        // A failing first base must leave no trace once the second answers: the label shows the
        // version and not the first base's error.
        QVERIFY(r.info);
        QCOMPARE(r.info->version, QStringLiteral("1.6.0"));
        QCOMPARE(r.info->source, QStringLiteral("secondary"));
        QCOMPARE(r.label(), QStringLiteral("최신 버전 v1.6.0"));

        // Both fail: the message names the last base.
        rig.demo.clearFaults();
        Json both = manifestFault(0, status, served);
        // Without "base" the fault applies to both bases, so the second no longer helps out.
        both.erase("base");
        rig.demo.addFault(both);
        r = rig.check();
        QVERIFY(!r.info);
        QCOMPARE(r.message, std::optional<QString>(rig.base(1) + suffix));
    }

    void unreachableBases() {
        Rig rig;
        QVERIFY2(rig.start(), qPrintable(rig.demo.error()));
        rig.demo.setDown(0, true);
        rig.demo.setDown(1, true);
        const UpdateCheckResult r = rig.check();
        QVERIFY(!r.info);
        // A refused connection gives the same message as an error status, again with the name of
        // the last base.
        QCOMPARE(r.message, std::optional<QString>(rig.base(1) + QStringLiteral(" 응답 없음")));
    }

    void silentBaseGivesUpAfterSixSeconds() {
        Rig rig;
        QVERIFY2(rig.start(), qPrintable(rig.demo.error()));
        // The delay is real time and longer than the 15 second wait below. The first base
        // therefore cannot answer late and hide a timeout that did not fire.
        Json stall = {{"base", 0}, {"path", "/updates/version.json"}, {"delay_ms", 30000}, {"times", 1}};
        rig.demo.addFault(stall);
        auto run = pending(rig.checker->check());
        // Waits until the request has reached the first base. Time moved before that could pass
        // without counting against the request.
        QTRY_COMPARE(rig.demo.requests(QStringLiteral("GET /updates/version.json"), 0), 1);
        // One millisecond short of six seconds the check must still be waiting. The next
        // millisecond makes it 6000 and gives up on the first base.
        rig.clock->advance(5999ms);
        QVERIFY(!run.wait(200));
        rig.clock->advance(1ms);
        QVERIFY(run.wait(15000));
        QVERIFY(run.value().info);
        QCOMPARE(run.value().info->source, QStringLiteral("secondary"));
        // The second base is asked exactly once after the timeout.
        QCOMPARE(rig.demo.requests(QStringLiteral("GET /updates/version.json"), 1), 1);
    }
};

TOVAR_TEST(UpdateCheckerTest)
#include "update_checker_test.moc"
