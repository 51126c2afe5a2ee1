/*
 * Checks what AppState gives its QML views: which page to show, the status and footer texts, the
 * chip options, and the rows of the server list model. The page and text rules are static
 * functions, so data tables of plain values test them without any rig. The remaining tests build a
 * StateRig, change AppState through its own calls and compare the model with visible(). Signal
 * spies on the model then tell whether a change arrived as a data change, a move, an insert, a
 * removal or a full reset. Preferences, stored secrets and a running service are set up before
 * build(), so that the state starts with them.
 */
#include "state_rig.h"
#include "core/async.h"
#include "support/test_registry.h"
#include "ui/home/server_list_model.h"

#include <QAbstractItemModel>
#include <QAbstractItemModelTester>

using namespace tovar;
using namespace tovar::test;
using namespace std::chrono_literals;

namespace {

using Text = std::optional<QString>;

// The rows are not reachable through what serverModel() returns, hence the cast. It gives null for
// a model of another class, which catalogueViewsFollowTheController checks for.
ServerListModel* modelOf(AppState& s) { return qobject_cast<ServerListModel*>(s.serverModel()); }

// The row comes back as a copy, so it does not follow later model changes; call this again after
// each step. An empty result means only that the id is not shown: the catalogue may still hold the
// server, as with a twin hidden by the protocol mode.
std::optional<ServerListModel::Row> rowOf(AppState& s, const QString& id) {
    for (const auto& r : modelOf(s)->rows())
        if (r.id == id) return r;
    return std::nullopt;
}

// Ids in display order, so comparing two such lists checks the order as well as the members.
QStringList visibleIds(const AppState& s) {
    QStringList ids;
    for (const auto& row : s.visible()) ids << row.id;
    return ids;
}

// The model shows exactly the visible list, with fields as the controller has them.
bool modelMatchesVisible(AppState& s) {
    const auto& rows = modelOf(s)->rows();
    const QList<VpnServer> visible = s.visible();
    // Equal sizes are settled first, which keeps visible[i] in range below and makes an extra or
    // missing row a mismatch.
    if (rows.size() != visible.size()) return false;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const VpnServer& v = visible[i];
        const auto& r = rows[i];
        // Rows are compared by position, so a wrong order fails too. Selection is judged by
        // physical server and not by id: a row counts as selected when its twin is the one chosen.
        // The connected flag and the users text are not compared here; the tests that care look at
        // them through rowOf.
        if (r.id != v.id || r.name != v.name || r.health != name(v.health()) || r.favorite != s.isFavorite(v.id) ||
            r.selected != samePhysicalServer(v, s.selectedServer()))
            return false;
    }
    return true;
}

// The next catalogue request answers with these rows.
void answerCatalogue(StateRig& rig, const QList<VpnServer>& rows) {
    // The fault carries status 200, so to the app it is an ordinary answer. Rows pass through
    // toListJson, and only what that writes can come back from the refresh. Call this just before
    // the refresh meant to receive it, since the answer is used up by one request.
    Json list = Json::array();
    for (const auto& r : rows) list.push_back(r.toListJson());
    rig.demo.addFault(Json{{"method", "GET"}, {"path", "/servers/available*"}, {"status", 200},
                           {"body", Json{{"servers", list}}}, {"times", 1}});
}

// A signed-in run whose host reports a tunnel still up from an earlier run.
void scriptTunnelUp(StateRig& rig) {
    // Both answers have to be scripted before boot(), because the test expects the connected phase
    // without dialling. The status names singbox as its engine, and the connection label is then
    // expected to start with PRX.
    rig.host->on(QStringLiteral("capabilities"), ScriptedHost::value(Json{{"ikev2", true}, {"wide", true}}));
    rig.host->on(QStringLiteral("status"), ScriptedHost::status(QStringLiteral("connected"), {}, QStringLiteral("singbox")));
}

}  // namespace

