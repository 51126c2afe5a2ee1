/*
 * Drives the QML shell in a window with synthetic keys and through Qt's accessibility interface,
 * then compares focus, controller state, page stack and item geometry with what a user should
 * meet. All tests but the long-list one build a SignedInShell: its constructor starts the service,
 * boots a controller on a StateRig, signs in and publishes the controller as the AppState
 * instance, and open() then loads the shell on top. Tests that need special state arrange it
 * between those two steps. Helpers reduce focus, rows and accessible data to plain values, and
 * dialEnds pushes the manual clock until a started dial has failed. Teardown runs in reverse, with
 * the window gone before the controller.
 */
#include "core/async.h"
#include "services/latency_probe.h"
#include "state/app_state.h"
#include "state_rig.h"
#include "support/qml_fixture.h"
#include "support/screen_helpers.h"
#include "support/test_registry.h"
#include "ui/shell/shell_navigator.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/theme.h"

#include <QAccessible>
#include <QCoro/QCoroSignal>

using namespace tovar;
using namespace tovar::test;
using namespace std::chrono_literals;

namespace {

const QUrl kShell(QStringLiteral("qrc:/Tovar/ui/shell/AppShell.qml"));
// The key under which the demo service counts list requests; the Ctrl+R test compares the count
// before and after the key.
const QString kServersRequest = QStringLiteral("GET /servers/available");

// Times every row at 42 ms except one it cannot reach; holds the first rows
// until released, so a test sees the run under way.
class FakeProbe : public LatencyProbe {
public:
    // The base class wants a clock, so it gets one of its own, separate from the rig's; measure()
    // below does not read it, and advancing the rig's clock does not release a held row.
    FakeProbe() : LatencyProbe(std::make_shared<ManualClock>()) {}
    // The server is taken by value because the coroutine may be suspended for long, and a
    // reference could outlive what it points to. The method is const in the base, so the cast is
    // what lets it count calls and wait on its own signal.
    QCoro::Task<std::optional<qint64>> measure(VpnServer server) const override {
        auto* self = const_cast<FakeProbe*>(this);
        ++self->calls;
        // The flag is read once, on entry. One fired() wakes the rows already waiting, but a row
        // measured later looks at the flag again, so a release has to clear `hold` first and emit
        // second.
        if (self->hold) co_await qCoro(&self->release, &ClockSignal::fired);
        // Compared after the wait, so a test can pick the unreachable server while the rows are
        // still held.
        if (server.id == unreachable) co_return std::nullopt;
        co_return qint64(42);
    }
    // Set before the rig is built if the first run is to be caught; see the SignedInShell
    // constructor.
    bool hold = false;
    QString unreachable;
    int calls = 0;
    // Fired by the test or by ~SignedInShell to resume held rows.
    ClockSignal release;
};

// A named choice instead of a bare bool, so a call such as open(size, ScreenReader::on) explains
// itself.
enum class ScreenReader { off, on };
// Wide enough for the two-column home; 640 x 480 is the size the tests use for the one-column
// layout.
const QSize kDefaultSize(1120, 760);

// A signed-in controller and, once opened, the shell in a window of its own.
struct SignedInShell {
    // Declared first, so it is destroyed last, after the window, the probe pointer and the error
    // text.
    StateRig rig;
    // Shared with the rig, which gets the same pointer before build(); the test keeps this one to
    // hold, release and configure the probe.
    std::shared_ptr<FakeProbe> probe = std::make_shared<FakeProbe>();
    // True only when the service, the boot and the sign-in have succeeded and the instance is
    // published. Tests that change state before open() check this first, since the controller may
    // be missing otherwise.
    bool ready = false;

private:
    // Held by pointer so the destructor can end the window's life early, at a chosen point,
    // instead of waiting for member destruction.
    std::unique_ptr<QmlFixture> window_ = std::make_unique<QmlFixture>();
    // The first failure of the constructor, or the load error of open().
    QString error_;
    // Remembers that open() switched accessibility on, so the destructor switches it off again.
    bool reader_ = false;

public:
    // A shorthand for the tests. It binds to *window_, so it must stay declared after window_,
    // because members are initialised in declaration order. It is dangling once the destructor
    // resets the window.
    QmlFixture& fx = *window_;

    // Cannot report failure by return value, so it stops at the first failed step and leaves
    // `ready` false with the reason in error_. Destruction still works from each of these early
    // returns as far as the probe and window go, since both exist before the body runs.
    explicit SignedInShell(bool holdProbe = false) {
        // Comes before the sign-in, because latencies are measured without any shell being open; a
        // later hold could miss the first rows.
        probe->hold = holdProbe;
        if (!rig.startService()) {
            error_ = rig.error();
            return;
        }
        // The rig has to know the probe before build(), which creates the controller.
        rig.latencyProbe = probe;
        rig.build();
        if (!rig.boot()) {
            error_ = QStringLiteral("the boot failed");
            return;
        }
        // The result is inverted compared with the steps above: an empty optional means success
        // and a value is the error text.
        if (auto failed = rig.signIn()) {
            error_ = *failed;
            return;
        }
        // Published before a test can call open(), so the shell finds a signed-in controller from
        // its first binding on.
        AppState::setInstance(rig.state.get());
        ready = true;
    }
    // Loads the shell; with the screen reader on, Qt's accessibility is live
    // until the shell goes.
    bool open(QSize size = kDefaultSize, ScreenReader reader = ScreenReader::off) {
        // The constructor's error is kept, so a test that prints error() after a failed open()
        // shows the real cause.
        if (!ready) return false;
        if (reader == ScreenReader::on) {
            // Switched on before the load, so the shell's items are created with accessibility
            // active. The flag is set right away, and a failed load is therefore cleaned up too.
            QAccessible::setActive(true);
            reader_ = true;
        }
        if (fx.load(kShell, size)) return true;
        // Copied now, so the message can still be read through error() like the constructor's.
        error_ = fx.errorText();
        return false;
    }
    QString error() const { return error_; }

    ~SignedInShell() {
        // The order below matters. Accessibility ends while the items still exist, then the window
        // goes, then held work is released, then the rig settles, and the instance is cleared
        // last.
        if (reader_) QAccessible::setActive(false);
        // The window goes before the controller it shows.
        window_.reset();
        // A test that failed early can leave rows suspended on the signal. They are let go before
        // settle(), so that no measurement is still waiting for a signal that nothing else would
        // send.
        if (probe->hold) {
            probe->hold = false;
            emit probe->release.fired();
        }
        // Lets work in flight finish while the controller is still the published instance.
        rig.settle();
        AppState::setInstance(nullptr);
    }
};

// The name of the control that holds the keyboard focus: its own object name,
// or that of the nearest named item above it.
QString focusName(QQuickWindow* w) {
    // Stays empty when nothing has the focus or no item on the way up has a name; a comparison
    // then fails with an empty string instead of crashing.
    QString name;
    // Climbs to the root even after a name is found, because the list may sit further up. With the
    // focus on serverRow_x, `name` becomes "serverRow_x" first, and the climb then meets
    // serverListView and returns that instead.
    for (QQuickItem* i = w->activeFocusItem(); i; i = i->parentItem()) {
        // Inside the list the focus sits on the current row; the list is the stop.
        if (i->objectName() == QStringLiteral("serverListView")) return i->objectName();
        // Only the first non-empty name is kept, which is the nearest one.
        if (name.isEmpty()) name = i->objectName();
    }
    return name;
}

// Sends one Tab and reports where it landed; with Shift as the modifier it walks backwards.
QString tab(QQuickWindow* w, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(w, Qt::Key_Tab, mods);
    return focusName(w);
}

// Tabs until the named control has the focus; false after a whole round.
bool tabTo(QQuickWindow* w, const QString& name) {
    // At least one Tab is sent, so a control that already has the focus is reached again only
    // after a full round. The home has 16 or 17 stops, so 80 presses cover more than four rounds,
    // and the bound ends the loop when the name is not a stop.
    for (int i = 0; i < 80; ++i)
        if (tab(w) == name) return true;
    return false;
}

// Maps the item's own box into window coordinates, so boxes of items with different parents can be
// compared.
QRectF sceneRect(QQuickItem* i) { return i->mapRectToScene(QRectF(0, 0, i->width(), i->height())); }

// Collects rows in the order of the item tree, which need not be their order on screen. Visible
// here means the item's flag: a row that is scrolled or clipped out of sight still counts, so
// tests about what can be seen also compare rectangles.
QList<QQuickItem*> shownRows(QQuickItem* from) {
    QList<QQuickItem*> rows;
    // A std::function, because the lambda calls itself and needs a name to capture.
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* i) {
        // Stops at a hidden item and skips everything below it, so the rows of a hidden page are
        // left out.
        if (!i || !i->isVisible()) return;
        if (i->objectName().startsWith(QStringLiteral("serverRow_"))) rows << i;
        for (auto* c : i->childItems()) walk(c);
    };
    walk(from);
    return rows;
}

