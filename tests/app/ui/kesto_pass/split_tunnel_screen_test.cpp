/*
 * Drives the split tunnelling screen with mouse and key events and checks both what it shows and
 * what reaches the app state. A test builds a StateRig, directly or inside Controller, installs
 * its state for QML and then loads the page in a QmlFixture. The app list comes from a catalogue
 * that answers once the manual clock moves, so tests advance the clock and wait for the rows
 * before acting on them. The rig has to outlive the page, so fixtures are declared after it.
 */
#include "gated_app_catalog.h"
#include "state/app_state.h"
#include "state_rig.h"
#include "support/qml_fixture.h"
#include "support/screen_helpers.h"
#include "support/test_registry.h"
#include "ui/theme/theme.h"

using namespace tovar;
using namespace tovar::test;
using namespace std::chrono_literals;

namespace {

const QUrl kScreen(QStringLiteral("qrc:/Tovar/ui/kesto_pass/SplitTunnelScreen.qml"));

// The names are in alphabetical order, which is the order the unchecked rows are expected in. The
// process names aa, bb and cc differ from ids and titles, so a test can tell which of the three
// reached the state or matched a search.
QList<SplitTunnelApp> desktopApps() {
    return {SplitTunnelApp{"a.desktop", "가 편집기", {"aa"}, {}}, SplitTunnelApp{"b.desktop", "나 브라우저", {"bb"}, {}},
            SplitTunnelApp{"c.desktop", "다 채팅", {"cc"}, {}}};
}

// Every text shown anywhere under the item.
QStringList shownTexts(QQuickItem* item) {
    QStringList out;
    // A hidden item ends the descent, so texts below it are left out even if they are visible in
    // themselves.
    if (!item || !item->isVisible()) return out;
    // Items without a text property give an invalid QVariant and add nothing, though their
    // children are still searched.
    const QVariant t = item->property("text");
    if (t.isValid() && !t.toString().isEmpty()) out << t.toString();
    for (auto* c : item->childItems()) out << shownTexts(c);
    return out;
}

// Ids of the rows on screen, from top to bottom. Returns an empty list when the app list itself is
// not shown, which lets callers poll it with QTRY_COMPARE while the page is still loading.
QStringList rowIds(QQuickItem* page) {
    QStringList out;
    auto* list = findShown(page, QStringLiteral("appList"));
    if (!list) return out;
    QList<QQuickItem*> rows;
    // A std::function, because the lambda has to call itself by name to go down the tree.
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* i) {
        if (i->objectName().startsWith(QLatin1String("appRow_")) && shownOnScreen(i)) rows << i;
        for (auto* c : i->childItems()) walk(c);
    };
    walk(list);
    // Child order need not follow the order on screen, above all after rows have moved, so the y
    // position decides.
    std::sort(rows.begin(), rows.end(), [](QQuickItem* a, QQuickItem* b) { return a->y() < b->y(); });
    // The prefix appRow_ is 7 characters long, so appRow_a.desktop becomes a.desktop.
    for (auto* r : rows) out << r->objectName().mid(7);
    return out;
}

// A row that is not shown counts as unchecked, so a false result says something about the check
// mark only when the row is known to be there.
bool rowChecked(QQuickItem* page, const QString& id) {
    auto* row = findShown(page, QStringLiteral("appRow_") + id);
    return row && findShown(row, QStringLiteral("appCheck"))->property("checked").toBool();
}

// A booted controller installed for QML; with the service it can sign in and merge the bypass list.
struct Controller {
    StateRig rig;
    std::shared_ptr<GatedAppCatalog> catalog;
    // A constructor cannot return a failure. Any step that fails leaves this false, and tests
    // verify it before they go on.
    bool ready = false;
    explicit Controller(bool withService, bool signIn = false, QList<SplitTunnelApp> apps = {}) {
        // The catalogue shares the rig's clock and must be handed over before build creates the
        // state that uses it.
        catalog = std::make_shared<GatedAppCatalog>(rig.clock);
        catalog->apps = std::move(apps);
        rig.appCatalog = catalog;
        if (withService && !rig.startService()) return;
        rig.build();
        if (!rig.boot()) return;
        // Unlike startService and boot, signIn reports a failure with a true value, so true here
        // means giving up.
        if (signIn && rig.signIn()) return;
        // Set last, so QML gets to see the state only once it has booted and, if asked for, signed
        // in.
        AppState::setInstance(rig.state.get());
        ready = true;
    }
    ~Controller() {
        // A load the screen started ends before the rig goes.
        if (rig.state && rig.state->loadingApps()) rig.clock->advance(1s);
        // Pending work is finished while the state is still installed; the instance is cleared
        // after that, and the rig is destroyed last as a member.
        rig.settle();
        AppState::setInstance(nullptr);
    }
};

