/*
 * Checks the server list of a signed-in AppState: favourites, filters, selection, custom rows, the
 * cache and measured latencies. Most tests start from signedInWithCatalogue(), while those that
 * need special stored data start the service, store a session and fill the preferences before
 * building. The list, the selected server and the stored ids are held separately, so the tests
 * compare them after a refresh or a measurement to see that they still agree.
 */
#include "state_rig.h"
#include "support/test_registry.h"

using namespace tovar;
using namespace tovar::test;
using namespace std::chrono_literals;

namespace {
// Fills only the fields the cache test needs; the rest keep the defaults of VpnServer.
VpnServer row(const QString& id, const QString& name, ServerProtocol p, const QString& region, qint64 sort) {
    VpnServer s;
    s.id = id;
    s.name = name;
    s.protocol = p;
    s.region = region;
    s.sort = sort;
    return s;
}
}  // namespace

class AppStateCatalogueTest : public TestCase {
    Q_OBJECT

private slots:
    void favouriteMarksBothTwins() {
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        // sg-01-hy2 and sg-01-vl are one machine.
        QVERIFY(!rig.state->isFavorite(QStringLiteral("sg-01-vl")));
        QVERIFY(pending(rig.state->toggleFavorite(QStringLiteral("sg-01-hy2"))).wait());
        QVERIFY(rig.state->isFavorite(QStringLiteral("sg-01-hy2")));
        QVERIFY(rig.state->isFavorite(QStringLiteral("sg-01-vl")));
        // Only the id that was toggled is stored. The mark on the twin is worked out when asked
        // for, so un-marking through sg-01-vl has to find and remove sg-01-hy2.
        QCOMPARE(rig.storage->favoriteServerIds(), QSet<QString>{QStringLiteral("sg-01-hy2")});
        // Un-marking the twin removes the family.
        QVERIFY(pending(rig.state->toggleFavorite(QStringLiteral("sg-01-vl"))).wait());
        QVERIFY(!rig.state->isFavorite(QStringLiteral("sg-01-hy2")));
        QVERIFY(rig.storage->favoriteServerIds().isEmpty());
    }

    void refreshWithNothingVisibleResetsTheChoices() {
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        QVERIFY(pending(rig.state->setServerTab(ServerTab::ikev2)).wait());
        QVERIFY(pending(rig.state->setRegionFilter(RegionFilter::hongkong)).wait());
        // Tab, region and favourites together leave no row. The list itself is not empty, which is
        // why the refresh can bring rows back by resetting the choices.
        rig.state->toggleFavoritesOnly();
        QVERIFY(rig.state->visible().isEmpty());
        QVERIFY(pending(rig.state->refreshServers()).wait());
        QCOMPARE(rig.state->serverTab(), ServerTab::all);
        QCOMPARE(rig.state->regionFilter(), RegionFilter::all);
        QVERIFY(!rig.state->favoritesOnly());
        // The reset must reach storage too, or the next start would restore the choices that hid
        // the list.
        QCOMPARE(rig.storage->serverTab(), QStringLiteral("all"));
        QCOMPARE(rig.storage->regionFilter(), QStringLiteral("all"));
        QVERIFY(!rig.state->visible().isEmpty());
    }

    void secondRefreshWhileOneRunsDoesNothing() {
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        const int before = rig.demo.requests(QStringLiteral("GET /servers/available"));
        auto first = pending(rig.state->refreshServers());
        auto second = pending(rig.state->refreshServers());
        // Checked before the first is waited for, since afterwards it would prove nothing about
        // the overlap.
        QVERIFY(second.done());  // returned at once
        QVERIFY(first.wait());
        const int after = rig.demo.requests(QStringLiteral("GET /servers/available"));
        QVERIFY2(after - before <= 1, qPrintable(QString::number(after - before)));
    }

    void selectionFollowsTheFreshRowOrFallsBack() {
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        const VpnServer chosen = rig.server(QStringLiteral("hk-01-vl"));
        QVERIFY(pending(rig.state->selectServer(chosen)).wait());
        QCOMPARE(rig.storage->selectedServerId(), std::optional<QString>(QStringLiteral("hk-01-vl")));
        // Picking a server by hand also switches the assignment to fixed.
        QCOMPARE(rig.state->assignMode(), ServerAssignMode::fixed);
        QVERIFY(pending(rig.state->refreshServers()).wait());
        // The refresh replaces the rows, so the selection has to be found again by id.
        QCOMPARE(rig.state->selectedServer()->id, QStringLiteral("hk-01-vl"));
    }