// Drives the manual clock until the dial started after epoch `since` has
// failed (the rig has no host bridge), so no dial is left running.
bool dialEnds(StateRig& rig, qint64 since) {
    // The epoch must have moved past `since`, or the error line of an earlier dial would count as
    // the end of this one. Callers therefore read connectEpoch() before they press the key. The
    // phase checks rule out a dial that already shows an error but is still working or winding
    // down.
    const auto settled = [&] {
        const QString phase = rig.state->phaseName();
        return rig.state->connectEpoch() > since && rig.state->statusLineIsError() &&
               phase != QStringLiteral("preparing") && phase != QStringLiteral("connecting") &&
               phase != QStringLiteral("disconnecting");
    };
    // Real replies (the service) and the manual clock (the engine) both move the dial.
    for (int i = 0; i < 900 && !settled(); ++i) {
        // Each turn gives real events 2 ms and the manual clock 100 ms. The 900 turns allow about
        // 1.8 s of real waiting at the least and 90 s of engine time.
        QTest::qWait(2);
        rig.clock->advance(100ms);
    }
    // Asked again, since the loop also ends when the turns run out.
    return settled();
}

// Types text a key at a time, as an input method commits it.
void typeText(QQuickWindow* w, const QString& text) {
    // Goes by UTF-16 unit, so "도쿄" is two press and release pairs. The text travels with the event
    // and the key code stays unknown, because a Hangul syllable has no key of its own.
    for (QChar c : text) {
        QTest::sendKeyEvent(QTest::Press, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

QString accessibleName(QQuickItem* item) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(item);
    return a ? a->text(QAccessible::Name) : QStringLiteral("<none>");
}
// NoRole stands for an item without an interface, and it matches none of the roles expected here.
QAccessible::Role accessibleRole(QQuickItem* item) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(item);
    return a ? a->role() : QAccessible::NoRole;
}

// Where a control of the accessibility table lives: a tab or a pushed page.
QQuickItem* openWhere(QQuickItem* shell, const QString& where) {
    // The result is the scope for later searches: the whole shell for a tab, just the page on top
    // for a pushed one. That matters for names such as backButton, which appear on several pages.
    auto* stack = shell->property("pageStack").value<QQuickItem*>();
    // Tabs are switched by index, 0 for the home and 2 for the settings, with nothing pushed.
    if (where == QStringLiteral("home")) ShellScope::goTo(shell, 0);
    else if (where == QStringLiteral("settings")) ShellScope::goTo(shell, 2);
    else {
        // The last case is the fallback: "devices" leads to the device manager, and so would a
        // misspelled name.
        const QString url = where == QStringLiteral("account") ? QStringLiteral("qrc:/Tovar/ui/account/AccountScreen.qml")
                            : where == QStringLiteral("support") ? QStringLiteral("qrc:/Tovar/ui/support/SupportScreen.qml")
                            : where == QStringLiteral("appcheck") ? QStringLiteral("qrc:/Tovar/ui/support/AppCheckScreen.qml")
                                                                   : QStringLiteral("qrc:/Tovar/ui/account/DeviceManagerScreen.qml");
        // A page that cannot be pushed gives null, which callers check or would see as a missing
        // scope.
        if (!ShellScope::push(shell, QUrl(url), {})) return nullptr;
        // Waits for the page transition for up to 5 s. On timeout it carries on with whatever page
        // is current, and the caller's own checks decide.
        QDeadlineTimer t(5000);
        while (stack->property("busy").toBool() && !t.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return stack->property("currentItem").value<QQuickItem*>();
    }
    return shell;
}

// Triggers the control the way assistive technology does, without mouse or key. False means the
// item offers no press action; true means the action was sent, so callers still check its effect.
bool pressAccessibly(QQuickItem* item) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(item);
    if (!a || !a->actionInterface()) return false;
    if (!a->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction())) return false;
    a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    return true;
}

}  // namespace

// Qt Test runs the private slots one by one, and a slot named like another plus "_data" supplies
// the rows it is repeated for. Every test builds its own controller and window, so order between
// tests does not matter.
class ShellKeyboardTest : public TestCase {
    Q_OBJECT
private slots:
    // Runs after each test and each data row, also after a failed check has returned early. It
    // clears the two process-wide pointers, so the next test starts without a stale controller or
    // theme.
    void cleanup() {
        AppState::setInstance(nullptr);
        Theme::install(nullptr);
    }

    // Tab walks every control of the home tab in reading order, then the
    // navigation bar, and comes round again; the same order in both layouts.
    void tabWalksTheHomeInOrder_data() {
        // The same expected order is checked for both rows, which is what ties the two layouts
        // together.
        QTest::addColumn<QSize>("size");
        QTest::newRow("smallest window, one column") << QSize(640, 480);
        QTest::newRow("default window, two columns") << QSize(1120, 760);
    }
    void tabWalksTheHomeInOrder() {
        QFETCH(QSize, size);
        SignedInShell s;
        QVERIFY2(s.open(size), qPrintable(s.error()));
        auto* w = s.fx.window();
        // The order is the claim under test: a control added to the home or moved there needs its
        // place in this list.
        QStringList expected{QStringLiteral("refreshButton"), QStringLiteral("menuButton"),
                             QStringLiteral("connectOrb")};
        // 서버 고정 is off while already chosen, so the keyboard passes it by.
        if (s.rig.state->assignModeName() != QStringLiteral("fixed")) expected << QStringLiteral("fixedPill");
        // The list view counts as one stop however many rows it holds, because focusName reports
        // the view and not the row.
        expected << QStringLiteral("autoPill") << QStringLiteral("tab_all") << QStringLiteral("tab_prx")
                 << QStringLiteral("tab_ikev2") << QStringLiteral("tab_wide") << QStringLiteral("regionChip") << QStringLiteral("sortChip") << QStringLiteral("serverSearch") << QStringLiteral("favoritesToggle")
                 << QStringLiteral("serverListView") << QStringLiteral("navItem0") << QStringLiteral("navItem1")
                 << QStringLiteral("navItem2");
        QStringList walked;
        // A fresh window starts before its first control, so as many Tabs as names should land on
        // each name once. The names are collected first and compared as a whole, so a failure
        // shows where the order breaks.
        for (int i = 0; i < expected.size(); ++i) walked << tab(w);
        QCOMPARE(walked, expected);
        // One Tab more wraps to the first stop. From there Shift+Tab has to wrap back to the last,
        // so these two lines depend on their order.
        QCOMPARE(tab(w), expected.first());
        QCOMPARE(tab(w, Qt::ShiftModifier), expected.last());

        // The ring shows on the control the keyboard reached.
        QVERIFY(tabTo(w, QStringLiteral("connectOrb")));
        auto* orb = findShown(s.fx.root(), QStringLiteral("connectOrb"));
        // findShown returns only what is showing, so a hidden ring counts as no ring; the opposite
        // check after the mouse press relies on the same.
        QVERIFY(findShown(orb, QStringLiteral("focusRing")));
        s.fx.grab(QStringLiteral("shell-focus-ring-orb-%1x%2").arg(size.width()).arg(size.height()));
        // A mouse press ends keyboard mode: no ring is left behind; the next key brings it back.
        clickItem(w, findShown(s.fx.root(), QStringLiteral("navItem0")));
        QVERIFY(!findShown(orb, QStringLiteral("focusRing")));
        // A single Tab is enough to return to keyboard mode, and the ring must then appear on a
        // control other than the one that had it before.
        QVERIFY(tabTo(w, QStringLiteral("autoPill")));
        QVERIFY(findShown(findShown(s.fx.root(), QStringLiteral("autoPill")), QStringLiteral("focusRing")));
        // The fixture gathers the QML errors of the run; a test that behaves well but leaves an
        // error there still fails.
        QVERIFY(s.fx.errors().isEmpty());
    }

