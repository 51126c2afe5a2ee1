/*
 * Checks the JSON that AiExit builds to send AI services out through dedicated exit nodes. For an
 * ordinary server the result holds two node outbounds and a group over them; for a server that is
 * itself an exit node it holds only the other node. In both cases the tag "ai-exit" exists, which
 * is the one name the route rule refers to.
 */
#include "build_settings.h"
#include "domain/ai_exit/ai_exit.h"
#include "support/test_registry.h"

using namespace tovar;

namespace {
QString text(const Json& j) { return QString::fromStdString(dumpJson(j)); }
QStringList tags(const std::vector<Json>& outbounds) {
    QStringList t;
    for (const auto& o : outbounds) t << fromStd(o["tag"].get<std::string>());
    return t;
}
QString server(const Json& o) { return fromStd(o["server"].get<std::string>()); }
}  // namespace

class AiExitTest : public test::TestCase {
    Q_OBJECT
private slots:
    void otherServersGetBothNodesAndTheGroup() {
        // An address from a range reserved for documentation, so it stands for any server that is
        // not an exit node.
        const auto out = AiExit::outboundsFor(QStringLiteral("203.0.113.7"));
        QCOMPARE(tags(out), (QStringList{"ai-exit-alder", "ai-exit-brae01", "ai-exit"}));
        QCOMPARE(server(out[0]), AiExit::alder().address);
        QCOMPARE(server(out[1]), AiExit::brae01().address);
        // Compares the dumped text, so the order of the keys is pinned along with their values.
        QCOMPARE(text(out[2]), QStringLiteral(R"({"type":"urltest","tag":"ai-exit","outbounds":["ai-exit-alder","ai-exit-brae01"],"url":")") +
                                   QString::fromUtf8(settings::kTestUrl204) + QStringLiteral(R"(","interval":"1m","tolerance":10000})"));
        QVERIFY(AiExit::hasExitFor(QStringLiteral("203.0.113.7")));
    }

    void anExitNodeLeavesThroughTheOther_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("via");
        QTest::newRow("alder") << AiExit::alder().address << AiExit::brae01().address;
        // Stray spaces around the address must not hide that it is an exit node, or traffic would
        // be sent back out through the same node.
        QTest::newRow("alder with spaces") << " " + AiExit::alder().address + "\t" << AiExit::brae01().address;
        QTest::newRow("brae01") << AiExit::brae01().address << AiExit::alder().address;
    }
    void anExitNodeLeavesThroughTheOther() {
        QFETCH(QString, address);
        QFETCH(QString, via);
        QVERIFY(AiExit::hasExitFor(address));
        const auto out = AiExit::outboundsFor(address);
        // The single outbound carries the group's tag itself, so the route rule works without a
        // group.
        QCOMPARE(tags(out), QStringList{"ai-exit"});
        QCOMPARE(server(out[0]), via);
    }

    void exitNodeOutboundShape() {
        const AiExit::Node n = AiExit::brae01();
        QCOMPARE(text(AiExit::brae01Outbound(QStringLiteral("t"))),
                 QStringLiteral(R"({"type":"vless","tag":"t","server":"%1","server_port":443,"uuid":"%2","detour":"proxy",)"
                                R"("tls":{"enabled":true,"server_name":"%3","utls":{"enabled":true,"fingerprint":"chrome"},)"
                                R"("reality":{"enabled":true,"public_key":"%4","short_id":"%5"}}})")
                     .arg(n.address, n.uuid, AiExit::realityServerName(), n.publicKey, n.shortId));
    }

    void routeRuleSendsTheAiSuffixesToTheExit() {
        const Json rule = AiExit::routeRule();
        QCOMPARE(rule.size(), size_t(3));
        QCOMPARE(rule["action"], "route");
        QCOMPARE(rule["outbound"], "ai-exit");
        const QStringList& suffixes = AiExit::domainSuffixes();
        QCOMPARE(suffixes.size(), 46);
        // A set drops repeats, so an equal count proves that no suffix is listed twice.
        QCOMPARE(QSet<QString>(suffixes.begin(), suffixes.end()).size(), 46);
        QCOMPARE(rule["domain_suffix"].size(), size_t(46));
        QCOMPARE(fromStd(rule["domain_suffix"][0].get<std::string>()), suffixes.first());
        QCOMPARE(fromStd(rule["domain_suffix"][45].get<std::string>()), suffixes.last());
        // Key order matters in this JSON: the suffix list has to come first.
        QCOMPARE(rule.begin().key(), std::string("domain_suffix"));
    }
};

TOVAR_TEST(AiExitTest)
#include "ai_exit_test.moc"