// Each private slot is a test run by Qt Test, and a slot ending in _data supplies the rows for the
// slot of the same name.
class AppStateQmlTest : public TestCase {
    Q_OBJECT
private slots:
    // The rows fix the precedence: booting, then signed in, then boot error, then login. A boot
    // error therefore gets its own page only while signed out; false, true, true gives the shell.
    void rootPage_data() {
        QTest::addColumn<bool>("booting");
        QTest::addColumn<bool>("bootError");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("page");
        QTest::newRow("booting wins over everything") << true << true << true << "splash";
        QTest::newRow("boot error, signed out") << false << true << false << "bootError";
        QTest::newRow("boot error while signed in shows the shell") << false << true << true << "shell";
        QTest::newRow("signed in") << false << false << true << "shell";
        QTest::newRow("signed out") << false << false << false << "login";
    }
    void rootPage() {
        QFETCH(bool, booting);
        QFETCH(bool, bootError);
        QFETCH(bool, signedIn);
        QFETCH(QString, page);
        QCOMPARE(AppState::rootPageFor(booting, bootError, signedIn), page);
    }

    // The three texts are optional so that a row can tell a missing text from an empty one. The
    // server column is the name shown in the server bar, and an empty one means there is no name
    // to cut from the line.
    void statusLine_data() {
        QTest::addColumn<Text>("lastError");
        QTest::addColumn<Text>("notice");
        QTest::addColumn<Text>("message");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("phase");
        const QString hint = QStringLiteral("서버를 더블클릭하면 바로 연결됩니다");
        // This row and the two after it take away the leading text one at a time, which shows the
        // order: error, notice, tunnel message.
        QTest::newRow("error first") << Text(u"연결 실패"_qs) << Text(u"알림"_qs) << Text(u"터널"_qs) << u"연결 실패"_qs << QString() << u"idle"_qs;
        QTest::newRow("notice next") << Text() << Text(u"알림"_qs) << Text(u"터널"_qs) << u"알림"_qs << QString() << u"idle"_qs;
        QTest::newRow("tunnel message last") << Text() << Text() << Text(u"터널 준비 중"_qs) << u"터널 준비 중"_qs << QString() << u"idle"_qs;
        QTest::newRow("nothing: the hint") << Text() << Text() << Text() << hint << QString() << u"idle"_qs;
        // An empty error is passed over and does not hide the notice behind it. The next row does
        // the same with spaces only: all three texts are blank, so the line falls through to the
        // hint.
        QTest::newRow("empty error is no error") << Text(u""_qs) << Text(u"알림"_qs) << Text() << u"알림"_qs << QString() << u"idle"_qs;
        QTest::newRow("blank texts give the hint") << Text(u" "_qs) << Text(u""_qs) << Text(u"  "_qs) << hint << QString() << u"idle"_qs;
        // The server bar names the server; the line says only what is happening.
        QTest::newRow("stage text drops the bar's name")
            << Text() << Text() << Text(u"서울 01 터널 협상 중…"_qs) << u"터널 협상 중…"_qs << u"서울 01"_qs << u"idle"_qs;
        // Notices are shortened like tunnel messages: with the bar showing "서울 01", the text "서울
        // 01 연결 준비 중…" becomes "연결 준비 중…".
        QTest::newRow("notice drops it too")
            << Text() << Text(u"서울 01 연결 준비 중…"_qs) << Text() << u"연결 준비 중…"_qs << u"서울 01"_qs << u"idle"_qs;
        QTest::newRow("another server's name stays")
            << Text() << Text() << Text(u"도쿄 01 연결 준비 중…"_qs) << u"도쿄 01 연결 준비 중…"_qs << u"서울 01"_qs << u"idle"_qs;
        // "서울 010" begins with the characters of "서울 01", so a plain prefix test would cut it to
        // "0 연결 준비 중…". The name must match as a whole word.
        QTest::newRow("a name that is only a prefix stays")
            << Text() << Text() << Text(u"서울 010 연결 준비 중…"_qs) << u"서울 010 연결 준비 중…"_qs << u"서울 01"_qs << u"idle"_qs;
        // Here the text does start with the bar's whole name and a space, yet the name is the
        // destination. Cutting it would leave "서버로 자동 전환합니다…", which no longer says which server.
        QTest::newRow("where a switch goes stays")
            << Text() << Text() << Text(u"서울 01 서버로 자동 전환합니다…"_qs) << u"서울 01 서버로 자동 전환합니다…"_qs
            << u"서울 01"_qs << u"idle"_qs;
        // The name is part of what the error reports, so the full text is expected even though the
        // bar shows the same server.
        QTest::newRow("an error stays whole")
            << Text(u"서울 01 서버로는 통신이 되지 않습니다 · 응답 없음"_qs) << Text() << Text()
            << u"서울 01 서버로는 통신이 되지 않습니다 · 응답 없음"_qs << u"서울 01"_qs << u"idle"_qs;
        // The hint is for an idle window: up or on the way, nothing to say is nothing shown.
        QTest::newRow("connected, nothing to say") << Text() << Text() << Text() << QString() << QString() << u"connected"_qs;
        // A blank message must give an empty line while connecting, neither its own space nor the
        // idle hint.
        QTest::newRow("connecting, blank message") << Text() << Text() << Text(u" "_qs) << QString() << QString()
                                                   << u"connecting"_qs;
        QTest::newRow("connected, its message") << Text() << Text() << Text(u"WIDE 연결됨"_qs) << u"WIDE 연결됨"_qs
                                                << QString() << u"connected"_qs;
        // The error phase counts as idle for the hint: with no text left to show, the user is told
        // how to connect again.
        QTest::newRow("after an error, the hint") << Text() << Text() << Text() << hint << QString() << u"error"_qs;
    }