    void keysDriveTheHome() {
        SignedInShell s;
        QVERIFY2(s.open(QSize(640, 480)), qPrintable(s.error()));
        auto* w = s.fx.window();
        auto* shell = s.fx.root();
        // The list part below moves Down once and expects the next index, so it needs a second
        // row.
        QVERIFY(shownRows(shell).size() >= 2);

        // Protocol tabs: the arrows choose the neighbouring tab and keep the focus on it.
        runSync(s.rig.state->setServerTab(ServerTab::all));
        // The tab was set to "all" first, so Right has a known neighbour to land on.
        QVERIFY(tabTo(w, QStringLiteral("tab_all")));
        QTest::keyClick(w, Qt::Key_Right);
        // The controller takes the change asynchronously, so the state is polled, while the focus
        // moves with the key event itself and is compared at once.
        QTRY_COMPARE(s.rig.state->serverTabName(), QStringLiteral("prx"));
        QCOMPARE(focusName(w), QStringLiteral("tab_prx"));
        QTest::keyClick(w, Qt::Key_Left);
        QTRY_COMPARE(s.rig.state->serverTabName(), QStringLiteral("all"));

        // The region chip opens its menu; Down and Enter choose the next entry.
        QVERIFY(tabTo(w, QStringLiteral("regionChip")));
        QTest::keyClick(w, Qt::Key_Return);
        auto* chip = findShown(shell, QStringLiteral("regionChip"));
        auto* menu = chip->property("menu").value<QObject*>();
        // Keys sent while the menu is still opening could go elsewhere, so the test waits until it
        // is fully open.
        QTRY_VERIFY(menu->property("opened").toBool());
        // Read before the choice, because the test asks for a change of region and does not depend
        // on which one the service lists first.
        const QString before = s.rig.state->regionFilterName();
        QTest::keyClick(w, Qt::Key_Down);
        QTest::keyClick(w, Qt::Key_Return);
        // A Qt Quick popup drops `opened` as soon as it starts to close, while `visible` stays
        // true until the exit transition is over. Waiting for `visible` means the menu is really
        // gone.
        QTRY_VERIFY(!menu->property("visible").toBool());
        QTRY_VERIFY(s.rig.state->regionFilterName() != before);
        QCOMPARE(focusName(w), QStringLiteral("regionChip"));
        // Puts the full list back, since the list steps further down need their rows.
        runSync(s.rig.state->setRegionFilter(RegionFilter::all));

        // Favourites only: Space toggles it.
        QVERIFY(tabTo(w, QStringLiteral("favoritesToggle")));
        // Pressed twice in all, with a wait in between, so the filter is proven in both directions
        // and ends where it began.
        QTest::keyClick(w, Qt::Key_Space);
        QTRY_VERIFY(s.rig.state->favoritesOnly());
        QTest::keyClick(w, Qt::Key_Space);
        QTRY_VERIFY(!s.rig.state->favoritesOnly());

        // The list: Down moves, Space selects, F stars, Enter connects.
        QVERIFY(tabTo(w, QStringLiteral("serverListView")));
        auto* view = findShown(shell, QStringLiteral("serverListView"));
        // The starting row is read and not assumed, so the check is about one step, wherever the
        // list begins.
        const int start = view->property("currentIndex").toInt();
        QTest::keyClick(w, Qt::Key_Down);
        QCOMPARE(view->property("currentIndex").toInt(), start + 1);
        // The delegate after the move. Its id links the row on screen with the server the
        // controller reports below.
        auto* current = view->property("currentItem").value<QQuickItem*>();
        const QString id = current->property("serverId").toString();
        QVERIFY(findShown(current, QStringLiteral("focusRing")));
        QTest::keyClick(w, Qt::Key_Space);
        QTRY_COMPARE(s.rig.state->selectedServer()->id, id);
        // The keyboard's ring and the chosen server's outline differ in colour.
        const QColor ring = findShown(current, QStringLiteral("focusRing"))->property("border").value<QObject*>()
                                ->property("color").value<QColor>();
        // The outline takes its chosen colour with the row's `selected` property, so the colour is
        // read only after that has turned true.
        QTRY_VERIFY(current->property("selected").toBool());
        const QColor outline = current->property("border").value<QObject*>()->property("color").value<QColor>();
        // Keyboard position and chosen server can meet on one row, as they do here. A contrast
        // ratio above 2 keeps them apart, and the message prints both colours.
        QVERIFY2(contrastRatio(ring, outline) > 2, qPrintable(ring.name() + QStringLiteral(" vs ") + outline.name()));
        QTest::keyClick(w, Qt::Key_F);
        QTRY_VERIFY(s.rig.state->isFavorite(id));
        s.fx.grab(QStringLiteral("shell-focus-ring-row"));
        // Moves away from the fixed mode on purpose. Enter on a row has to switch back to it, and
        // the check after the dial would prove nothing if the mode were fixed already.
        runSync(s.rig.state->setAssignMode(ServerAssignMode::auto_));
        QCOMPARE(focusName(w), QStringLiteral("serverListView"));
        // Taken right before the key, so that dialEnds waits for the dial started by this Enter.
        qint64 epoch = s.rig.state->connectEpoch();
        QTest::keyClick(w, Qt::Key_Return);
        QVERIFY(dialEnds(s.rig, epoch));
        QCOMPARE(s.rig.state->assignModeName(), QStringLiteral("fixed"));
        QCOMPARE(s.rig.state->selectedServer()->id, id);

        // The navigation bar: one stop, the arrows move along it.
        QVERIFY(tabTo(w, QStringLiteral("navItem0")));
        QTest::keyClick(w, Qt::Key_Right);
        QCOMPARE(shell->property("index").toInt(), 1);
        QCOMPARE(focusName(w), QStringLiteral("navItem1"));
        QTest::keyClick(w, Qt::Key_Right);
        QCOMPARE(shell->property("index").toInt(), 2);
        QTest::keyClick(w, Qt::Key_Right);
        // Right on the last item stays at index 2 instead of wrapping round; the two Lefts that
        // follow then lead exactly back to 0.
        QCOMPARE(shell->property("index").toInt(), 2);
        QTest::keyClick(w, Qt::Key_Left);
        QTest::keyClick(w, Qt::Key_Left);
        QCOMPARE(shell->property("index").toInt(), 0);

        // Space on the orb dials, as a click does.
        QVERIFY(tabTo(w, QStringLiteral("connectOrb")));
        // Read afresh, because the dial from the list has already raised the epoch.
        epoch = s.rig.state->connectEpoch();
        QTest::keyClick(w, Qt::Key_Space);
        QVERIFY(dialEnds(s.rig, epoch));
        QVERIFY(s.fx.errors().isEmpty());
    }