// Reads the colour through the property system, so role must be the exact name of a Theme property
// such as textMuted or accent. An unknown name would give an invalid colour.
QColor themeColor(const char* role) { return Theme::create(nullptr, nullptr)->property(role).value<QColor>(); }

}  // namespace

class SplitTunnelScreenTest : public TestCase {
    Q_OBJECT
private slots:
    // Tests that use a bare StateRig install its state themselves and leave the clearing to this
    // function; Controller also does it in its destructor.
    void cleanup() {
        AppState::setInstance(nullptr);
        Theme::install(nullptr);
    }

    void showsTheChoice_data() {
        QTest::addColumn<bool>("embedded");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("light");
        QTest::addColumn<QString>("name");
        QTest::newRow("tab, wide") << true << QSize(1280, 800) << false << "kestopass-tab-wide";
        QTest::newRow("tab, narrow") << true << QSize(600, 900) << false << "kestopass-tab-narrow";
        QTest::newRow("pushed, wide") << false << QSize(1280, 800) << false << "kestopass-pushed-wide";
        QTest::newRow("tab, 640x480, light") << true << QSize(640, 480) << true << "kestopass-tab-small-light";
        QTest::newRow("pushed, 640x480, light") << false << QSize(640, 480) << true << "kestopass-pushed-small-light";
        QTest::newRow("tab, 640x480, dark") << true << QSize(640, 480) << false << "kestopass-tab-small-dark";
    }
    void showsTheChoice() {
        QFETCH(bool, embedded);
        QFETCH(QSize, size);
        QFETCH(bool, light);
        QFETCH(QString, name);
        Controller c(false, false, desktopApps());
        QVERIFY(c.ready);
        // Declared after the controller and before the fixture. The page is therefore destroyed
        // before the theme, and the theme before the rig whose clock it uses.
        std::unique_ptr<Theme> theme;
        if (light) {
            theme = std::make_unique<Theme>(c.rig.clock);
            theme->setMode(QStringLiteral("light"));
            // Switching the mode is animated on the manual clock, so the clock is moved by the
            // full length to have the light colours in place before the page loads.
            c.rig.clock->advance(Theme::kAnimation);
            Theme::install(theme.get());
        }
        QmlFixture fx;
        QVERIFY2(fx.load(kScreen, size), qPrintable(fx.errorText()));
        auto* page = fx.root();
        page->setProperty("embedded", embedded);
        // Lets the catalogue answer the load that opening the page started; without it the rows
        // would not appear.
        c.rig.clock->advance(1s);
        QTRY_COMPARE(rowIds(page).size(), 3);

        // A large title in the shell; an app bar with a back arrow when pushed.
        QCOMPARE(textOf(findShown(page, QStringLiteral("pageTitle"))), embedded ? QStringLiteral("케스토패스") : QString());
        QCOMPARE(findShown(page, QStringLiteral("appBar")) != nullptr, !embedded);
        if (!embedded) {
            QCOMPARE(textOf(findShown(page, QStringLiteral("appBarTitle"))), QStringLiteral("케스토패스"));
            // The signal is declared in QML and has no C++ member to point to, so the spy needs
            // the string form.
            QSignalSpy back(page, SIGNAL(back()));
            clickItem(fx.window(), findShown(page, QStringLiteral("backButton")));
            QCOMPARE(back.count(), 1);
        }

        // The three modes, the seeded one current; the mobile ids check no desktop app.
        for (const auto& [mode, label] : {std::pair{"all", "전체 사용"}, std::pair{"allowOnly", "선택 앱만 VPN"},
                                          std::pair{"exclude", "선택 앱 VPN 제외"}}) {
            auto* seg = findShown(page, QStringLiteral("mode_") + mode);
            QVERIFY(seg);
            auto* text = findShown(seg, QStringLiteral("modeText"));
            QCOMPARE(textOf(text), QString::fromUtf8(label));
            // The labels must fit uncut even in the 600 pixel window, and the label doubles as the
            // failure message.
            QVERIFY2(!text->property("truncated").toBool(), label);
            QCOMPARE(seg->property("current").toBool(), QLatin1String(mode) == QLatin1String("exclude"));
            // Tofu are the empty boxes drawn for missing glyphs; the check uses the item's own
            // font, since that is what has to cover the Korean text.
            QVERIFY(rendersWithoutTofu(textOf(text), text->property("font").value<QFont>()));
        }
        QCOMPARE(rowIds(page), (QStringList{"a.desktop", "b.desktop", "c.desktop"}));
        for (const auto& id : rowIds(page)) QVERIFY(!rowChecked(page, id));
        QVERIFY(findShown(page, QStringLiteral("appSearch")));
        // With nothing picked, excluding the chosen apps excludes nobody, so the line must say
        // that all apps use the VPN.
        QCOMPARE(textOf(findShown(page, QStringLiteral("applyLine"))), QStringLiteral("고른 앱이 없으면 모든 앱이 VPN을 사용합니다."));
        QCOMPARE(textOf(findShown(page, QStringLiteral("summaryLine"))), QStringLiteral("선택 앱 VPN 제외 · 선택 없음"));
        QCOMPARE(textOf(findShown(page, QStringLiteral("modeLabel"))), QStringLiteral("선택 앱 VPN 제외"));
        auto* pill = findShown(page, QStringLiteral("domainPill"));
        QCOMPARE(textOf(findShown(pill, QStringLiteral("pillLabel"))), QStringLiteral("도메인 제외 없음"));
        for (const QString& t : shownTexts(page)) QVERIFY2(!t.contains(QLatin1String("macOS")), qPrintable(t));

        // At most 520 wide, centred; the rows stay inside the window.
        auto* content = findShown(page, QStringLiteral("kestoPassContent"));
        // Each side keeps a margin of 16 until the cap applies. At 600 wide that would leave 568,
        // so at all the widths in this table the cap of 520 decides.
        QCOMPARE(content->width(), qMin(520.0, size.width() - 32.0));
        // The content's middle has to fall on the window's middle, for example 640 in a window of
        // 1280.
        QCOMPARE(content->mapToScene(QPointF(content->width() / 2, 0)).x(), size.width() / 2.0);
        auto* row = findShown(page, QStringLiteral("appRow_a.desktop"));
        QVERIFY(row->mapToScene(QPointF(row->width(), 0)).x() <= size.width());
        fx.grab(name);
        QVERIFY(fx.errors().isEmpty());
        // The light theme is a local that is about to be destroyed, so it is uninstalled while it
        // still exists.
        Theme::install(nullptr);
    }