    void statusLine() {
        QFETCH(Text, lastError);
        QFETCH(Text, notice);
        QFETCH(Text, message);
        QFETCH(QString, line);
        QFETCH(QString, server);
        QFETCH(QString, phase);
        // Rows hold the phase as a word and it becomes a TunnelPhase only here, so a new row must
        // spell it the way parseTunnelPhase reads it.
        QCOMPARE(AppState::statusLineFor(lastError, notice, message, server, parseTunnelPhase(phase)), line);
    }

    void deviceFooter_data() {
        QTest::addColumn<Text>("deviceId");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("footer");
        // The id is cut to its first eight characters and an ellipsis: 0f3a9c1e-77aa-… becomes
        // "0f3a9c1e…".
        QTest::newRow("id and version") << Text(u"0f3a9c1e-77aa-4b1c-9d2e-1234567890ab"_qs) << u"1.4.2 (142)"_qs
                                        << u"기기 ID 0f3a9c1e… · v1.4.2 (142)"_qs;
        QTest::newRow("no id yet") << Text() << u"1.4.2 (142)"_qs << u"기기 ID - · v1.4.2 (142)"_qs;
        // A present but empty id is treated like a missing one, and an empty version also becomes
        // a dash after the "v".
        QTest::newRow("empty id, no version") << Text(u""_qs) << QString() << u"기기 ID - · v-"_qs;
    }
    void deviceFooter() {
        QFETCH(Text, deviceId);
        QFETCH(QString, version);
        QFETCH(QString, footer);
        QCOMPARE(AppState::deviceFooterFor(deviceId, version), footer);
    }