    void shortcutsAndPageKeys() {
        SignedInShell s;
        QVERIFY2(s.open(), qPrintable(s.error()));
        auto* w = s.fx.window();
        auto* shell = s.fx.root();
        auto* stack = shell->property("pageStack").value<QQuickItem*>();

        // The digit is one more than the index: Ctrl+2 gives index 1, Ctrl+3 gives 2, Ctrl+1 gives
        // 0.
        QTest::keyClick(w, Qt::Key_2, Qt::ControlModifier);
        QCOMPARE(shell->property("index").toInt(), 1);
        QTest::keyClick(w, Qt::Key_3, Qt::ControlModifier);
        QCOMPARE(shell->property("index").toInt(), 2);
        QTest::keyClick(w, Qt::Key_1, Qt::ControlModifier);
        QCOMPARE(shell->property("index").toInt(), 0);

        // Signing in may already have fetched the list, so the test compares with the count so far
        // and not with zero.
        const int requests = s.rig.demo.requests(kServersRequest);
        QTest::keyClick(w, Qt::Key_R, Qt::ControlModifier);
        QTRY_VERIFY(s.rig.demo.requests(kServersRequest) > requests);
        // Lets the refresh finish before the page tests begin, so late replies do not mix with
        // them.
        s.rig.settle();

        // Each closing key pops a page opened from the menu by keyboard.
        const QList<QKeyCombination> closers{QKeyCombination(Qt::Key_Escape),
                                             QKeyCombination(Qt::Key_Backspace),
                                             QKeyCombination(Qt::AltModifier, Qt::Key_Left)};
        auto* menu = shell->property("homeMenu").value<QObject*>();
        // Each round starts and ends on the home with a stack of depth 1, so the three keys are
        // tested under equal conditions.
        for (const QKeyCombination& key : closers) {
            QVERIFY(tabTo(w, QStringLiteral("menuButton")));
            QTest::keyClick(w, Qt::Key_Space);
            QTRY_VERIFY(menu->property("opened").toBool());
            // The menu opens with the focus on its first entry, so Down and Up have a fixed point
            // to leave and return to.
            QCOMPARE(focusName(w), QStringLiteral("menuAccount"));
            QTest::keyClick(w, Qt::Key_Down);
            QCOMPARE(focusName(w), QStringLiteral("menuKestoPass"));
            QTest::keyClick(w, Qt::Key_Up);
            QCOMPARE(focusName(w), QStringLiteral("menuAccount"));
            QTest::keyClick(w, Qt::Key_Return);
            // Depth 1 is the tabs alone; the account page makes it 2.
            QTRY_COMPARE(stack->property("depth").toInt(), 2);
            // The closing key waits for the transition, so it meets a settled page and tests the
            // key, not a race with the animation.
            QTRY_VERIFY(!stack->property("busy").toBool());
            QTest::keyClick(w, key.key(), key.keyboardModifiers());
            QTRY_COMPARE(stack->property("depth").toInt(), 1);
            QTRY_VERIFY(!stack->property("busy").toBool());
        }
        // Escape closes the menu itself, not the tab under it.
        QMetaObject::invokeMethod(shell, "openHomeMenu");
        // Opened by a method call this time, because only the closing is of interest.
        QTRY_VERIFY(menu->property("opened").toBool());
        QTest::keyClick(w, Qt::Key_Escape);
        QTRY_VERIFY(!menu->property("visible").toBool());

        // A tab shortcut from a pushed page closes the page.
        QMetaObject::invokeMethod(shell, "pushUrl", Q_ARG(QVariant, QStringLiteral("qrc:/Tovar/ui/support/SupportScreen.qml")),
                                  Q_ARG(QVariant, QVariant()));
        // The page is on top before the shortcut is sent; otherwise a depth of 1 afterwards could
        // simply mean it had not been pushed yet.
        QTRY_COMPARE(stack->property("depth").toInt(), 2);
        QTRY_VERIFY(!stack->property("busy").toBool());
        QTest::keyClick(w, Qt::Key_3, Qt::ControlModifier);
        // Both results count: the page is gone and the tab under it has changed.
        QTRY_COMPARE(stack->property("depth").toInt(), 1);
        QCOMPARE(shell->property("index").toInt(), 2);

        // Ctrl+Shift+C dials from any tab.
        const qint64 epoch = s.rig.state->connectEpoch();
        // The shell is on the settings tab here, where no orb is in view, so the shortcut cannot
        // be working through the orb's focus.
        QTest::keyClick(w, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(dialEnds(s.rig, epoch));
        QVERIFY(s.fx.errors().isEmpty());
    }

    // The settings cards, the theme picker and the FAQ by keyboard.
    void settingsAndSupportByKeyboard() {
        SignedInShell s;
        QVERIFY2(s.open(QSize(640, 480)), qPrintable(s.error()));
        auto* w = s.fx.window();
        auto* shell = s.fx.root();
        QTest::keyClick(w, Qt::Key_3, Qt::ControlModifier);
        // The old value is kept so the test expects a flip and does not depend on the default.
        const bool autoSwitch = s.rig.state->autoSwitchServer();
        QVERIFY(tabTo(w, QStringLiteral("autoSwitchToggle")));
        QTest::keyClick(w, Qt::Key_Space);
        QTRY_COMPARE(s.rig.state->autoSwitchServer(), !autoSwitch);

        // The theme card is below the fold at this size: the page follows the focus.
        QVERIFY(tabTo(w, QStringLiteral("themeCard")));
        auto* card = findShown(shell, QStringLiteral("themeCard"));
        auto* page = findShown(shell, QStringLiteral("settingsPage"));
        // The whole card has to lie inside the page's box, which at this height requires that the
        // focus scrolled the page.
        QVERIFY(sceneRect(page).contains(sceneRect(card)));
        s.fx.grab(QStringLiteral("settings-focus-ring-card-640x480"));
        QTest::keyClick(w, Qt::Key_Return);
        // Assigned inside the polling check below, which repeats the search until the option is
        // showing.
        QQuickItem* sheet = nullptr;
        // The search starts at the window's content item, because popups are placed in the
        // window's overlay and not below the item that opened them.
        QTRY_VERIFY((sheet = findShown(w->contentItem(), QStringLiteral("themeOption_dark"))));
        // The keyboard starts on the current mode; Up moves to light.
        QCOMPARE(focusName(w), QStringLiteral("themeOption_") + s.rig.state->themeMode());
        QTest::keyClick(w, Qt::Key_Up);
        QTest::keyClick(w, Qt::Key_Return);
        QTRY_COMPARE(s.rig.state->themeMode(), QStringLiteral("light"));

        // The PRX picker opens with Enter and takes the arrows.
        QVERIFY(tabTo(w, QStringLiteral("prxModePicker")));
        QTest::keyClick(w, Qt::Key_Return);
        // The arrows are sent only when an option is showing; earlier presses would miss the
        // picker.
        QTRY_VERIFY(findShown(w->contentItem(), QStringLiteral("prxOption_tcp")));
        // Two steps from the option the picker opens on lead to "tcp", so a change in the order of
        // the options or in the default has to be followed here.
        QTest::keyClick(w, Qt::Key_Down);
        QTest::keyClick(w, Qt::Key_Down);
        QTest::keyClick(w, Qt::Key_Return);
        QTRY_COMPARE(s.rig.state->prxModeName(), QStringLiteral("tcp"));

        // Support from the menu: an FAQ row opens with Space; Escape leaves the page.
        QMetaObject::invokeMethod(shell, "pushUrl", Q_ARG(QVariant, QStringLiteral("qrc:/Tovar/ui/support/SupportScreen.qml")),
                                  Q_ARG(QVariant, QVariant()));
        auto* stack = shell->property("pageStack").value<QQuickItem*>();
        QTRY_COMPARE(stack->property("depth").toInt(), 2);
        QTRY_VERIFY(!stack->property("busy").toBool());
        // The FAQ is reached by Tab alone, so the focus has to move into a page that was pushed
        // without the keyboard.
        QVERIFY(tabTo(w, QStringLiteral("faqRow0")));
        auto* faq = findShown(shell, QStringLiteral("faqRow0"));
        QTest::keyClick(w, Qt::Key_Space);
        // Checked without waiting: the row must expand within the key event.
        QVERIFY(faq->property("expanded").toBool());
        QVERIFY(findShown(faq, QStringLiteral("faqAnswer")));
        QTest::keyClick(w, Qt::Key_Escape);
        QTRY_COMPARE(stack->property("depth").toInt(), 1);
        QVERIFY(s.fx.errors().isEmpty());
    }

    // At the smallest window the home scrolls as one page and still shows
    // four whole rows; at the default size they show without scrolling.
    void smallestWindowShowsFourRows_data() {
        // `pageScrolls` also tells which layout is meant: false is expected only where the two
        // columns are used.
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("pageScrolls");
        QTest::newRow("640 x 480") << QSize(640, 480) << true;
        QTest::newRow("1120 x 760") << QSize(1120, 760) << false;
        QTest::newRow("640 x 760") << QSize(640, 760) << true;
    }
    void smallestWindowShowsFourRows() {
        QFETCH(QSize, size);
        QFETCH(bool, pageScrolls);
        SignedInShell s;
        // The tab is set before the shell loads, so the list is laid out once with its final rows.
        // That is why `ready` is checked here and open() comes later.
        QVERIFY(s.ready);
        runSync(s.rig.state->setServerTab(ServerTab::all));
        // A precondition of the count at the end: with fewer than four servers the layout could
        // not pass.
        QVERIFY(s.rig.state->visibleCount() >= 4);
        QVERIFY2(s.open(size), qPrintable(s.error()));
        auto* shell = s.fx.root();
        auto* home = findShown(shell, QStringLiteral("homePage"));
        const QRectF area = sceneRect(home);
        // Null in the two-column layout. The checks below use this pointer to tell the layouts
        // apart.
        auto* page = findShown(home, QStringLiteral("narrowHome"));
        // The pieces above the list follow one another without overlapping
        // (the status may sit beside the orb).
        QQuickItem* previous = nullptr;
        // The names run from top to bottom, so comparing each piece with the one before is enough.
        // Edges may touch, as the check allows bottom and top to be equal. With two columns only
        // the presence of the pieces is checked.
        for (const char* name : {"homeHeader", "connectOrb", "serverBar", "protocolTabs", "filterBar"}) {
            auto* item = findShown(home, QString::fromLatin1(name));
            QVERIFY2(item, name);
            if (previous && page) QVERIFY2(sceneRect(previous).bottom() <= sceneRect(item).top(), name);
            previous = item;
        }
        // The status line is compared by intersection and not by order, since it may stand beside
        // a piece instead of below it.
        if (page) {
            auto* status = findShown(home, QStringLiteral("statusLine"));
            QVERIFY(status);
            for (const char* name : {"homeHeader", "connectOrb", "stateHeadline", "serverBar", "protocolTabs"})
                QVERIFY2(!sceneRect(status).intersects(sceneRect(findShown(home, QString::fromLatin1(name)))), name);
        }
        if (page) {
            QCOMPARE(page->property("scrollsAsPage").toBool(), pageScrolls);
            if (pageScrolls) {
                // The end of a scrolled page: content 1000 high in a view of 400 gives a contentY
                // of 600.
                page->setProperty("contentY", page->property("contentHeight").toReal() - page->height());
                // Gives the list a chance to place its rows for the new position before they are
                // counted.
                QCoreApplication::processEvents();
            }
        } else {
            // No narrow page means two columns, and such a row must not have promised scrolling.
            QVERIFY(!pageScrolls);
        }
        int whole = 0;
        for (auto* row : shownRows(home)) {
            const QRectF r = sceneRect(row);
            // Rows the list clips away are not shown either.
            auto* view = findShown(home, QStringLiteral("serverListView"));
            // A row counts only if it lies fully inside both the home and the list. A row cut off
            // by either edge would not be whole to the user.
            if (area.contains(r) && sceneRect(view).contains(r)) ++whole;
        }
        // The message is the count, so a failure says how many rows did fit.
        QVERIFY2(whole >= 4, qPrintable(QString::number(whole)));
        s.fx.grab(QStringLiteral("shell-home-%1x%2-scrolled").arg(size.width()).arg(size.height()));
        QVERIFY(s.fx.errors().isEmpty());
    }

    // From the smallest window to a large one, the state (orb and headline)
    // and at least two whole rows show together without scrolling, and moving
    // down the list by keyboard leaves the orb, the headline and the status
    // where they were. Blocked after a failed dial, the way to lift the block
    // shows with them too.
    void theStateAndRowsShowTogether_data() {
        // The blocked case is tried at the smallest size, where the long message and the extra
        // buttons have the least room.
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("blockedWithError");
        QTest::newRow("640 x 480") << QSize(640, 480) << false;
        QTest::newRow("800 x 600") << QSize(800, 600) << false;
        QTest::newRow("1120 x 760") << QSize(1120, 760) << false;
        QTest::newRow("1600 x 1000") << QSize(1600, 1000) << false;
        QTest::newRow("640 x 480, blocked with a long error") << QSize(640, 480) << true;
    }
    void theStateAndRowsShowTogether() {
        QFETCH(QSize, size);
        QFETCH(bool, blockedWithError);
        SignedInShell s;
        QVERIFY(s.ready);
        if (blockedWithError) {
            // The host's answers are scripted before the dial: the traffic block succeeds and the
            // start returns an error with a long text.
            s.rig.host->on(QStringLiteral("setTrafficBlock"), ScriptedHost::value(true));
            s.rig.host->on(QStringLiteral("start"),
                           ScriptedHost::status(QStringLiteral("error"),
                                                QStringLiteral("서버가 응답하지 않습니다. 잠시 뒤 다시 연결하거나 "
                                                               "다른 서버를 골라 주세요.")));
            // Blocking is switched on and awaited before the connection is tried, so that the
            // failed dial leaves the internet blocked, as checked below.
            QVERIFY(pending(s.rig.state->setBlockWhenDown(true)).wait());
            auto run = pending(s.rig.state->toggleConnection());
            // The rig runs the pending dial to its end; both conditions the layout has to cope
            // with are then confirmed before the shell is loaded.
            QVERIFY(s.rig.drive(run));
            QVERIFY(s.rig.state->internetBlocked());
            QVERIFY(s.rig.state->statusLineIsError());
        }
        runSync(s.rig.state->setServerTab(ServerTab::all));
        // The six steps down at the end need enough rows to move through.
        QVERIFY(s.rig.state->visibleCount() >= 8);
        QVERIFY2(s.open(size), qPrintable(s.error()));
        auto* shell = s.fx.root();
        auto* w = shell->window();
        auto* home = findShown(shell, QStringLiteral("homePage"));
        const QRectF area = sceneRect(home);
        auto* view = findShown(home, QStringLiteral("serverListView"));
        QVERIFY(view);
        auto* page = findShown(home, QStringLiteral("narrowHome"));
        // Whole for any item: inside the home and, with one column, inside the scrolling page as
        // well, which may clip more than the home does.
        const auto shownWhole = [&](QQuickItem* item) {
            const QRectF r = sceneRect(item);
            return area.contains(r) && (!page || sceneRect(page).contains(r));
        };
        // Rows are also held against the list's own box, because the list clips them. The lambda
        // measures afresh on each call, so it serves before and after the keys.
        const auto wholeRows = [&] {
            int n = 0;
            for (auto* row : shownRows(home))
                if (shownWhole(row) && sceneRect(view).contains(sceneRect(row))) ++n;
            return n;
        };
        // The pieces that must stay put while the list is used.
        QStringList fixed{QStringLiteral("connectOrb"), QStringLiteral("stateHeadlineText"),
                          QStringLiteral("statusText")};
        // With the block in force, the button that lifts it and the one that expands the long
        // status text must be in view as well.
        if (blockedWithError) fixed << QStringLiteral("liftBlockButton") << QStringLiteral("statusExpandButton");
        // Runs in step with `fixed`: the rectangle at index i belongs to the name at index i.
        QList<QRectF> before;
        for (const QString& name : fixed) {
            auto* item = findShown(home, name);
            QVERIFY2(item, qPrintable(name));
            // No scrolling has happened yet, so this proves the pieces are in view as the home
            // opens.
            QVERIFY2(area.contains(sceneRect(item)), qPrintable(name));
            before << sceneRect(item);
        }
        s.fx.grab(QStringLiteral("shell-home-state-and-rows-%1x%2%3")
                      .arg(size.width())
                      .arg(size.height())
                      .arg(blockedWithError ? QStringLiteral("-blocked-error") : QString()));
        QVERIFY2(wholeRows() >= 2, qPrintable(QString::number(wholeRows())));

        QVERIFY(tabTo(w, QStringLiteral("serverListView")));
        // Enough steps to make the list scroll at the small sizes, which is when the page might
        // drag the orb and headline along.
        for (int i = 0; i < 6; ++i) QTest::keyClick(w, Qt::Key_Down);
        auto* current = view->property("currentItem").value<QQuickItem*>();
        QVERIFY(current);
        // Polled, because bringing the current row into view can take some time after the last
        // key.
        QTRY_VERIFY(shownWhole(current) && sceneRect(view).contains(sceneRect(current)));
        // The items are looked up again and their rectangles compared with those taken before the
        // keys; a shift in place or size fails.
        for (int i = 0; i < fixed.size(); ++i)
            QCOMPARE(sceneRect(findShown(home, fixed[i])), before[i]);
        QVERIFY(wholeRows() >= 2);
        QVERIFY(s.fx.errors().isEmpty());
    }

    // A long catalogue under a page that scrolls as one: only the rows the
    // page shows exist, the keyboard still reaches rows far down, and the
    // page's end shows the list's last row.
    void aLongListUnderAScrollingPageHoldsAScreenful() {
        // Declared before the rig, so the directory is removed after the rig, and the seed file
        // lasts as long as the service may need it.
        QTemporaryDir dir;
        QFile base(QStringLiteral(TOVAR_DEMO_SEED_FILE));
        QVERIFY(base.open(QIODevice::ReadOnly));
        // Starts from the regular demo seed and replaces the servers and the login, so the rest of
        // the data keeps the form the service expects.
        Json seed = parseJson(base.readAll().toStdString());
        QVERIFY(seed.is_object());
        // Odd numbers get openvpn and even ones ikev2: long-7 is openvpn, long-8 is ikev2. The
        // sort value equals the number, so the last row of the list is long-2999.
        Json rows = Json::array();
        for (int i = 0; i < 3000; ++i)
            rows.push_back(Json{{"row",
                                 {{"id", "long-" + std::to_string(i)},
                                  {"name", "서버 " + std::to_string(i)},
                                  {"protocol", i % 2 ? "openvpn" : "ikev2"},
                                  {"region", "SG"},
                                  {"status", "available"},
                                  {"active_count", 1},
                                  {"max_users", 60},
                                  {"server_address", "127.0.0.1"},
                                  {"server_port", 9},
                                  {"server_sort", i}}}});
        seed["servers"] = rows;
        seed["account"]["username"] = "long";
        seed["account"]["password"] = "long-list-pass";
        StateRig rig;
        const QString seedFile = dir.filePath(QStringLiteral("seed.json"));
        QFile out(seedFile);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(QByteArray::fromStdString(dumpJson(seed)));
        // Closed, and so flushed, before the service is started on it; an open file could still
        // hold back part of the JSON.
        out.close();
        QVERIFY2(rig.startService({QStringLiteral("--seed"), seedFile}), qPrintable(rig.error()));
        // Not held, so measurements finish by themselves and nothing has to be released at the
        // end.
        rig.latencyProbe = std::make_shared<FakeProbe>();
        rig.build();
        QVERIFY(rig.boot());
        QCOMPARE(rig.signIn(), std::nullopt);
        AppState::setInstance(rig.state.get());
        // Declared before the window, so it runs after the window is gone and while the rig is
        // still alive. That gives the same teardown order as ~SignedInShell, also when a check
        // returns early.
        const auto cleanup = qScopeGuard([&] {
            rig.settle();
            AppState::setInstance(nullptr);
        });
        runSync(rig.state->setServerTab(ServerTab::all));
        // Confirms that no filter hides part of the catalogue; the row limits below mean something
        // only against the full 3000.
        QCOMPARE(rig.state->visibleCount(), 3000);

        QmlFixture fx;
        QVERIFY2(fx.load(kShell, QSize(640, 480)), qPrintable(fx.errorText()));
        auto* shell = fx.root();
        auto* w = shell->window();
        auto* home = findShown(shell, QStringLiteral("homePage"));
        auto* page = findShown(home, QStringLiteral("narrowHome"));
        QVERIFY(page);
        QVERIFY(page->property("scrollsAsPage").toBool());
        auto* view = findShown(home, QStringLiteral("serverListView"));
        QVERIFY(view);
        // Counts the delegates that exist under the list's content item, whether visible or not.
        // shownRows would skip hidden ones and so could miss rows kept in memory.
        const auto made = [&] {
            int n = 0;
            auto* content = view->property("contentItem").value<QQuickItem*>();
            for (auto* c : content->childItems())
                if (c->objectName().startsWith(QStringLiteral("serverRow_"))) ++n;
            return n;
        };
        // The page is as long as every row, yet holds about a screenful.
        QVERIFY(page->property("contentHeight").toReal() > 3000 * 58);
        // Checked three times, at the top, after the keys and at the end, because rows could pile
        // up while scrolling.
        QVERIFY2(made() < 40, qPrintable(QString::number(made())));

        const QRectF area = sceneRect(page);
        const auto shownWhole = [&](QQuickItem* row) {
            const QRectF r = sceneRect(row);
            return area.contains(r) && sceneRect(view).contains(r);
        };
        QVERIFY(tabTo(w, QStringLiteral("serverListView")));
        for (int i = 0; i < 60; ++i) QTest::keyClick(w, Qt::Key_Down);
        const int at = view->property("currentIndex").toInt();
        // The start index may be above zero, hence "at least"; fewer than 60 would mean that
        // presses were lost.
        QVERIFY(at >= 60);
        auto* current = view->property("currentItem").value<QQuickItem*>();
        QTRY_VERIFY(shownWhole(current));
        // The delegate at this index has to show the server the controller has at the same index,
        // far beyond the rows created at first.
        QCOMPARE(current->property("serverId").toString(), rig.state->visible().at(at).id);
        QVERIFY2(made() < 40, qPrintable(QString::number(made())));

        // The end of the page: the last row is there, whole.
        page->setProperty("contentY", page->property("contentHeight").toReal() - page->height());
        // The lambda is called anew on every retry, so it walks the rows again and finds delegates
        // that are created only after the jump.
        QTRY_VERIFY([&] {
            for (auto* row : shownRows(home))
                if (shownWhole(row) && row->objectName() == QStringLiteral("serverRow_long-2999")) return true;
            return false;
        }());
        QVERIFY2(made() < 40, qPrintable(QString::number(made())));
        QVERIFY(fx.errors().isEmpty());
    }

    // One width for both windows: the sheet keeps 560 even where 1120 would be available.
    void sheetsKeepToADesktopWidth_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<qreal>("width");
        QTest::newRow("default window") << QSize(1120, 760) << 560.0;
        QTest::newRow("smallest window") << QSize(640, 480) << 560.0;
    }
    void sheetsKeepToADesktopWidth() {
        QFETCH(QSize, size);
        QFETCH(qreal, width);
        SignedInShell s;
        QVERIFY2(s.open(size), qPrintable(s.error()));
        auto* shell = s.fx.root();
        auto* menu = shell->property("homeMenu").value<QObject*>();
        QMetaObject::invokeMethod(shell, "openHomeMenu");
        QTRY_VERIFY(menu->property("opened").toBool());
        // `opened` alone is not enough for measuring; position 1.0 means the sheet has slid in
        // completely.
        QTRY_COMPARE(menu->property("position").toReal(), 1.0);
        QCOMPARE(menu->property("width").toReal(), width);
        // Centred: (1120 - 560) / 2 = 280 in the default window and (640 - 560) / 2 = 40 in the
        // smallest.
        QCOMPARE(menu->property("x").toReal(), (size.width() - width) / 2);
        auto* box = menu->property("background").value<QQuickItem*>();
        QVERIFY(box);
        const QRectF r = sceneRect(box);
        // The sheet stands on the lower edge of the window, without a gap.
        QCOMPARE(r.bottom(), qreal(size.height()));
        s.fx.grab(QStringLiteral("shell-home-menu-%1x%2").arg(size.width()).arg(size.height()));

        QMetaObject::invokeMethod(menu, "close");
        // The first sheet has to be gone before the second one opens, so the two do not share the
        // screen.
        QTRY_VERIFY(!menu->property("visible").toBool());
        QVariant made;
        // The QML function hands back the sheet it made, as a QVariant that wraps the object.
        QVERIFY(QMetaObject::invokeMethod(shell, "openLoginEditSheet", Q_RETURN_ARG(QVariant, made)));
        // A QPointer turns null when its object is deleted. The last check uses that: a closed
        // sheet must be destroyed, not just hidden.
        QPointer<QObject> sheet = made.value<QObject*>();
        QVERIFY(sheet);
        QTRY_VERIFY(sheet->property("opened").toBool());
        QCOMPARE(sheet->property("width").toReal(), width);
        s.fx.grab(QStringLiteral("shell-login-edit-sheet-%1x%2").arg(size.width()).arg(size.height()));
        QMetaObject::invokeMethod(sheet, "close");
        QTRY_VERIFY(!sheet);
        s.rig.settle();
        QVERIFY(s.fx.errors().isEmpty());
    }