    // Mouse: a mode, a check (the row moves first), the search; each mode keeps its own checks.
    void picksAppsWithTheMouse() {
        Controller c(false, false, desktopApps());
        QVERIFY(c.ready);
        QmlFixture fx;
        QVERIFY2(fx.load(kScreen, QSize(640, 720)), qPrintable(fx.errorText()));
        auto* page = fx.root();
        c.rig.clock->advance(1s);
        QTRY_COMPARE(rowIds(page).size(), 3);

        clickItem(fx.window(), findShown(page, QStringLiteral("appRow_c.desktop")));
        QTRY_VERIFY(rowChecked(page, QStringLiteral("c.desktop")));
        // The checked row moves up once the pointer leaves the list.
        QTest::mouseMove(fx.window(), QPoint(2, 2));
        QTRY_COMPARE(rowIds(page), (QStringList{"c.desktop", "a.desktop", "b.desktop"}));
        // The state receives the app's process name cc and not its id c.desktop.
        QCOMPARE(c.rig.state->splitTunnel().processes, QStringList{"cc"});
        QCOMPARE(textOf(findShown(page, QStringLiteral("summaryLine"))), QStringLiteral("VPN 제외 앱 1개 · 직접 연결"));

        // The checked row moved to the top: lay the page out again before aiming at the controls above it.
        fx.window()->grabWindow();
        clickItem(fx.window(), findShown(page, QStringLiteral("mode_allowOnly")));
        QTRY_COMPARE(c.rig.state->kestoPassMode(), QStringLiteral("allowOnly"));
        // The check made under exclude must not show under allowOnly, because the two modes hold
        // separate choices.
        QTRY_VERIFY(!rowChecked(page, QStringLiteral("c.desktop")));
        clickItem(fx.window(), findShown(page, QStringLiteral("appRow_b.desktop")));
        QTRY_VERIFY(rowChecked(page, QStringLiteral("b.desktop")));
        QCOMPARE(textOf(findShown(page, QStringLiteral("applyLine"))),
                 QStringLiteral("체크한 앱만 VPN을 사용하고, 나머지는 직접 연결합니다."));

        clickItem(fx.window(), findShown(page, QStringLiteral("mode_all")));
        // With all apps on the VPN there is nothing to pick, so both the list and the search field
        // have to go.
        QTRY_VERIFY(!findShown(page, QStringLiteral("appList")));
        QVERIFY(!findShown(page, QStringLiteral("appSearch")));
        QCOMPARE(textOf(findShown(page, QStringLiteral("applyLine"))), QStringLiteral("모든 앱이 VPN을 사용합니다."));
        clickItem(fx.window(), findShown(page, QStringLiteral("mode_exclude")));
        // Back in exclude, c is checked again and b, which was picked under allowOnly, is not:
        // neither choice was lost or mixed with the other.
        QTRY_VERIFY(rowChecked(page, QStringLiteral("c.desktop")));
        QVERIFY(!rowChecked(page, QStringLiteral("b.desktop")));

        auto* search = findShown(page, QStringLiteral("appSearch"));
        clickItem(fx.window(), search);
        // bb occurs only in the process name of b.desktop, neither in its id nor in its title, so
        // this shows that the search looks at process names.
        for (char ch : QByteArray("bb")) QTest::keyClick(fx.window(), ch);
        QTRY_COMPARE(rowIds(page), QStringList{"b.desktop"});
        // The field keeps its text, so the query is now bbzz and matches no app; a message takes
        // the place of the list.
        for (char ch : QByteArray("zz")) QTest::keyClick(fx.window(), ch);
        QTRY_COMPARE(textOf(findShown(page, QStringLiteral("listStateText"))), QStringLiteral("검색어와 맞는 앱이 없습니다."));
        QVERIFY(!findShown(page, QStringLiteral("appList")));
        QVERIFY(fx.errors().isEmpty());
    }