    // No service is started here, so these are the texts the app must manage with on its own.
    void signedOutViews() {
        StateRig rig;
        rig.build();
        // Between build() and the end of boot() the state counts as booting, hence the splash
        // page.
        QCOMPARE(rig.state->rootPage(), QStringLiteral("splash"));
        QVERIFY(rig.boot());
        QCOMPARE(rig.state->rootPage(), QStringLiteral("login"));
        // No support record yet: the brand's texts, no e-mail.
        QCOMPARE(rig.state->supportTitle(), QStringLiteral("MIRANTO 고객센터"));
        QCOMPARE(rig.state->supportBody(), rig.state->brand().supportBody);
        QVERIFY(rig.state->supportEmail().isEmpty());
        // The id is not fixed by the test, so the expected text is made from the first eight
        // characters of the state's own id.
        QVERIFY(rig.state->deviceFooter().startsWith(QStringLiteral("기기 ID ") + rig.state->deviceId()->left(8) +
                                                     QStringLiteral("… · v1.4.2 (142)")));
        // No catalogue and automatic assignment: nothing to dial yet.
        runSync(rig.state->setAssignMode(ServerAssignMode::auto_));
        QCOMPARE(rig.state->dialTargetLabel(), QStringLiteral("서버를 선택해 주세요"));
        QCOMPARE(rig.state->statusLine(), QStringLiteral("서버를 더블클릭하면 바로 연결됩니다"));
        QCOMPARE(rig.state->visibleCountLabel(), QStringLiteral("0개"));
        QCOMPARE(rig.state->serverListPlaceholder(),
                 QStringLiteral("조건에 맞는 서버가 없습니다.\n필터를 바꾸거나 새로고침해 주세요."));
    }

    void catalogueViewsFollowTheController() {
        StateRig rig;
        // The service runs before the state is built and booted, so the sign-in below has
        // something to answer it.
        QVERIFY2(rig.startService(), qPrintable(rig.error()));
        rig.build();
        QVERIFY(rig.boot());
        QCOMPARE(rig.signIn(), Text());
        QCOMPARE(rig.state->rootPage(), QStringLiteral("shell"));

        auto* model = modelOf(*rig.state);
        QVERIFY(model);
        QCOMPARE(rig.state->serverModel(), model);  // one model for the run
        QStringList modelIds;
        for (const auto& r : model->rows()) modelIds << r.id;
        QCOMPARE(modelIds, visibleIds(*rig.state));
        QCOMPARE(rig.state->visibleCountLabel(), QString::number(modelIds.size()) + QStringLiteral("개"));
        QVERIFY(rig.state->serverListPlaceholder().isEmpty());

        runSync(rig.state->setServerTab(ServerTab::ikev2));
        // The controller's count and the model's rows are checked separately, because the model
        // has to follow the filter by itself.
        QCOMPARE(rig.state->visibleCount(), 2);
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(rig.state->serverTabName(), QStringLiteral("ikev2"));

        // Fixed: the selected server's name; automatic adds the suffix.
        const VpnServer seoul = rig.state->visible().first();
        runSync(rig.state->selectServer(seoul));
        // A server picked by hand leaves the assignment fixed, so the dial label is just that
        // server's name.
        QCOMPARE(rig.state->assignModeName(), QStringLiteral("fixed"));
        QCOMPARE(rig.state->dialTargetLabel(), seoul.name);
        runSync(rig.state->setAssignMode(ServerAssignMode::auto_));
        QCOMPARE(rig.state->assignModeName(), QStringLiteral("auto"));
        // Only the suffix is checked, since the name before it depends on which server the
        // automatic choice takes.
        QVERIFY(rig.state->dialTargetLabel().endsWith(QStringLiteral(" · 자동 선택")));

        // Favourites only with none chosen: the hint, and no rows.
        rig.state->toggleFavoritesOnly();
        QCOMPARE(model->rowCount(), 0);
        QCOMPARE(rig.state->serverListPlaceholder(),
                 QStringLiteral("조건에 맞는 서버가 없습니다.\n필터를 바꾸거나 새로고침해 주세요."));
        rig.settle();
    }