    // A list longer than its room shows its scroll bar at rest, not only while it moves.
    void serverListShowsItsScrollBar_data() {
        // The second size is tall enough for the demo's rows, so it covers the case in which there
        // is nothing to scroll.
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("shown");
        QTest::newRow("rows overflow") << QSize(1120, 760) << true;
        QTest::newRow("every row fits") << QSize(1120, 2400) << false;
    }
    void serverListShowsItsScrollBar() {
        QFETCH(QSize, size);
        QFETCH(bool, shown);
        SignedInShell s;
        QVERIFY2(s.open(size), qPrintable(s.error()));
        // Looked up with findItem and not findShown, because the bar has to be found in the row
        // where it is not shown as well.
        auto* bar = QmlFixture::findItem(s.fx.root(), QStringLiteral("serverListScrollBar"));
        QVERIFY(bar);
        QTRY_COMPARE(bar->property("shown").toBool(), shown);
        auto* thumb = QmlFixture::findItem(bar, QStringLiteral("scrollThumb"));
        QVERIFY(thumb);
        // The thumb itself has to be drawn: a bar that reports `shown` with a transparent or
        // off-screen thumb fails.
        QCOMPARE(thumb->opacity() > 0 && shownOnScreen(thumb), shown);
        QVERIFY(s.fx.errors().isEmpty());
    }