    // Keyboard: Tab walks the modes, the search and the list; arrows move; Space picks and checks.
    void picksAppsWithTheKeyboard() {
        Controller c(false, false, desktopApps());
        QVERIFY(c.ready);
        QmlFixture fx;
        QVERIFY2(fx.load(kScreen, QSize(640, 480)), qPrintable(fx.errorText()));
        auto* page = fx.root();
        c.rig.clock->advance(1s);
        QTRY_COMPARE(rowIds(page).size(), 3);
        auto* w = fx.window();
        auto* first = findShown(page, QStringLiteral("mode_all"));
        // Focus is placed directly on the first mode, so the walk starts from a known item
        // whatever the page focuses on opening.
        first->forceActiveFocus();
        QVERIFY(first->hasActiveFocus());
        QTest::keyClick(w, Qt::Key_Right);
        QVERIFY(findShown(page, QStringLiteral("mode_allowOnly"))->hasActiveFocus());
        // The arrow has only moved the focus; Space is what makes the focused mode the current
        // one.
        QTest::keyClick(w, Qt::Key_Space);
        QTRY_COMPARE(c.rig.state->kestoPassMode(), QStringLiteral("allowOnly"));
        // Tab goes on from allowOnly to exclude, so the modes are separate tab stops, and passing
        // over one does not pick it.
        QTest::keyClick(w, Qt::Key_Tab);
        QVERIFY(findShown(page, QStringLiteral("mode_exclude"))->hasActiveFocus());
        QTest::keyClick(w, Qt::Key_Tab);
        QVERIFY(findShown(page, QStringLiteral("appSearch"))->hasActiveFocus());
        QTest::keyClick(w, Qt::Key_Tab);
        auto* list = findShown(page, QStringLiteral("appList"));
        QVERIFY(list->hasActiveFocus());
        QCOMPARE(list->property("currentIndex").toInt(), 0);
        QTest::keyClick(w, Qt::Key_Down);
        QTest::keyClick(w, Qt::Key_Down);
        // Two steps down from row 0 reach row 2, which is c.desktop while nothing is checked.
        QCOMPARE(list->property("currentIndex").toInt(), 2);
        QTest::keyClick(w, Qt::Key_Space);
        QTRY_COMPARE(c.rig.state->splitTunnel().processes, QStringList{"cc"});
        // The checked row went first and the keyboard went with it.
        QTRY_COMPARE(rowIds(page).first(), QStringLiteral("c.desktop"));
        QTRY_COMPARE(list->property("currentIndex").toInt(), 0);
        // Tells whether the current row really followed the app. The order is now c, a, b, so an
        // index left at 2 would check b and leave two processes; on c the same key clears the
        // list.
        QTest::keyClick(w, Qt::Key_Space);
        QTRY_VERIFY(c.rig.state->splitTunnel().processes.isEmpty());
        QVERIFY(fx.errors().isEmpty());
    }