    void chipOptionsMarkTheCurrentMember() {
        StateRig rig;
        rig.build();
        QVERIFY(rig.boot());
        runSync(rig.state->setRegionFilter(RegionFilter::hongkong));
        QCOMPARE(rig.state->regionChipLabel(), chipLabel(RegionFilter::hongkong));
        const QVariantList regions = rig.state->regionOptions();
        QCOMPARE(regions.size(), 7);
        // Collecting every marked name in a list makes both failures visible: no option marked, or
        // more than one.
        QStringList names, current;
        for (const auto& v : regions) {
            const auto m = v.toMap();
            names << m.value(QStringLiteral("name")).toString();
            if (m.value(QStringLiteral("current")).toBool()) current << m.value(QStringLiteral("name")).toString();
        }
        QCOMPARE(names, (QStringList{"all", "singapore", "korea", "hongkong", "japan", "usa", "other"}));
        QCOMPARE(current, QStringList{"hongkong"});
        // Index 3 is hongkong in the order checked above, counting "all" as 0.
        QCOMPARE(regions[3].toMap().value(QStringLiteral("label")).toString(), label(RegionFilter::hongkong));
        const QVariantList sorts = rig.state->sortOptions();
        QCOMPARE(sorts.size(), 5);
        // The sort was not touched in this run, so the first option is the default and must be the
        // marked one.
        QVERIFY(sorts[0].toMap().value(QStringLiteral("current")).toBool());
    }

    void selectionFollowsTheMachineAcrossTwins() {
        StateRig rig;
        QVERIFY2(rig.startService(), qPrintable(rig.error()));
        // TCP mode is stored before build(). It hides sg-01-hy2 and leaves its twin on the same
        // machine, sg-01-vl, in the list, which the two checks after sign-in confirm before
        // anything relies on it.
        rig.prefs->data[QStringLiteral("tovar.kesto.prx_mode")] = "tcp";
        rig.build();
        QVERIFY(rig.boot());
        QCOMPARE(rig.signIn(), Text());
        runSync(rig.state->setServerTab(ServerTab::prx));
        QVERIFY(!rowOf(*rig.state, QStringLiteral("sg-01-hy2")));
        QVERIFY(rowOf(*rig.state, QStringLiteral("sg-01-vl")));

        rig.state->selectServerById(QStringLiteral("hk-01-vl"));
        // selectServerById hands back nothing to wait on, so the result is polled.
        QTRY_COMPARE(rig.state->selectedServer()->id, QStringLiteral("hk-01-vl"));
        // The spies start only after the first selection, so they count just what follows:
        // hk-01-vl losing the highlight, sg-01-vl gaining it, and the star.
        QSignalSpy resets(modelOf(*rig.state), &QAbstractItemModel::modelReset);
        QSignalSpy updates(modelOf(*rig.state), &QAbstractItemModel::dataChanged);
        // The selection is the hidden UDP twin; its visible TCP twin is highlighted.
        rig.state->selectServerById(QStringLiteral("sg-01-hy2"));
        QTRY_COMPARE(rig.state->selectedServer()->id, QStringLiteral("sg-01-hy2"));
        QVERIFY(rowOf(*rig.state, QStringLiteral("sg-01-vl"))->selected);
        // Being selected must not be taken for being connected: no tunnel was started in this
        // test.
        QVERIFY(!rowOf(*rig.state, QStringLiteral("sg-01-vl"))->connected);
        QVERIFY(!rowOf(*rig.state, QStringLiteral("hk-01-vl"))->selected);
        // The star of the shown twin follows the favourite of the hidden one.
        runSync(rig.state->toggleFavorite(QStringLiteral("sg-01-hy2")));
        QVERIFY(rowOf(*rig.state, QStringLiteral("sg-01-vl"))->favorite);
        // Same rows in the same order: values change, the list is not rebuilt.
        QCOMPARE(resets.count(), 0);
        // The old and the new selection, then the star.
        QVERIFY(updates.count() >= 3);
        rig.settle();
    }