    // While latencies are measured every row says so; then it shows the
    // probe's time, or a dash for a server the probe could not reach.
    void rowsShowTheProbesTime_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("one column") << QSize(640, 760);
        QTest::newRow("two columns, compact rows") << QSize(1120, 760);
    }
    void rowsShowTheProbesTime() {
        QFETCH(QSize, size);
        // Holds the probe from the start, so the run stays under way while the shell loads and the
        // waiting text is compared.
        SignedInShell s(true);
        QVERIFY(s.ready);
        // The run starts with the sign-in and does not need the shell; waiting here ensures the
        // rows are created in the measuring state.
        QTRY_VERIFY(s.rig.state->measuringLatencies());
        QVERIFY2(s.open(size), qPrintable(s.error()));
        auto* home = findShown(s.fx.root(), QStringLiteral("homePage"));
        auto rows = shownRows(home);
        QVERIFY(rows.size() >= 2);
        // A UDP row no handshake can time, or a row no engine can dial, shows nothing rather than a wait or a dash.
        const auto untimed = [](QQuickItem* row) {
            // Decided from the row's own properties, so the check follows whatever servers the
            // demo offers.
            return row->property("protocol").toString() == QStringLiteral("hysteria2") || !row->property("available").toBool();
        };
        for (auto* row : rows)
            QCOMPARE(textOf(findShown(row, QStringLiteral("latencyText"))), untimed(row) ? QString() : QStringLiteral("측정 중…"));
        s.fx.grab(QStringLiteral("home-latency-measuring-%1x%2").arg(size.width()).arg(size.height()));

        // The first row that can be timed is chosen to be the unreachable one; a row without a
        // time would show no dash.
        QQuickItem* timed = nullptr;  // a row a handshake can time
        for (auto* row : rows)
            if (!timed && !untimed(row)) timed = row;
        QVERIFY(timed);
        const QString unreachable = timed->property("serverId").toString();
        // The three steps keep this order. The id is in place before the rows resume and compare
        // it, and the hold is off before the signal, so rows started later do not wait again.
        s.probe->unreachable = unreachable;
        s.probe->hold = false;
        emit s.probe->release.fired();
        QTRY_VERIFY(!s.rig.state->measuringLatencies());
        QTRY_COMPARE(textOf(findShown(timed, QStringLiteral("latencyText"))), QStringLiteral("—"));
        // The rows are collected once more after the run, and the unreachable one is told apart by
        // pointer.
        for (auto* row : shownRows(home))
            if (row != timed)
                QCOMPARE(textOf(findShown(row, QStringLiteral("latencyText"))),
                         row->property("available").toBool() ? QStringLiteral("42 ms") : QString());
        s.fx.grab(QStringLiteral("home-latency-measured-%1x%2").arg(size.width()).arg(size.height()));
        QVERIFY(s.fx.errors().isEmpty());
    }

    // Every control a screen reader meets has a Korean name and the role of
    // what it is; plain texts are in the tree too. A name ending in "…" is
    // matched by its start.
    void everyControlIsNamed_data() {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("object");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("role");
        // Builds the data tag from place and object, such as "home: menuButton", so a failure
        // names the control. Korean names are read as UTF-8, and the role is passed as an int to
        // match its column.
        const auto row = [](const char* where, const char* object, const char* name, QAccessible::Role role) {
            QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(where), QLatin1String(object))))
                << QString::fromLatin1(where) << QString::fromLatin1(object) << QString::fromUtf8(name) << int(role);
        };
        row("home", "connectOrb", "연결, 연결 안 됨", QAccessible::Button);
        row("home", "menuButton", "메뉴", QAccessible::Button);
        row("home", "refreshButton", "서버 목록 새로고침", QAccessible::Button);
        row("home", "fixedPill", "서버 고정", QAccessible::RadioButton);
        row("home", "autoPill", "서버 자동", QAccessible::RadioButton);
        row("home", "starButton", "즐겨찾기", QAccessible::CheckBox);
        row("home", "headerSubtitle", "…대기 중", QAccessible::StaticText);
        row("home", "stateHeadlineText", "연결 안 됨", QAccessible::StaticText);
        row("home", "dialTarget", "접속할 서버: …", QAccessible::StaticText);
        row("home", "statusText", "서버를 더블클릭하면 바로 연결됩니다", QAccessible::StaticText);
        row("home", "visibleCount", "서버 …", QAccessible::StaticText);
        row("settings", "pageTitle", "설정", QAccessible::Heading);
        // A lone "…" accepts any name that is not empty, for a control whose wording is not fixed
        // here.
        row("settings", "autoSwitchToggle", "…", QAccessible::CheckBox);
        row("settings", "keepAwakeToggle", "화면 꺼짐 시 절전 방지", QAccessible::CheckBox);
        row("settings", "blockWhenDownToggle", "VPN 끊김 시 인터넷 차단", QAccessible::CheckBox);
        row("settings", "notificationsToggle", "알림", QAccessible::CheckBox);
        row("settings", "launchAtLoginToggle", "로그인 시 자동 실행", QAccessible::CheckBox);
        row("account", "backButton", "뒤로", QAccessible::Button);
        row("account", "appBarTitle", "계정", QAccessible::Heading);
        row("account", "devicesTile", "내 기기 관리", QAccessible::Button);
        row("account", "loginEditTile", "로그인 정보 변경", QAccessible::Button);
        row("account", "logoutButton", "이 기기에서 로그아웃", QAccessible::Button);
        row("devices", "backButton", "뒤로", QAccessible::Button);
        row("support", "backButton", "뒤로", QAccessible::Button);
        row("support", "openAppCheckButton", "앱 체크 (네트워크 진단) 열기", QAccessible::Button);
        row("appcheck", "backButton", "뒤로", QAccessible::Button);
    }
    void everyControlIsNamed() {
        QFETCH(QString, where);
        QFETCH(QString, object);
        QFETCH(QString, name);
        QFETCH(int, role);
        SignedInShell s;
        QVERIFY2(s.open(kDefaultSize, ScreenReader::on), qPrintable(s.error()));
        QQuickItem* scope = openWhere(s.fx.root(), where);
        // Null when the page could not be pushed.
        QVERIFY(scope);
        QQuickItem* item = nullptr;
        // Polled, since a control may appear only after its page has loaded data.
        QTRY_VERIFY((item = findShown(scope, object)));
        const QString heard = accessibleName(item);
        // The mark stands for at least one character. "서버 …" has four characters, so a name must
        // start with "서버 " and be longer than three. With the mark in front, the end is compared
        // in the same way.
        if (name.startsWith(QStringLiteral("…")))
            QVERIFY2(heard.endsWith(name.mid(1)) && heard.size() > name.size() - 1, qPrintable(heard));
        else if (name.endsWith(QStringLiteral("…")))
            QVERIFY2(heard.startsWith(name.chopped(1)) && heard.size() > name.size() - 1, qPrintable(heard));
        else
            QCOMPARE(heard, name);
        QCOMPARE(int(accessibleRole(item)), role);
        // Opening a page may have started requests; they finish before the errors are read.
        s.rig.settle();
        QVERIFY(s.fx.errors().isEmpty());
    }

    // A screen reader's press does what a click does.
    void pressActionsDoWhatAClickDoes() {
        SignedInShell s;
        QVERIFY2(s.open(kDefaultSize, ScreenReader::on), qPrintable(s.error()));
        auto* shell = s.fx.root();
        auto* stack = shell->property("pageStack").value<QQuickItem*>();
        auto* menu = shell->property("homeMenu").value<QObject*>();
        QVERIFY(pressAccessibly(findShown(shell, QStringLiteral("menuButton"))));
        QTRY_VERIFY(menu->property("opened").toBool());
        // Only the opening is done through the accessible press; Escape clears the way for the
        // next part.
        QTest::keyClick(s.fx.window(), Qt::Key_Escape);
        QTRY_VERIFY(!menu->property("visible").toBool());

        auto* support = openWhere(shell, QStringLiteral("support"));
        QVERIFY(pressAccessibly(findShown(support, QStringLiteral("openAppCheckButton"))));
        // Three levels: the tabs, the support page and the app check on top.
        QTRY_COMPARE(stack->property("depth").toInt(), 3);
        QTRY_COMPARE(stack->property("currentItem").value<QQuickItem*>()->objectName(), QStringLiteral("appCheckScreen"));
        // Searched within the current page, because the support page below has a backButton of its
        // own.
        QVERIFY(pressAccessibly(findShown(stack->property("currentItem").value<QQuickItem*>(), QStringLiteral("backButton"))));
        QTRY_COMPARE(stack->property("depth").toInt(), 2);
        // The next key waits for the end of the transition, as in the tests of the closing keys.
        QTRY_VERIFY(!stack->property("busy").toBool());
        QTest::keyClick(s.fx.window(), Qt::Key_Escape);
        QTRY_COMPARE(stack->property("depth").toInt(), 1);
        QTRY_VERIFY(!stack->property("busy").toBool());

        auto* account = openWhere(shell, QStringLiteral("account"));
        QVERIFY(pressAccessibly(findShown(account, QStringLiteral("logoutButton"))));
        auto* dialog = account->property("logoutDialog").value<QObject*>();
        // The press leads to the question and not straight to a logout; the test ends with the
        // dialog open.
        QTRY_VERIFY(dialog->property("opened").toBool());
        QVERIFY(s.fx.errors().isEmpty());
    }

    // A finished connect (or a dropped tunnel) is heard wherever the focus
    // is: the alert line takes each new state. (Qt posts the alert event only
    // to a running screen reader, so the test follows the line itself.)
    void stateChangesAreAnnounced() {
        SignedInShell s;
        QVERIFY2(s.open(kDefaultSize, ScreenReader::on), qPrintable(s.error()));
        ShellScope::goTo(s.fx.root(), 2);  // the focus is far from the home
        // Found from the shell's root while the settings are shown, so the line must live outside
        // the home page.
        auto* line = findShown(s.fx.root(), QStringLiteral("stateAnnouncer"));
        QVERIFY(line);
        QCOMPARE(accessibleRole(line), QAccessible::AlertMessage);
        // The string form of the signal is needed because it is declared in QML and has no C++
        // member to point to. The spy is attached before the dial, so it hears the first change.
        QSignalSpy heard(line, SIGNAL(announced(QString)));
        const qint64 epoch = s.rig.state->connectEpoch();
        // Started on the controller and not by a key, so the announcement cannot depend on the orb
        // having the focus.
        s.rig.state->toggleConnectionAsync();
        QVERIFY(dialEnds(s.rig, epoch));
        QStringList texts;
        for (const auto& args : heard) texts << args.at(0).toString();
        // The passing state must have been spoken too, not just the result. It is looked for
        // anywhere in the list, so further announcements do no harm.
        QVERIFY2(texts.contains(QStringLiteral("연결 중…")), qPrintable(texts.join(QStringLiteral(" | "))));
        // The last announcement, the line's accessible name and the visible headline have to agree
        // once the dial is over.
        QCOMPARE(texts.last(), s.rig.state->stateHeadline());
        QCOMPARE(accessibleName(line), s.rig.state->stateHeadline());
        QVERIFY(s.fx.errors().isEmpty());
    }

    // Keys go to what the user sees: after a tab change the hidden home list
    // takes no arrows, Enter or F.
    void aHiddenTabTakesNoKeys() {
        SignedInShell s;
        QVERIFY2(s.open(), qPrintable(s.error()));
        auto* w = s.fx.window();
        auto* shell = s.fx.root();
        QVERIFY(tabTo(w, QStringLiteral("serverListView")));
        QTest::keyClick(w, Qt::Key_Space);  // a selected row, so Enter would dial it
        QTRY_VERIFY(s.rig.state->selectedServer().has_value());
        // Choice, epoch and favourites are noted before leaving the home. They are what Space,
        // Enter and F would change if the hidden list still received keys.
        const QString selected = s.rig.state->selectedServer()->id;
        const qint64 epoch = s.rig.state->connectEpoch();
        const QSet<QString> favourites = s.rig.state->favoriteIds();

        QTest::keyClick(w, Qt::Key_3, Qt::ControlModifier);
        QCOMPARE(shell->property("index").toInt(), 2);
        // Gives a focus change that is queued for the next event round time to happen before the
        // keys are sent.
        QCoreApplication::processEvents();
        QTest::keyClick(w, Qt::Key_Up);
        QTest::keyClick(w, Qt::Key_Up);
        QTest::keyClick(w, Qt::Key_Return);
        QTest::keyClick(w, Qt::Key_F);
        // Must be read before the next shortcut moves the focus on, so the value is stored here
        // and checked at the end.
        const bool settingsHeld = findShown(shell, QStringLiteral("settingsPage"))->hasActiveFocus();
        QTest::keyClick(w, Qt::Key_2, Qt::ControlModifier);
        QCoreApplication::processEvents();
        QTest::keyClick(w, Qt::Key_Down);
        QTest::keyClick(w, Qt::Key_Space);
        // Gives a dial started by mistake a full second of manual time to show up, so the
        // unchanged epoch below carries weight.
        for (int i = 0; i < 10; ++i) {
            s.rig.clock->advance(100ms);
            QCoreApplication::processEvents();
        }
        QCOMPARE(s.rig.state->connectEpoch(), epoch);
        QCOMPARE(s.rig.state->selectedServer()->id, selected);
        QCOMPARE(s.rig.state->favoriteIds(), favourites);
        // The focus went into the shown tab each time.
        QVERIFY(settingsHeld);
        // The second hidden-tab round ends here, with the focus inside the page that is showing.
        QVERIFY(findShown(shell, QStringLiteral("kestoPassPage"))->hasActiveFocus());
        // Back on the home, Tab leads into it again.
        QTest::keyClick(w, Qt::Key_1, Qt::ControlModifier);
        QVERIFY(tabTo(w, QStringLiteral("serverListView")));
        QVERIFY(s.fx.errors().isEmpty());
    }

    // Ctrl+F from any tab puts the keys in the search; typing narrows the list
    // and its count as it goes, Escape empties it.
    void searchNarrowsTheListAsYouType() {
        SignedInShell s;
        QVERIFY2(s.open(), qPrintable(s.error()));
        auto* w = s.fx.window();
        auto* shell = s.fx.root();
        // The count without a search, used both as the upper bound and as the value to return to.
        const int all = s.rig.state->visibleCount();
        QTest::keyClick(w, Qt::Key_3, Qt::ControlModifier);
        QTest::keyClick(w, Qt::Key_F, Qt::ControlModifier);
        // The shortcut does two things from the settings tab: it switches to the home and puts the
        // focus into the field.
        QCOMPARE(shell->property("index").toInt(), 0);
        QCOMPARE(focusName(w), QStringLiteral("serverSearch"));
        typeText(w, QStringLiteral("도쿄"));
        QTRY_COMPARE(s.rig.state->serverSearch(), QStringLiteral("도쿄"));
        // Strictly between none and all, so the search has both found and removed something.
        QVERIFY(s.rig.state->visibleCount() > 0 && s.rig.state->visibleCount() < all);
        auto* home = findShown(shell, QStringLiteral("homePage"));
        // The delegates follow the controller with a delay, so their number is polled before their
        // names are read.
        QTRY_COMPARE(shownRows(home).size(), s.rig.state->visibleCount());
        for (auto* row : shownRows(home))
            QVERIFY2(row->property("name").toString().contains(QStringLiteral("도쿄")), qPrintable(row->property("name").toString()));
        QCOMPARE(textOf(findShown(home, QStringLiteral("visibleCount"))), QStringLiteral("%1개").arg(s.rig.state->visibleCount()));
        s.fx.grab(QStringLiteral("home-search-tokyo"));
        // The dial pool is still the whole visible list.
        QCOMPARE(int(s.rig.state->visible().size()), all);
        // Clears the text but keeps the focus in the field, as the next typing goes there without
        // another shortcut.
        QTest::keyClick(w, Qt::Key_Escape);
        QTRY_COMPARE(s.rig.state->visibleCount(), all);
        typeText(w, QStringLiteral("없는서버"));
        QTRY_VERIFY(s.rig.state->visibleCount() == 0);
        // The empty list quotes the search text, so the user can see why nothing is shown.
        QVERIFY2(s.rig.state->serverListPlaceholder().contains(QStringLiteral("없는서버")),
                 qPrintable(s.rig.state->serverListPlaceholder()));
        QVERIFY(s.fx.errors().isEmpty());
    }

    // The keyboard comes back to where it was when a sheet or a dialog closes,
    // and a question that can destroy starts on its safe choice.
    void focusComesBack() {
        SignedInShell s;
        QVERIFY2(s.open(), qPrintable(s.error()));
        auto* w = s.fx.window();
        auto* shell = s.fx.root();
        auto* menu = shell->property("homeMenu").value<QObject*>();
        QVERIFY(tabTo(w, QStringLiteral("menuButton")));
        QTest::keyClick(w, Qt::Key_Return);
        QTRY_VERIFY(menu->property("opened").toBool());
        QTest::keyClick(w, Qt::Key_Escape);
        QTRY_VERIFY(!menu->property("visible").toBool());
        // Polled, because the focus returns only as the menu finishes closing.
        QTRY_COMPARE(focusName(w), QStringLiteral("menuButton"));

        // A page chosen in the menu gives the keys back to ☰, not to the top of the window.
        auto* stack = shell->property("pageStack").value<QQuickItem*>();
        // Relies on the check before: the focus is back on the menu button, so Return opens the
        // menu without another Tab.
        QTest::keyClick(w, Qt::Key_Return);
        QTRY_VERIFY(menu->property("opened").toBool());
        QTRY_COMPARE(focusName(w), QStringLiteral("menuAccount"));
        QTest::keyClick(w, Qt::Key_Return);
        QTRY_COMPARE(stack->property("depth").toInt(), 2);
        QTest::keyClick(w, Qt::Key_Escape);
        QTRY_COMPARE(stack->property("depth").toInt(), 1);
        // Leaving the page must not bring the menu back, even though the page was opened from it.
        QTRY_VERIFY(!menu->property("visible").toBool());
        QTRY_COMPARE(focusName(w), QStringLiteral("menuButton"));

        auto* account = openWhere(shell, QStringLiteral("account"));
        QVERIFY(account);
        QVERIFY(tabTo(w, QStringLiteral("logoutButton")));
        QTest::keyClick(w, Qt::Key_Return);
        auto* dialog = account->property("logoutDialog").value<QObject*>();
        QTRY_VERIFY(dialog->property("opened").toBool());
        // The dialog starts on cancel, so a Return pressed out of habit does not sign the user
        // out.
        QTRY_COMPARE(focusName(w), QStringLiteral("cancelButton"));
        QTest::keyClick(w, Qt::Key_Return);  // the first stop cancels: still signed in
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QVERIFY(s.rig.state->signedIn());
        // Back on the button that asked, inside the page that is still open.
        QTRY_COMPARE(focusName(w), QStringLiteral("logoutButton"));
        QVERIFY(s.fx.errors().isEmpty());
    }

    // Return presses a button as Space does: the menu and the orb.
    void returnPressesButtons() {
        SignedInShell s;
        QVERIFY2(s.open(), qPrintable(s.error()));
        auto* w = s.fx.window();
        auto* menu = s.fx.root()->property("homeMenu").value<QObject*>();
        QVERIFY(tabTo(w, QStringLiteral("menuButton")));
        // Qt has two codes for this: Key_Return is the main key and Key_Enter the one on the
        // keypad. The menu is tested with the first and the orb below with the second.
        QTest::keyClick(w, Qt::Key_Return);
        QTRY_VERIFY(menu->property("opened").toBool());
        QTest::keyClick(w, Qt::Key_Escape);
        QTRY_VERIFY(!menu->property("visible").toBool());
        QVERIFY(tabTo(w, QStringLiteral("connectOrb")));
        const qint64 epoch = s.rig.state->connectEpoch();
        QTest::keyClick(w, Qt::Key_Enter);
        QVERIFY(dialEnds(s.rig, epoch));
        QVERIFY(s.fx.errors().isEmpty());
    }

    // What a screen reader hears, through Qt's accessibility interface.
    void controlsHaveKoreanAccessibleNames() {
        SignedInShell s;
        QVERIFY2(s.open(kDefaultSize, ScreenReader::on), qPrintable(s.error()));
        auto* shell = s.fx.root();
        auto* orb = findShown(shell, QStringLiteral("connectOrb"));
        // The name has two parts, the action the orb would take and the current state.
        QCOMPARE(accessibleName(orb), QStringLiteral("연결, 연결 안 됨"));
        QCOMPARE(accessibleRole(orb), QAccessible::Button);
        QCOMPARE(accessibleName(findShown(shell, QStringLiteral("refreshButton"))), QStringLiteral("서버 목록 새로고침"));
        QCOMPARE(accessibleName(findShown(shell, QStringLiteral("menuButton"))), QStringLiteral("메뉴"));
        QCOMPARE(accessibleName(findShown(shell, QStringLiteral("autoPill"))), QStringLiteral("서버 자동"));
        QCOMPARE(accessibleRole(findShown(shell, QStringLiteral("tab_prx"))), QAccessible::PageTab);
        QCOMPARE(accessibleName(findShown(shell, QStringLiteral("tab_prx"))), QStringLiteral("PRX"));
        QCOMPARE(accessibleName(findShown(shell, QStringLiteral("favoritesToggle"))), QStringLiteral("즐겨찾기만"));
        QCOMPARE(accessibleRole(findShown(shell, QStringLiteral("regionChip"))), QAccessible::ComboBox);
        QCOMPARE(accessibleName(findShown(shell, QStringLiteral("navItem1"))), QStringLiteral("케스토패스"));
        QCOMPARE(accessibleRole(findShown(shell, QStringLiteral("navItem1"))), QAccessible::PageTab);

        // A row: name, protocol, health and whether it is the chosen one.
        runSync(s.rig.state->selectServer(s.rig.state->visible().first()));
        // A copy, so the values used for comparison stay the same whatever the controller does
        // later.
        const VpnServer selected = *s.rig.state->selectedServer();
        QQuickItem* row = nullptr;
        // The row is found by the server's id and polled, as the list may need a moment to show
        // it.
        QTRY_VERIFY((row = findShown(shell, QStringLiteral("serverRow_") + selected.id)));
        QCOMPARE(accessibleRole(row), QAccessible::ListItem);
        const QString name = accessibleName(row);
        // The comma is part of the check: the server's name has to stand first and be complete,
        // with the details after it.
        QVERIFY2(name.startsWith(selected.name + QStringLiteral(", ")), qPrintable(name));
        QVERIFY2(name.contains(QStringLiteral("선택됨")), qPrintable(name));
        // One of the three health words must appear; which one depends on the demo's load figures
        // and is left open.
        QVERIFY2(name.contains(QStringLiteral("쾌적")) || name.contains(QStringLiteral("원활")) ||
                     name.contains(QStringLiteral("보통")),
                 qPrintable(name));

        // The orb reads its action and the state.
        orb->setProperty("phase", QStringLiteral("connected"));
        // The phase is set on the item directly, so the wording of a connected state can be
        // checked without a dial that succeeds.
        QCOMPARE(accessibleName(orb), QStringLiteral("연결 해제, 연결 성공"));
        orb->setProperty("phase", QStringLiteral("error"));
        QCOMPARE(accessibleName(orb), QStringLiteral("연결, 연결 실패"));
        QVERIFY(s.fx.errors().isEmpty());
    }
};

// Registers the class with the shared test runner. The moc include after it is needed because a
// Q_OBJECT class defined in a .cpp file has its generated code compiled in the same unit.
TOVAR_TEST(ShellKeyboardTest)
#include "keyboard_test.moc"