    // While connected the line says the change waits for the next connection; the summary asks for it.
    void connectedSaysChangesApplyNextTime() {
        StateRig rig;
        auto catalog = std::make_shared<GatedAppCatalog>(rig.clock);
        catalog->apps = desktopApps();
        rig.appCatalog = catalog;
        // The host's answers are scripted before the sign-in below, so the state comes up with a
        // tunnel that is already connected.
        rig.host->on(QStringLiteral("status"), ScriptedHost::status(QStringLiteral("connected")));
        rig.host->on(QStringLiteral("stop"), ScriptedHost::status(QStringLiteral("disconnected")));
        QVERIFY(rig.signedInWithCatalogue());
        QVERIFY(rig.state->status().isUp());
        AppState::setInstance(rig.state.get());
        QmlFixture fx;
        QVERIFY2(fx.load(kScreen, QSize(640, 480)), qPrintable(fx.errorText()));
        auto* page = fx.root();
        rig.clock->advance(1s);
        QTRY_COMPARE(rowIds(page).size(), 3);
        QCOMPARE(textOf(findShown(page, QStringLiteral("applyLine"))), QStringLiteral("변경 사항은 다음 연결부터 적용됩니다"));
        clickItem(fx.window(), findShown(page, QStringLiteral("appRow_a.desktop")));
        // One app has changed under a live tunnel, so the usual summary gets the reconnect notice
        // in front of it.
        QTRY_COMPARE(textOf(findShown(page, QStringLiteral("summaryLine"))), QStringLiteral("재연결 필요 · VPN 제외 앱 1개 · 직접 연결"));
        fx.grab(QStringLiteral("kestopass-connected-small"));
        QVERIFY(fx.errors().isEmpty());
        rig.settle();
    }