    // Each kind of change reaches the view as the smallest model change that
    // says it; a notification that touched no row says nothing.
    void serverModelFollowsChangesInPlace() {
        StateRig rig;
        QVERIFY2(rig.signedInWithCatalogue(), qPrintable(rig.error()));
        // The refresh begun at sign-in has to be over before the spies are attached, or its
        // signals would be counted against the first step.
        QTRY_VERIFY(!rig.state->refreshingServers());
        rig.settle();
        auto* model = modelOf(*rig.state);
        // The tester checks the model's consistency at each signal it sends, such as row counts
        // around an insert, and reports a violation as a test failure.
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(model, &QAbstractItemModel::modelReset);
        QSignalSpy inserts(model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removes(model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy layouts(model, &QAbstractItemModel::layoutChanged);
        QSignalSpy updates(model, &QAbstractItemModel::dataChanged);
        // Quiet means no signal of any of the five kinds since the last clear().
        auto quiet = [&] {
            return resets.isEmpty() && inserts.isEmpty() && removes.isEmpty() && layouts.isEmpty() && updates.isEmpty();
        };
        // Spies keep adding up, so each step that expects a kind of signal to be absent needs a
        // clear() before it.
        auto clear = [&] {
            for (auto* spy : {&resets, &inserts, &removes, &layouts, &updates}) spy->clear();
        };
        QVERIFY(modelMatchesVisible(*rig.state));

        rig.state->notify();  // the ticker's kind of change
        QVERIFY(quiet());

        runSync(rig.state->setServerSort(ServerSort::nameAsc));
        QVERIFY(modelMatchesVisible(*rig.state));
        // A sort has to arrive as one layout change. Persistent indexes then stay with their
        // servers, whereas removing and inserting rows would invalidate those a view holds.
        QCOMPARE(layouts.count(), 1);
        QVERIFY(inserts.isEmpty() && removes.isEmpty());
        clear();

        runSync(rig.state->setServerTab(ServerTab::prx));
        QVERIFY(modelMatchesVisible(*rig.state));
        QVERIFY(!removes.isEmpty());
        // Narrowing the tab may only take rows away. The spies are not cleared before the way
        // back, so from there on only the inserts tell something new.
        QVERIFY(inserts.isEmpty());
        runSync(rig.state->setServerTab(ServerTab::all));
        QVERIFY(modelMatchesVisible(*rig.state));
        QVERIFY(!inserts.isEmpty());
        clear();

        // The id is taken before the toggle, so the test does not depend on where the row stands
        // afterwards.
        const QString starred = rig.state->visible().at(2).id;
        runSync(rig.state->toggleFavorite(starred));
        QVERIFY(modelMatchesVisible(*rig.state));
        QVERIFY(!updates.isEmpty());
        // A star changes a value in its row and does not move it, so under the name sort nothing
        // but data changes may appear.
        QVERIFY(layouts.isEmpty() && inserts.isEmpty() && removes.isEmpty());
        rig.state->toggleFavoritesOnly();
        QVERIFY(modelMatchesVisible(*rig.state));
        // Two empty lists would also match each other; this makes sure the starred server is
        // really shown.
        QVERIFY(rig.state->visibleCount() >= 1);
        rig.state->toggleFavoritesOnly();
        QVERIFY(modelMatchesVisible(*rig.state));
        clear();

        // A refresh that drops one row, changes one and brings a new one.
        QList<VpnServer> next = rig.state->servers();
        // Positions 1 and 3 are different rows, so the server that is dropped is never the one
        // that is changed. Both ids are read before the refresh alters the list.
        const QString dropped = rig.state->visible().at(1).id;
        const QString changed = rig.state->visible().at(3).id;
        next.removeIf([&](const VpnServer& s) { return s.id == dropped; });
        for (auto& s : next)
            if (s.id == changed) s.activeCount += 5;
        // Copying an existing row gives the new one complete fields, and the new id makes it a
        // separate server. It goes last in the answer, but the name sort still in force decides
        // where it is shown.
        VpnServer fresh = next[4];
        fresh.id = QStringLiteral("fresh-01");
        fresh.name = QStringLiteral("가장 먼저");
        next << fresh;
        answerCatalogue(rig, next);
        runSync(rig.state->refreshServers());
        QVERIFY(modelMatchesVisible(*rig.state));
        QVERIFY(!rowOf(*rig.state, dropped));
        QVERIFY(rowOf(*rig.state, QStringLiteral("fresh-01")));
        QVERIFY(rowOf(*rig.state, changed)->users.startsWith(QStringLiteral("접속자 ")));
        // All three kinds of signal must come from this single refresh, because the spies were
        // cleared before it. Together with the absence of resets this shows that the old and new
        // lists were merged.
        QVERIFY(!removes.isEmpty() && !inserts.isEmpty() && !updates.isEmpty());
        QVERIFY(resets.isEmpty());
        rig.settle();
        // Compared once more after settling, so that work finishing late cannot leave the model
        // behind the controller.
        QVERIFY(modelMatchesVisible(*rig.state));
    }

    // A dial folds the grant's details into its row without the list being
    // made again, and going up marks only the row of the tunnel.
    void aDialChangesOnlyTheRowsItMarks() {
        StateRig rig;
        QVERIFY2(rig.signedInWithCatalogue(), qPrintable(rig.error()));
        QTRY_VERIFY(!rig.state->refreshingServers());
        rig.settle();
        // The start and status answers agree, so a status reading after the dial confirms the
        // tunnel and does not contradict it.
        rig.host->on(QStringLiteral("start"), ScriptedHost::status(QStringLiteral("connected"), QStringLiteral("WIDE 연결됨"),
                                                                   QStringLiteral("wide")));
        rig.host->on(QStringLiteral("status"), ScriptedHost::status(QStringLiteral("connected"), QStringLiteral("WIDE 연결됨"),
                                                                    QStringLiteral("wide")));
        const QString id = QStringLiteral("wide-kr-01");
        // The profile must be absent at first; only then does finding it after the dial prove that
        // the dial brought it.
        QVERIFY(!rig.server(id).ovpnProfile);
        // Selecting comes before the spies, so the moved highlight is not counted among the
        // changes made by the dial.
        QVERIFY(pending(rig.state->selectServer(rig.server(id))).wait());
        auto* model = modelOf(*rig.state);
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy updates(model, &QAbstractItemModel::dataChanged);
        QSignalSpy resets(model, &QAbstractItemModel::modelReset);
        QSignalSpy layouts(model, &QAbstractItemModel::layoutChanged);
        // Kept to show later that the visible list was not rebuilt: folding in the grant must
        // leave this number as it was.
        const quint64 revision = rig.state->visibleRevision();

        auto run = pending(rig.state->toggleConnection());
        QVERIFY(rig.drive(run));
        QVERIFY(rig.state->status().isUp());
        // The row holds what the grant brought, in the catalogue and in the list shown.
        QVERIFY(rig.server(id).ovpnProfile.has_value());
        // The begin and end iterators come from separate calls, so this relies on visible()
        // reaching the same stored list each time, with nothing changing it in between.
        const auto shown = std::find_if(rig.state->visible().cbegin(), rig.state->visible().cend(),
                                        [&](const VpnServer& v) { return v.id == id; });
        QVERIFY(shown != rig.state->visible().cend());
        QCOMPARE(shown->ovpnProfile, rig.server(id).ovpnProfile);
        QCOMPARE(rig.state->visibleRevision(), revision);
        QVERIFY(modelMatchesVisible(*rig.state));
        QVERIFY(resets.isEmpty() && layouts.isEmpty());
        QVERIFY(!updates.isEmpty());
        const int row = model->selectedRow();
        // Arguments 0 and 1 of dataChanged are the first and last index of the changed range. Both
        // must be the dialled row, so even one wide signal covering its neighbours would fail.
        for (const auto& args : updates) {
            QCOMPARE(args.at(0).toModelIndex().row(), row);
            QCOMPARE(args.at(1).toModelIndex().row(), row);
        }
        QVERIFY(rowOf(*rig.state, id)->connected);
        rig.settle();
    }

    void connectedRowIsTheVisibleTwinOfTheTunnel() {
        StateRig rig;
        QVERIFY2(rig.startService(), qPrintable(rig.error()));
        // With a session stored before build(), boot() comes up signed in and the test needs no
        // signIn() call.
        rig.storeSession();
        rig.prefs->data[QStringLiteral("tovar.kesto.prx_mode")] = "tcp";
        // The stored selection is the twin that TCP mode hides, so the marks can only show on
        // sg-01-vl.
        rig.prefs->data[QStringLiteral("tovar.kesto.selected_server_id")] = "sg-01-hy2";
        scriptTunnelUp(rig);
        rig.build();
        QVERIFY(rig.boot());
        QVERIFY(rig.state->signedIn());
        // The catalogue may arrive after boot() has returned; the row checks below need it to be
        // there.
        QTRY_VERIFY(rig.state->servers().size() >= 14);
        QCOMPARE(rig.state->phaseName(), QStringLiteral("connected"));
        QCOMPARE(rig.state->selectedServer()->id, QStringLiteral("sg-01-hy2"));
        const auto shown = rowOf(*rig.state, QStringLiteral("sg-01-vl"));
        QVERIFY(shown);
        QVERIFY(shown->selected);
        QVERIFY(shown->connected);
        // A row on another machine stays unmarked, so the connected mark does not simply go to
        // every row while the tunnel is up.
        QVERIFY(!rowOf(*rig.state, QStringLiteral("jp-01-vl"))->connected);
        QVERIFY(!rig.state->elapsedText().isEmpty());
        QVERIFY(rig.state->connectionLabel().startsWith(QStringLiteral("PRX 연결됨")));
        // The service's support record replaces the brand's texts.
        QTRY_COMPARE(rig.state->supportEmail(), QStringLiteral("help@demo.invalid"));
        QCOMPARE(rig.state->supportBody(), QStringLiteral("접속 문제는 카카오톡으로 문의해 주세요. 평일 09:00–18:00 (KST)"));
        rig.settle();
    }

    void savedPasswordReachesTheSheet() {
        StateRig rig;
        rig.secure->items.insert(QStringLiteral("tovar.kesto.auto_login.user"), QStringLiteral("demo"));
        // The space inside the password shows that it reaches the sheet unaltered.
        rig.secure->items.insert(QStringLiteral("tovar.kesto.auto_login.pass"), QStringLiteral("pa ss"));
        rig.build();
        // The password comes back only through the signal, so the spy has to listen before the
        // load is asked for.
        QSignalSpy loaded(rig.state.get(), &AppState::savedPasswordLoaded);
        rig.state->loadSavedPasswordAsync();
        QTRY_COMPARE(loaded.count(), 1);
        QCOMPARE(loaded.first().first().toString(), QStringLiteral("pa ss"));

        // A failing keyring: no answer, no crash.
        StateRig broken;
        broken.secure->failing = true;
        broken.build();
        QSignalSpy none(broken.state.get(), &AppState::savedPasswordLoaded);
        broken.state->loadSavedPasswordAsync();
        // One pass of the event loop lets a queued answer arrive before the count is read. Polling
        // would not help, since a count of zero matches at the first look.
        QCoreApplication::processEvents();
        QCOMPARE(none.count(), 0);
    }
};

// Registers the class with the test program. The moc include after it is needed because a Q_OBJECT
// class defined in a .cpp has its meta-object code compiled in that same file.
TOVAR_TEST(AppStateQmlTest)
#include "app_state_qml_test.moc"