    void customServersJoinTheCatalogue() {
        StateRig rig;
        QVERIFY(rig.startService());
        rig.storeSession();
        // The entry gives the region KR and does not say that it is custom. Loading has to set
        // isCustom and drop the region, as the last two checks require.
        rig.prefs->data[QStringLiteral("tovar.kesto.custom_servers")] = dumpJson(Json::array(
            {Json{{"id", "mine"}, {"name", "내 서버"}, {"protocol", "openvpn"}, {"region", "KR"}, {"server_address", "127.0.0.1"},
                  {"server_port", 1194}}}));
        rig.build();
        QVERIFY(rig.boot());
        // Custom rows must still be there after the service's list has come in, so the refresh is
        // awaited first.
        QTRY_VERIFY(!rig.state->refreshingServers());
        const auto mine = std::find_if(rig.state->servers().begin(), rig.state->servers().end(),
                                       [](const VpnServer& s) { return s.id == QLatin1String("mine"); });
        QVERIFY(mine != rig.state->servers().end());
        QVERIFY(mine->isCustom);
        QVERIFY(mine->region.isEmpty());
    }

    void cacheIsRestoredBeforeTheRefresh() {
        StateRig rig;
        QVERIFY(rig.startService());
        rig.storeSession();
        QList<VpnServer> cached{row("c1", "캐시 1", ServerProtocol::openvpn, "KR", 1),
                                row("c2", "캐시 2", ServerProtocol::ikev2, "SG", 2)};
        Json arr = Json::array();
        for (const auto& s : cached) arr.push_back(s.toListJson());
        rig.prefs->data[QStringLiteral("tovar.kesto.servers_cache")] = dumpJson(arr);
        // Names the second row, so falling back to the first one would fail the test.
        rig.prefs->data[QStringLiteral("tovar.kesto.selected_server_id")] = "c2";
        // The refresh is held back, so what shows is the cache.
        rig.demo.addFault(Json{{"method", "GET"}, {"path", "/servers/available*"}, {"delay_ms", 1500}, {"times", 2}});
        rig.build();
        // Calls bootstrap directly, because the cached rows have to be seen while it is still
        // running.
        auto boot = pending(rig.state->bootstrap());
        // Exactly two rows means the cache alone; the service's list has at least 14.
        QTRY_VERIFY(rig.state->servers().size() == 2);
        QCOMPARE(rig.state->selectedServer()->id, QStringLiteral("c2"));
        QVERIFY(boot.wait(15000));
        QTRY_VERIFY(rig.state->servers().size() >= 14);
    }

    void timedCopiesReplaceRowsAndTheSelection() {
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        const auto selected = *rig.state->selectedServer();
        QVERIFY(pending(rig.state->measureLatencies()).wait());
        QCOMPARE(rig.state->selectedServer()->id, selected.id);
        const auto same = std::find_if(rig.state->servers().begin(), rig.state->servers().end(),
                                       [&](const VpnServer& s) { return s.id == selected.id; });
        // Compares whole rows, not just ids. A measurement makes new copies with times, and a
        // selection left on the old copy would differ from its row in the list.
        QCOMPARE(*same, *rig.state->selectedServer());
    }

    // The demo catalogue's rows a handshake can time point at a listener, so the
    // real probe gives each a time rather than a dash.
    void demoRowsAHandshakeCanTimeAnswer() {
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        // Waits longer than usual because real connections are timed here.
        QVERIFY(pending(rig.state->measureLatencies()).wait(15000));
        int timed = 0;
        for (const VpnServer& s : rig.state->servers()) {
            // Rows that the probe cannot time may stay without a latency and are left out.
            if (s.protocol == ServerProtocol::unknown || !LatencyProbe::canMeasure(s)) continue;
            QVERIFY2(s.latencyMs.has_value(), qPrintable(s.id));
            ++timed;
        }
        // Without this the test would pass even if the loop had skipped all rows.
        QVERIFY(timed > 0);
    }
};

TOVAR_TEST(AppStateCatalogueTest)
#include "app_state_catalogue_test.moc"