    // A change under a live tunnel offers the reconnect right there: one press stops it and dials the
    // same server again. Rows keep still while the pointer is over the list and re-order once it leaves.
    void reconnectsInPlaceAndRowsWaitForThePointer() {
        StateRig rig;
        auto catalog = std::make_shared<GatedAppCatalog>(rig.clock);
        catalog->apps = desktopApps();
        rig.appCatalog = catalog;
        QVERIFY(rig.signedInWithCatalogue());
        // The same reply serves start and status, so a later status query agrees with the dial and
        // does not undo it.
        const ScriptedHost::Reply up = ScriptedHost::status(QStringLiteral("connected"), QStringLiteral("WIDE 연결됨"), QStringLiteral("wide"));
        rig.host->on(QStringLiteral("start"), up);
        rig.host->on(QStringLiteral("status"), up);
        rig.host->on(QStringLiteral("stop"), ScriptedHost::status(QStringLiteral("disconnected")));
        QVERIFY(pending(rig.state->selectServer(rig.server(QStringLiteral("wide-kr-01")))).wait());
        auto dial = pending(rig.state->toggleConnection());
        // The dial is asynchronous; it is driven to its end before the phase is read.
        QVERIFY(rig.drive(dial));
        QCOMPARE(rig.state->status().phase, TunnelPhase::connected);
        AppState::setInstance(rig.state.get());
        QmlFixture fx;
        QVERIFY2(fx.load(kScreen, QSize(640, 720)), qPrintable(fx.errorText()));
        auto* page = fx.root();
        auto* w = fx.window();
        rig.clock->advance(1s);
        QTRY_COMPARE(rowIds(page).size(), 3);
        // A live tunnel alone must not offer a reconnect, only a choice that differs from the one
        // it was started with.
        QVERIFY(!findShown(page, QStringLiteral("kestoPassReconnect")));

        auto* row = findShown(page, QStringLiteral("appRow_c.desktop"));
        // The pointer is moved onto the row first, so the list already counts as hovered when the
        // click arrives.
        QTest::mouseMove(w, row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint());
        clickItem(w, row);
        QTRY_VERIFY(rowChecked(page, QStringLiteral("c.desktop")));
        // The check is set but the order is still a, b, c, because moving rows under the pointer
        // could make the next click hit another app.
        QCOMPARE(rowIds(page), (QStringList{"a.desktop", "b.desktop", "c.desktop"}));
        QTest::mouseMove(w, QPoint(2, 2));
        QTRY_COMPARE(rowIds(page), (QStringList{"c.desktop", "a.desktop", "b.desktop"}));

        auto* reconnect = findShown(page, QStringLiteral("kestoPassReconnect"));
        QVERIFY(reconnect);
        QCOMPARE(reconnect->property("text").toString(), QStringLiteral("지금 다시 연결"));
        fx.grab(QStringLiteral("kestopass-reconnect-offered"));
        // Counted right before the press, so the first dial is not mistaken for the new one.
        const int stops = rig.host->count(QStringLiteral("stop"));
        const int starts = rig.host->count(QStringLiteral("start"));
        // Rendering a frame lays out the page after the rows have moved, so the click lands where
        // the button now is.
        w->grabWindow();
        clickItem(w, reconnect);
        // The phase is still connected until the stop takes effect, so it cannot prove a redial by
        // itself; a further start command has to be seen as well.
        const auto redialled = [&] {
            return rig.host->count(QStringLiteral("start")) > starts && rig.state->status().phase == TunnelPhase::connected;
        };
        // Stopping and dialling depend on both the event loop and the manual clock, so the two are
        // advanced in turn. The limit of 400 rounds comes to 100 seconds of manual time but only
        // about 0.8 seconds of real waiting.
        for (int i = 0; i < 400 && !redialled(); ++i) {
            QTest::qWait(2);
            rig.clock->advance(250ms);
        }
        QVERIFY(redialled());
        QVERIFY(rig.host->count(QStringLiteral("stop")) > stops);
        QCOMPARE(rig.host->lastArguments(QStringLiteral("start")).value("server", Json()).value("server_id", std::string()),
                 std::string("wide-kr-01"));
        // The new choice rides with the new dial.
        QCOMPARE(rig.host->lastArguments(QStringLiteral("start")).value("processes", Json()), Json::array({"cc"}));
        // The new tunnel already carries the choice, so the offer and the notice in the summary
        // both have to disappear.
        QTRY_VERIFY(!findShown(page, QStringLiteral("kestoPassReconnect")));
        QVERIFY(!textOf(findShown(page, QStringLiteral("summaryLine"))).contains(QStringLiteral("재연결 필요")));
        QVERIFY(fx.errors().isEmpty());
        rig.settle();
    }

    void pillFollowsTheMergedBypassList() {
        // The service is running but nobody is signed in, so the page opens before there is a
        // bypass list.
        Controller c(true);
        QVERIFY(c.ready);
        QmlFixture fx;
        QVERIFY2(fx.load(kScreen, QSize(600, 900)), qPrintable(fx.errorText()));
        auto* pill = findShown(fx.root(), QStringLiteral("domainPill"));
        auto* icon = findShown(pill, QStringLiteral("pillIcon"));
        QCOMPARE(textOf(findShown(pill, QStringLiteral("pillLabel"))), QStringLiteral("도메인 제외 없음"));
        QCOMPARE(icon->property("name").toString(), QStringLiteral("globe"));
        QCOMPARE(pill->property("tone").value<QColor>(), themeColor("textMuted"));

        // Signing in fetches the service's five domains; the open page follows.
        QVERIFY(!c.rig.signIn());
        // The page is not loaded again: label, icon and colour have to change through their
        // bindings once the list has arrived.
        QTRY_COMPARE(textOf(findShown(pill, QStringLiteral("pillLabel"))), QStringLiteral("도메인 제외 5개"));
        QCOMPARE(icon->property("name").toString(), QStringLiteral("globeOff"));
        QCOMPARE(pill->property("tone").value<QColor>(), themeColor("accent"));
        fx.grab(QStringLiteral("kestopass-domains-narrow"));
        QVERIFY(fx.errors().isEmpty());
    }

    void domainsWide() {
        Controller c(true, true);
        QVERIFY(c.ready);
        // Waits for the merged list before the page is loaded, so the label can be compared below
        // without polling.
        QTRY_VERIFY(!c.rig.state->splitTunnel().bypassDomains.isEmpty());
        QmlFixture fx;
        QVERIFY2(fx.load(kScreen, QSize(1280, 800)), qPrintable(fx.errorText()));
        QCOMPARE(textOf(findShown(fx.root(), QStringLiteral("pillLabel"))), QStringLiteral("도메인 제외 5개"));
        fx.grab(QStringLiteral("kestopass-domains-wide"));
        QVERIFY(fx.errors().isEmpty());
    }

    void openingLoadsAppsOnlyWhileEmptyAndNotTwiceAtOnce() {
        // No apps are given, so the catalogue answers its first load with an empty list.
        Controller c(false);
        QVERIFY(c.ready);
        auto& catalog = *c.catalog;
        QmlFixture first;
        QVERIFY2(first.load(kScreen, QSize(600, 900)), qPrintable(first.errorText()));
        QTRY_COMPARE(catalog.asks, 1);
        // The answer is held back until the clock moves, which keeps the load running while the
        // second page opens.
        QVERIFY(c.rig.state->loadingApps());

        // A second page while the first load runs does not ask again.
        QmlFixture second;
        QVERIFY2(second.load(kScreen, QSize(600, 900)), qPrintable(second.errorText()));
        // Something that must not happen cannot be waited for. Draining runs the work already
        // queued, so a second request would have been counted by now.
        ManualClock::drain();
        QCOMPARE(catalog.asks, 1);
        c.rig.clock->advance(1s);
        QTRY_VERIFY(!c.rig.state->loadingApps());

        // Still empty (as always here): the next page asks again.
        catalog.apps = {SplitTunnelApp{QStringLiteral("a.desktop"), QStringLiteral("A"), {QStringLiteral("a")}}};
        // The catalogue got its app before this page opened, so the answer to this second request
        // brings the list that the fourth page finds.
        QmlFixture third;
        QVERIFY2(third.load(kScreen, QSize(600, 900)), qPrintable(third.errorText()));
        QTRY_COMPARE(catalog.asks, 2);
        c.rig.clock->advance(1s);
        QTRY_COMPARE(c.rig.state->installedAppCount(), 1);

        // Once there is a list, opening leaves it alone.
        QmlFixture fourth;
        QVERIFY2(fourth.load(kScreen, QSize(600, 900)), qPrintable(fourth.errorText()));
        ManualClock::drain();
        QCOMPARE(catalog.asks, 2);
        QVERIFY(!c.rig.state->loadingApps());
        // The four pages stay open to the end, so errors caused by later loads would also show up
        // in the earlier ones.
        for (auto* fx : {&first, &second, &third, &fourth}) QVERIFY(fx->errors().isEmpty());
    }

    // The shell hides a tab it leaves, and a pushed page is hidden under the next one;
    // the scroll position must survive both.
    void scrollPositionSurvivesBeingHidden_data() {
        QTest::addColumn<bool>("embedded");
        QTest::newRow("tab") << true;
        QTest::newRow("pushed") << false;
    }
    void scrollPositionSurvivesBeingHidden() {
        QFETCH(bool, embedded);
        Controller c(false);
        QVERIFY(c.ready);
        QmlFixture fx;
        QVERIFY2(fx.load(kScreen, QSize(360, 300)), qPrintable(fx.errorText()));
        fx.root()->setProperty("embedded", embedded);
        auto* flick = findShown(fx.root(), QStringLiteral("kestoPassFlick"));
        // The furthest the content can scroll: its full height less the part that is visible.
        const qreal room = flick->property("contentHeight").toReal() - flick->height();
        // Without room to scroll the position would be 0 before and after, and the comparison
        // below would prove nothing.
        QVERIFY2(room > 20, "the content should scroll in a short window");
        flick->setProperty("contentY", room);
        fx.root()->setVisible(false);
        // Handlers that react to the visibility change run here, and again after the page is
        // shown, so a reset of the position would have happened before the check.
        ManualClock::drain();
        fx.root()->setVisible(true);
        ManualClock::drain();
        QCOMPARE(flick->property("contentY").toReal(), room);
        fx.grab(QStringLiteral("kestopass-scrolled-short-") + (embedded ? "tab" : "pushed"));
        QVERIFY(fx.errors().isEmpty());
    }
};

// Registers the class with the test registry; the moc include has to stay below the class it
// belongs to.
TOVAR_TEST(SplitTunnelScreenTest)
#include "split_tunnel_screen_test.moc"
