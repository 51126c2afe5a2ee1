/*
 * Runs the settings tab in a small QML host against a signed-in controller, a demo service and a
 * few fakes, and checks what its cards show and do. Screen builds that set-up in a fixed order:
 * controller, update checker, theme, update flow, then the host page, which gets the flow and the
 * message as properties once it is loaded. Tests act through Screen's helpers and compare the page
 * with the controller, the stored preferences and, for updates, the requests the service counted.
 * Theme and messages run on the rig's clock and are moved on by advancing it, while replies and
 * page transitions are waited for in real time.
 */
#include "core/async.h"
#include "services/update_checker.h"
#include "state/app_state.h"
#include "state_rig.h"
#include "support/fake_plugins.h"
#include "support/qml_fixture.h"
#include "support/screen_helpers.h"
#include "support/test_registry.h"
#include "ui/common/transient_message.h"
#include "ui/shell/shell_navigator.h"
#include "ui/theme/theme.h"
#include "ui/updates/update_flow.h"

#include <QFileInfo>
#include <QJSEngine>

using namespace tovar;
using namespace tovar::test;
using namespace std::chrono_literals;

namespace {

// Takes the place of the device manager in deviceCard(), so that test covers the push and not the
// page behind it.
const QString kPlaceholder = QStringLiteral("qrc:/Tovar/ui/shell/PlaceholderPage.qml");

// The host page lies beside this source file and is read from disk, not from the resources, so the
// path compiled in through __FILE__ must still exist when the test runs.
QUrl hostUrl() { return QUrl::fromLocalFile(QFileInfo(QStringLiteral(__FILE__)).dir().filePath("SettingsHost.qml")); }

// A signed-in controller over the demo catalogue, the theme on its clock, an
// update flow over fakes, and the settings tab in a stand-in shell.
struct Screen {
    // The order of the members matters, as they are destroyed from last to first: the QML engine
    // in fx goes before the flow, message and theme it points to, the flow goes before the message
    // it was given, and the rig with its clock and controller goes last.
    StateRig rig;
    std::unique_ptr<Theme> theme;
    std::unique_ptr<TransientMessage> message;
    std::unique_ptr<UpdateFlow> flow;
    QmlFixture fx;
    // Set as the last step, so false covers a failed sign-in as well as a page that did not load.
    // Tests print the fixture's error text along with it.
    bool ready = false;

    explicit Screen(QSize size = QSize(1280, 800), const QString& newerVersion = {}, int manifestDelayMs = 0) {
        if (!rig.signedInWithCatalogue()) return;
        const QStringList bases{QStringLiteral("http://127.0.0.1:%1/updates").arg(rig.demo.port(0)),
                                QStringLiteral("http://127.0.0.1:%1/updates").arg(rig.demo.port(1))};
        rig.state->setUpdateChecker(std::make_shared<UpdateChecker>(rig.clock, UpdateChecker::NetworkFactory{}, bases));
        // In spite of its name, the fault is an ordinary 200 answer with a chosen manifest. With
        // "1.6.0" and 1500, a check gets that version after 1.5 seconds; with an empty string no
        // rule is added and the demo answers in its own way.
        if (!newerVersion.isEmpty())
            rig.demo.addFault(Json{{"method", "GET"}, {"path", "/updates/version.json"}, {"status", 200},
                                   {"delay_ms", manifestDelayMs},
                                   {"body", Json{{"version", newerVersion.toStdString()},
                                                 {"url", "https://dl.example/miranto.deb"}}}});
        // The theme starts in the controller's mode. It and the controller are both installed
        // before load(), so the page finds them while its items are being created.
        theme = std::make_unique<Theme>(rig.clock);
        theme->setMode(rig.state->themeMode());
        Theme::install(theme.get());
        message = std::make_unique<TransientMessage>(rig.clock);
        // Clipboard and URL launcher are fakes, so a test that goes through the update flow leaves
        // the desktop's clipboard and browser alone.
        flow = std::make_unique<UpdateFlow>(std::make_shared<FakeClipboard>(), std::make_shared<FakeUrlLauncher>(),
                                            message.get());
        flow->setState(rig.state.get());
        // The app parents them; without a parent, QML would collect what ShellScope hands out.
        QJSEngine::setObjectOwnership(flow.get(), QJSEngine::CppOwnership);
        QJSEngine::setObjectOwnership(message.get(), QJSEngine::CppOwnership);
        AppState::setInstance(rig.state.get());
        if (!fx.load(hostUrl(), size)) return;
        // These can be set only now, as the root object does not exist before load() has
        // succeeded. The page is therefore created without them and has to pick them up when they
        // change.
        fx.root()->setProperty("updates", QVariant::fromValue(flow.get()));
        fx.root()->setProperty("message", QVariant::fromValue(message.get()));
        ready = true;
    }
    ~Screen() {
        // The flow is still null when the constructor gave up early. This body runs before the
        // members are destroyed, so the rig settles its pending work while the window, flow and
        // theme still exist.
        if (flow) flow->later();
        rig.settle();
    }
    QQuickItem* screen() const { return fx.root()->property("screen").value<QQuickItem*>(); }
    // Starts at the window's content item, so it also reaches the sheets, menus and dialogs shown
    // over the page.
    QQuickItem* find(const QString& name) const { return findShown(fx.window()->contentItem(), name); }
    // The cards share the object name cardSubtitle, so the card is found first and the subtitle is
    // looked up inside it.
    QString subtitle(const QString& card) const { return textOf(findShown(find(card), QStringLiteral("cardSubtitle"))); }
    // Scrolled into view first: the column of cards is taller than a short window.
    void click(const QString& name) const {
        QQuickItem* item = find(name);
        if (QQuickItem* scroll = find(QStringLiteral("settingsScroll")); scroll && item) {
            // mapToItem() gives the place relative to the visible area, so a top below 0 or a
            // bottom beyond the area's height means that part of the item is cut off and a click
            // could miss it.
            const qreal top = item->mapToItem(scroll, QPointF()).y();
            const qreal bottom = top + item->height();
            if (top < 0 || bottom > scroll->height()) {
                // Puts the item's lower edge 12 above the bottom of the visible area. With a
                // height of 400, contentY 0 and an item from 700 to 760, y becomes 0 + 760 - 400 +
                // 12 = 372, and the item then ends at 760 - 372 = 388.
                const qreal y = scroll->property("contentY").toReal() + bottom - scroll->height() + 12;
                // An item above the visible area can give a negative value: with contentY 300, a
                // height of 400 and a bottom of -40, y is -128. The page then goes to its top
                // instead.
                scroll->setProperty("contentY", qMax<qreal>(0, y));
            }
        }
        clickItem(fx.window(), item);
    }
    // A depth of 1 is the settings tab alone; a page pushed over it makes it 2.
    QObject* stack() const { return fx.root()->property("pageStack").value<QObject*>(); }
    // Runs a check to its end.
    bool check() {
        auto run = pending(rig.state->checkForUpdate());
        return run.wait(15000) && !run.failed();
    }
    // The mode goes to the controller, which the cards' texts follow, and to the theme, which
    // draws the colours. Advancing by the whole animation time lets the final colours stand before
    // a picture is taken.
    void light() {
        pending(rig.state->setThemeMode(QStringLiteral("light"))).wait();
        theme->setMode(QStringLiteral("light"));
        rig.clock->advance(Theme::kAnimation);
    }
};

// The optional tells a key that was never written from one stored as an empty string, so tests
// compare with an optional too.
std::optional<QString> stored(StateRig& rig, const QString& key) { return rig.prefs->getString("tovar.kesto." + key); }

}  // namespace

class SettingsScreenTest : public TestCase {
    Q_OBJECT
private slots:
    // Runs after the test function has returned and its Screen is gone, for each data row as well,
    // so the next Screen starts with neither a controller nor a theme installed.
    void cleanup() {
        AppState::setInstance(nullptr);
        Theme::install(nullptr);
    }

    void everyCardAndText() {
        Screen s;
        QVERIFY2(s.ready, qPrintable(s.fx.errorText()));
        QCOMPARE(textOf(s.find(QStringLiteral("pageTitle"))), QStringLiteral("설정"));
        QCOMPARE(textOf(s.find(QStringLiteral("pageSubtitle"))), QStringLiteral("연결 방식과 앱 동작을 원하는 대로 설정하세요"));
        QVERIFY(!s.find(QStringLiteral("appBar")));
        // Three sections, each card under its heading, top to bottom in this order.
        const QList<std::tuple<QString, QString, QList<std::pair<QString, QString>>>> sections{
            {"connection", "연결",
             {{"autoSwitchCard", "서버 자동 연결"}, {"prxModeCard", "PRX 연결 방식"},
              {"blockWhenDownCard", "VPN 끊김 시 인터넷 차단"}, {"kestoPassCard", "케스토패스 (분할 터널링)"},
              {"keepAwakeCard", "화면 꺼짐 시 절전 방지"}}},
            {"app", "앱",
             {{"themeCard", "화면 테마"}, {"versionCard", "앱 버전 및 업데이트"}, {"updateCheckCard", "업데이트 확인"}}},
            {"account", "계정", {{"deviceCard", "내 기기 관리"}}}};
        // Top of the lowest card seen so far; at the end the product name must lie below it.
        qreal lowest = 0;
        for (const auto& [section, heading, cards] : sections) {
            QQuickItem* box = s.find(QStringLiteral("settingsSection_") + section);
            QVERIFY2(box, qPrintable(section));
            QCOMPARE(textOf(findShown(box, QStringLiteral("sectionTitle_") + section)), heading);
            // Starts at the section's own top and is reset for each section, so even the first
            // card must lie strictly below that top. With a box at 100, cards at 140, 220 and 300
            // pass, while two cards that both sit at 140 fail.
            qreal lastY = box->mapToScene(QPointF(0, 0)).y();
            for (const auto& [name, title] : cards) {
                QQuickItem* card = s.find(name);
                QVERIFY2(card && box->isAncestorOf(card), qPrintable(name));
                QCOMPARE(textOf(findShown(card, QStringLiteral("cardTitle"))), title);
                const qreal y = card->mapToScene(QPointF(0, 0)).y();
                QVERIFY2(y > lastY, qPrintable(name));
                QVERIFY(card->width() <= 520);
                lastY = y;
            }
            // lastY is now the last listed card of the section, which is also its lowest, since
            // the loop accepted rising values only.
            lowest = std::max(lowest, lastY);
        }
        // Texts the controller composes are compared with its own getters, so these lines check
        // that the card is wired to the right one; fixed texts are spelled out in full.
        QCOMPARE(s.subtitle(QStringLiteral("autoSwitchCard")), s.rig.state->autoSwitchSubtitle());
        QCOMPARE(s.subtitle(QStringLiteral("deviceCard")), s.rig.state->deviceCardSubtitle());
        QCOMPARE(s.subtitle(QStringLiteral("prxModeCard")), QStringLiteral("자동 (UDP 먼저 시도 후 안 되면 TCP 전환)"));
        QCOMPARE(s.subtitle(QStringLiteral("kestoPassCard")), s.rig.state->kestoPassSummary());
        QCOMPARE(s.subtitle(QStringLiteral("themeCard")), QStringLiteral("다크 모드"));
        // This test starts no check, yet the card reads as up to date: that is its text as long as
        // nothing newer is known.
        QCOMPARE(s.subtitle(QStringLiteral("versionCard")), QStringLiteral("v1.4.2 (142) · 최신 버전입니다"));
        QCOMPARE(s.subtitle(QStringLiteral("updateCheckCard")), s.rig.state->updateCheckLabel());
        QCOMPARE(textOf(s.find(QStringLiteral("prxModeShort"))), QStringLiteral("자동"));
        QVERIFY(s.find(QStringLiteral("refreshIcon")));
        QVERIFY(!s.find(QStringLiteral("updateBanner")));
        QQuickItem* product = s.find(QStringLiteral("productName"));
        QCOMPARE(textOf(product), QStringLiteral("MIRANTO"));
        QVERIFY(product->mapToScene(QPointF(0, 0)).y() > lowest);
        // Tofu is the empty box drawn for a character the font lacks. The subtitle mixes Korean
        // with other signs, so it is tried in the theme's own font.
        QVERIFY(rendersWithoutTofu(s.subtitle(QStringLiteral("deviceCard")), QFont(s.theme->fontFamily())));
        s.fx.grab(QStringLiteral("settings-wide-dark"));
        s.light();
        s.fx.grab(QStringLiteral("settings-wide-light"));
        QVERIFY(s.fx.errors().isEmpty());
    }

    void narrowWindow_data() {
        QTest::addColumn<QString>("mode");
        QTest::newRow("dark") << "dark";
        QTest::newRow("light") << "light";
    }
    void narrowWindow() {
        QFETCH(QString, mode);
        Screen s(QSize(600, 900));
        QVERIFY2(s.ready, qPrintable(s.fx.errorText()));
        if (mode == QLatin1String("light")) s.light();
        QQuickItem* card = s.find(QStringLiteral("prxModeCard"));
        // 520 is also the upper limit in everyCardAndText(), so a window 600 wide must still give
        // the card its full width.
        QCOMPARE(card->width(), 520.0);
        // The long PRX description wraps instead of running under the picker.
        QQuickItem* sub = findShown(card, QStringLiteral("cardSubtitle"));
        QQuickItem* picker = s.find(QStringLiteral("prxModePicker"));
        // Right edge of the text against left edge of the picker, both in scene coordinates, since
        // the two items may have different parents.
        QVERIFY(sub->mapToScene(QPointF(sub->width(), 0)).x() <= picker->mapToScene(QPointF(0, 0)).x());
        QVERIFY(card->height() >= sub->height());
        s.fx.grab(QStringLiteral("settings-narrow-") + mode);
        QVERIFY(s.fx.errors().isEmpty());
    }

    void blockWhenDownToggle() {
        Screen s;
        QVERIFY2(s.ready, qPrintable(s.fx.errorText()));
        QQuickItem* toggle = s.find(QStringLiteral("blockWhenDownToggle"));
        QVERIFY(toggle);
        QVERIFY(!toggle->property("checked").toBool());  // off by default
        QCOMPARE(s.subtitle(QStringLiteral("blockWhenDownCard")), QStringLiteral("꺼짐 · VPN 이 끊기면 일반 인터넷을 사용합니다"));
        clickItem(s.fx.window(), toggle);
        QTRY_VERIFY(s.rig.state->blockWhenDown());
        // The controller changes first and the preference may be written after it, so each is
        // waited for. Comparing with an optional also fails when the key was never written.
        QTRY_COMPARE(s.rig.prefs->getBool(QStringLiteral("tovar.kesto.block_when_vpn_down")), std::optional<bool>(true));
        QCOMPARE(s.subtitle(QStringLiteral("blockWhenDownCard")), QStringLiteral("켜짐 · VPN 이 연결되지 않은 동안 다른 통신을 막습니다"));
        QVERIFY(rendersWithoutTofu(s.subtitle(QStringLiteral("blockWhenDownCard")), QFont(s.theme->fontFamily())));
        QVERIFY(s.fx.errors().isEmpty());
    }

    void autoSwitchToggle() {
        Screen s;
        QVERIFY2(s.ready, qPrintable(s.fx.errorText()));
        QQuickItem* toggle = s.find(QStringLiteral("autoSwitchToggle"));
        QVERIFY(toggle);
        QVERIFY(!toggle->property("checked").toBool());
        QCOMPARE(toggle->scale(), 0.82);
        // The second pass clicks the same switch again, so both directions are covered and the
        // switch is off before the controller turns it on below.
        for (bool on : {true, false}) {
            clickItem(s.fx.window(), toggle);
            QTRY_COMPARE(s.rig.state->autoSwitchServer(), on);
            QCOMPARE(s.rig.prefs->getBool(QStringLiteral("tovar.kesto.auto_switch_server")), std::optional<bool>(on));
            QCOMPARE(toggle->property("checked").toBool(), on);
            QCOMPARE(s.subtitle(QStringLiteral("autoSwitchCard")),
                     on ? QStringLiteral("연결 불안정 시 가장 쾌적한 서버로 자동 전환")
                        : QStringLiteral("꺼짐 · 고정한 서버로만 연결합니다"));
            if (on) {
                QTest::qWait(200);  // the thumb slides over
                s.fx.grab(QStringLiteral("settings-auto-switch-on"));
            }
        }
        // Changed elsewhere: the switch follows.
        QVERIFY(pending(s.rig.state->setAutoSwitchServer(true)).wait());
        // This comes after two clicks, so it also shows that clicking has not cut the switch off
        // from the controller's value.
        QVERIFY(toggle->property("checked").toBool());
        QVERIFY(s.fx.errors().isEmpty());
    }

    // Notices (on unless turned off) and start at login (off unless turned on): stored, and the host acts on them.
    void desktopSwitches_data() {
        QTest::addColumn<QString>("card");
        QTest::addColumn<QString>("toggleName");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("initially");
        QTest::addColumn<QString>("onText");
        QTest::addColumn<QString>("offText");
        QTest::newRow("notifications") << "notificationsCard" << "notificationsToggle" << "알림" << "notifications_enabled" << true
                                       << "연결·끊김·연결 실패를 데스크톱 알림으로 알려 드립니다" << "꺼짐 · 알림을 보내지 않습니다";
        QTest::newRow("start at login") << "launchAtLoginCard" << "launchAtLoginToggle" << "로그인 시 자동 실행" << "launch_at_login" << false
                                        << "로그인하면 트레이에서 조용히 시작합니다" << "꺼짐 · 직접 실행할 때만 시작합니다";
    }
    void desktopSwitches() {
        QFETCH(QString, card);
        QFETCH(QString, toggleName);
        QFETCH(QString, title);
        QFETCH(QString, key);
        QFETCH(bool, initially);
        QFETCH(QString, onText);
        QFETCH(QString, offText);
        Screen s;
        QVERIFY2(s.ready, qPrintable(s.fx.errorText()));
        QCOMPARE(textOf(findShown(s.find(card), QStringLiteral("cardTitle"))), title);
        // Between the theme and the version, like the other choices of how the app behaves.
        QVERIFY(s.find(card)->mapToScene(QPointF()).y() > s.find(QStringLiteral("themeCard"))->mapToScene(QPointF()).y());
        QVERIFY(s.find(card)->mapToScene(QPointF()).y() < s.find(QStringLiteral("versionCard"))->mapToScene(QPointF()).y());
        QQuickItem* toggle = s.find(toggleName);
        QVERIFY(toggle);
        QCOMPARE(toggle->property("checked").toBool(), initially);
        QCOMPARE(s.subtitle(card), initially ? onText : offText);
        // Flips the switch away from its starting value and back: false then true for
        // notifications, true then false for start at login.
        for (bool on : {!initially, initially}) {
            // Goes through s.click() because the added cards can lie below the visible part of the
            // page.
            s.click(toggleName);
            QTRY_COMPARE(toggle->property("checked").toBool(), on);
            QTRY_COMPARE(s.rig.prefs->getBool(QStringLiteral("tovar.kesto.") + key), std::optional<bool>(on));
            QCOMPARE(s.subtitle(card), on ? onText : offText);
        }
        // Fixed values fit both rows: the switch under test is back where it began, and the other
        // one must not have moved.
        QCOMPARE(s.rig.state->notificationsEnabled(), true);
        QCOMPARE(s.rig.state->launchAtLogin(), false);
        QVERIFY(s.fx.errors().isEmpty());
    }

    void keepAwakeToggle_data() {
        QTest::addColumn<QString>("mode");
        QTest::newRow("dark") << "dark";
        QTest::newRow("light") << "light";
    }
    // Takes the same course as autoSwitchToggle(), but in both themes, as the switched-on card is
    // pictured in each.
    void keepAwakeToggle() {
        QFETCH(QString, mode);
        Screen s;
        QVERIFY2(s.ready, qPrintable(s.fx.errorText()));
        if (mode == QLatin1String("light")) s.light();
        QQuickItem* toggle = s.find(QStringLiteral("keepAwakeToggle"));
        QVERIFY(toggle);
        QVERIFY(!toggle->property("checked").toBool());
        QCOMPARE(toggle->scale(), 0.82);
        QCOMPARE(s.subtitle(QStringLiteral("keepAwakeCard")), QStringLiteral("꺼짐 · 시스템 설정에 따라 잠들 수 있습니다"));
        for (bool on : {true, false}) {
            clickItem(s.fx.window(), toggle);
            QTRY_COMPARE(s.rig.state->keepAwake(), on);
            QCOMPARE(s.rig.prefs->getBool(QStringLiteral("tovar.kesto.keep_awake")), std::optional<bool>(on));
            QCOMPARE(toggle->property("checked").toBool(), on);
            QCOMPARE(s.subtitle(QStringLiteral("keepAwakeCard")),
                     on ? QStringLiteral("켜짐 · VPN 연결 중에는 시스템이 잠들지 않습니다")
                        : QStringLiteral("꺼짐 · 시스템 설정에 따라 잠들 수 있습니다"));
            if (on) {
                QVERIFY(rendersWithoutTofu(s.subtitle(QStringLiteral("keepAwakeCard")), QFont(s.theme->fontFamily())));
                QTest::qWait(200);  // the thumb slides over
                s.fx.grab(QStringLiteral("settings-keep-awake-on-") + mode);
            }
        }
        QVERIFY(s.fx.errors().isEmpty());
    }

    // The rows form a ring, auto to tcp to udp to auto, so each mode is once the start and once
    // the choice.
    void prxPicker_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("description");
        QTest::newRow("auto to tcp") << "auto" << "tcp" << "TCP" << "TCP (VLESS) 우선 · 느리지만 대부분의 망에서 연결됩니다";
        QTest::newRow("tcp to udp") << "tcp" << "udp" << "UDP"
                                    << "UDP (Hysteria2) 우선 · 가장 빠르지만 UDP가 막힌 망에서는 실패할 수 있습니다";
        QTest::newRow("udp to auto") << "udp" << "auto" << "자동" << "자동 (UDP 먼저 시도 후 안 되면 TCP 전환)";
    }
    void prxPicker() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, label);
        QFETCH(QString, description);
        Screen s;
        QVERIFY2(s.ready, qPrintable(s.fx.errorText()));
        // The starting mode has to be in place before the menu opens, as the check mark is judged
        // against it.
        QVERIFY(pending(s.rig.state->setPrxMode(parsePrxMode(from))).wait());
        s.click(QStringLiteral("prxModeButton"));
        QTRY_VERIFY(s.find(QStringLiteral("prxOption_") + to));
        // The entries in order, the current one checked.
        const auto yOf = [&](const char* m) { return s.find(QStringLiteral("prxOption_") + m)->mapToScene(QPointF()).y(); };
        // Polled, since the entries may still be moving while the menu opens. The order on screen
        // is auto, udp, tcp.
        QTRY_VERIFY(yOf("auto") < yOf("udp") && yOf("udp") < yOf("tcp"));
        QVERIFY(yOf("auto") > s.find(QStringLiteral("prxModeButton"))->mapToScene(QPointF()).y());  // opens under the box
        // Both sides are booleans, so a missing check mark fails as well as a stray one. With from
        // "tcp", the mark must be on tcp and absent on auto and udp.
        for (const QString& m : {QStringLiteral("auto"), QStringLiteral("udp"), QStringLiteral("tcp")})
            QCOMPARE(findShown(s.find(QStringLiteral("prxOption_") + m), QStringLiteral("prxOptionCheck")) != nullptr,
                     m == from);
        if (from == QLatin1String("auto")) s.fx.grab(QStringLiteral("settings-prx-menu"));
        s.click(QStringLiteral("prxOption_") + to);
        QTRY_COMPARE(s.rig.state->prxModeName(), to);
        QCOMPARE(stored(s.rig, QStringLiteral("prx_mode")), std::optional<QString>(to));
        // The menu has to close by itself after the choice; find() gives null once the entry is no
        // longer shown.
        QTRY_VERIFY(!s.find(QStringLiteral("prxOption_") + to));
        QCOMPARE(s.subtitle(QStringLiteral("prxModeCard")), description);
        QCOMPARE(textOf(s.find(QStringLiteral("prxModeShort"))), label);
        QVERIFY(s.fx.errors().isEmpty());
    }

    void themePicker_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("label");
        QTest::newRow("dark to light") << "dark" << "light" << "라이트 모드";
        QTest::newRow("light to system") << "light" << "system" << "시스템 설정 따르기";
        QTest::newRow("system to dark") << "system" << "dark" << "다크 모드";
        // A value no row stands for: drawn dark, no row checked.
        QTest::newRow("unknown to light") << "sepia" << "light" << "라이트 모드";
    }
    void themePicker() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, label);
        Screen s;
        QVERIFY2(s.ready, qPrintable(s.fx.errorText()));
        QVERIFY(pending(s.rig.state->setThemeMode(from)).wait());
        if (from == QLatin1String("sepia")) QCOMPARE(s.subtitle(QStringLiteral("themeCard")), QStringLiteral("다크 모드"));
        s.click(QStringLiteral("themeCard"));
        auto* sheet = s.screen()->property("themeSheet").value<QObject*>();
        QTRY_VERIFY(sheet->property("opened").toBool());
        QCOMPARE(sheet->property("cornerRadius").toReal(), 20.0);
        const QStringList values{"system", "light", "dark"};
        // Starts below 0 so that the first row passes wherever it lies in the window; from then on
        // each row must be lower than the one before.
        qreal lastY = -1;
        for (const QString& v : values) {
            QQuickItem* row = s.find(QStringLiteral("themeOption_") + v);
            QVERIFY2(row, qPrintable(v));
            QVERIFY(row->mapToScene(QPointF()).y() > lastY);
            lastY = row->mapToScene(QPointF()).y();
            // With from "sepia" no value matches, so all three rows must be without a check mark;
            // in the other cases exactly one row has it.
            QCOMPARE(findShown(row, QStringLiteral("themeOptionCheck")) != nullptr, v == from);
        }
        if (from == QLatin1String("dark")) s.fx.grab(QStringLiteral("settings-theme-sheet"));
        s.click(QStringLiteral("themeOption_") + to);
        // Waits for the sheet to be gone and not just for the choice to arrive, so the card is
        // read after the closing has finished.
        QTRY_VERIFY(!sheet->property("visible").toBool());
        QTRY_COMPARE(s.rig.state->themeMode(), to);
        QCOMPARE(stored(s.rig, QStringLiteral("theme_mode")), std::optional<QString>(to));
        QCOMPARE(s.subtitle(QStringLiteral("themeCard")), label);
        QVERIFY(s.fx.errors().isEmpty());
    }

    // The app's frame follows the controller's mode at once.
    void runningThemeFollowsTheMode_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("systemDark");
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << "light" << true << false;
        QTest::newRow("dark") << "dark" << false << true;
        QTest::newRow("system, light desktop") << "system" << false << false;
        QTest::newRow("system, dark desktop") << "system" << true << true;
    }
    void runningThemeFollowsTheMode() {
        QFETCH(QString, mode);
        QFETCH(bool, systemDark);
        QFETCH(bool, dark);
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        Theme theme(rig.clock);
        theme.setSystemDark(systemDark);
        // Differs from the controller's dark mode, so the check after loading passes only if the
        // app frame has set the theme itself.
        theme.setMode(QStringLiteral("light"));
        Theme::install(&theme);
        AppState::setInstance(rig.state.get());
        {
            // The inner block destroys the window and its engine before the rig settles and the
            // controller is uninstalled, so no binding is left to read a missing controller.
            QmlFixture fx;
            QVERIFY2(fx.load(QUrl(QStringLiteral("qrc:/Tovar/ui/shell/TovarApp.qml")), QSize(900, 700)),
                     qPrintable(fx.errorText()));
            QCOMPARE(theme.mode(), QStringLiteral("dark"));  // the controller's, over what was set before
            rig.state->setThemeModeAsync(mode);
            // The setter returns before the change is through, hence the polling. In the dark row
            // the mode is right already and this passes at once.
            QTRY_COMPARE(theme.mode(), mode);
            QCOMPARE(theme.isDark(), dark);
            // Without this the background could still be on its way between two colours and match
            // neither palette.
            rig.clock->advance(Theme::kAnimation);
            QCOMPARE(theme.background(), dark ? UiColors::dark().background : UiColors::light().background);
            QVERIFY(fx.errors().isEmpty());
        }
        rig.settle();
        AppState::setInstance(nullptr);
    }

    void deviceCard_data() {
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("signed in: pushes the device manager") << true;
        QTest::newRow("signed out: says why, does nothing") << false;
    }
    void deviceCard() {
        QFETCH(bool, signedIn);
        Screen s;
        QVERIFY2(s.ready, qPrintable(s.fx.errorText()));
        s.fx.root()->setProperty("deviceManagerPage", kPlaceholder);
        // The sign-out comes after the page has loaded, so the card has to change its text in
        // place.
        if (!signedIn) QVERIFY(pending(s.rig.state->logout()).wait(10000));
        QCOMPARE(s.subtitle(QStringLiteral("deviceCard")),
                 signedIn ? s.rig.state->deviceUsageLabel() + QStringLiteral(" · 접속 기기 확인·강제 종료")
                          : QStringLiteral("로그인하면 접속 기기를 확인할 수 있습니다"));
        s.click(QStringLiteral("deviceCard"));
        if (!signedIn) {
            // An absence can't be polled for, so the test gives a wrong push 50 ms to show up
            // before it looks at the depth.
            QTest::qWait(50);
            QCOMPARE(s.stack()->property("depth").toInt(), 1);
            QVERIFY(s.fx.errors().isEmpty());
            return;
        }
        QTRY_COMPARE(s.stack()->property("depth").toInt(), 2);
        // The depth can change while the transition still runs; the current page is taken once
        // that has ended.
        QTRY_VERIFY(!s.stack()->property("busy").toBool());
        auto* page = s.stack()->property("currentItem").value<QQuickItem*>();
        // The engine gives QML types a generated class name, the file's name followed by a suffix,
        // so only the start is compared.
        QVERIFY(QString::fromLatin1(page->metaObject()->className()).startsWith(QStringLiteral("PlaceholderPage")));
        QMetaObject::invokeMethod(page, "back");
        QTRY_COMPARE(s.stack()->property("depth").toInt(), 1);
        QVERIFY(s.fx.errors().isEmpty());
    }

    void kestoPassCardPushesTheSplitTunnelPage() {
        Screen s;
        QVERIFY2(s.ready, qPrintable(s.fx.errorText()));
        auto* nav = s.fx.root()->property("shellNavigator").value<ShellNavigator*>();
        s.click(QStringLiteral("kestoPassCard"));
        QTRY_COMPARE(s.stack()->property("depth").toInt(), 2);
        QTRY_VERIFY(!s.stack()->property("busy").toBool());
        auto* page = s.stack()->property("currentItem").value<QQuickItem*>();
        // Opened from a card, the page is not embedded in a tab, so it has to bring its own app
        // bar with a title.
        QCOMPARE(page->property("embedded").toBool(), false);
        QVERIFY(findShown(page, QStringLiteral("appBarTitle")));
        QCOMPARE(textOf(findShown(page, QStringLiteral("appBarTitle"))), QStringLiteral("케스토패스"));
        QCOMPARE(nav->index(), 0);  // the tab stays; the page comes over it
        QMetaObject::invokeMethod(page, "back");
        QTRY_COMPARE(s.stack()->property("depth").toInt(), 1);
        QVERIFY(s.fx.errors().isEmpty());
    }

    void versionDialog_data() {
        QTest::addColumn<QString>("newer");
        QTest::newRow("up to date") << "";
        QTest::newRow("update ready") << "1.6.0";
    }
    void versionDialog() {
        QFETCH(QString, newer);
        Screen s(QSize(1280, 800), newer);
        QVERIFY2(s.ready, qPrintable(s.fx.errorText()));
        // The set-up only prepares the newer version; a check has to run before the page can know
        // of it.
        if (!newer.isEmpty()) {
            QVERIFY(s.check());
            QCOMPARE(textOf(s.find(QStringLiteral("updateBadgeText"))), QStringLiteral("v1.6.0 받기"));
            // The badge takes the chevron's place; the up-to-date row checks the reverse.
            QVERIFY(!findShown(s.find(QStringLiteral("versionCard")), QStringLiteral("chevron")));
            QCOMPARE(s.subtitle(QStringLiteral("versionCard")), QStringLiteral("v1.4.2 (142) · v1.6.0 업데이트가 있습니다"));
        } else {
            QVERIFY(findShown(s.find(QStringLiteral("versionCard")), QStringLiteral("chevron")));
            QVERIFY(!s.find(QStringLiteral("updateBadge")));
        }
        s.click(QStringLiteral("versionCard"));
        auto* dialog = s.screen()->property("versionDialog").value<QObject*>();
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(dialog->property("title").toString(), QStringLiteral("앱 버전 및 업데이트"));
        const QStringList lines = s.rig.state->versionDialogLines();
        // Line i of the controller's list must stand in the item versionLine followed by i, so
        // lines[0] is in versionLine0. The literal further down then fixes the wording of the
        // first one.
        for (int i = 0; i < lines.size(); ++i)
            QCOMPARE(textOf(s.find(QStringLiteral("versionLine%1").arg(i))), lines[i]);
        QCOMPARE(lines[0], QStringLiteral("현재 버전: 1.4.2 (142)"));
        QVERIFY(s.find(QStringLiteral("versionCheck")));
        QVERIFY(s.find(QStringLiteral("versionClose")));
        // Buttons left to right: 다운로드, 업데이트 확인, 닫기.
        const qreal checkX = s.find(QStringLiteral("versionCheck"))->mapToScene(QPointF()).x();
        QVERIFY(checkX < s.find(QStringLiteral("versionClose"))->mapToScene(QPointF()).x());
        QQuickItem* download = s.find(QStringLiteral("versionDownload"));
        // Both sides are booleans: the button must be there with "1.6.0" and absent with an empty
        // version.
        QCOMPARE(download != nullptr, !newer.isEmpty());
        s.fx.grab(newer.isEmpty() ? QStringLiteral("settings-version-dialog") : QStringLiteral("settings-version-dialog-update"));
        if (newer.isEmpty()) {
            s.click(QStringLiteral("versionClose"));
            QTRY_VERIFY(!dialog->property("visible").toBool());
            QVERIFY(!s.flow->dialogShown());
        } else {
            QVERIFY(download->mapToScene(QPointF()).x() < checkX);
            clickItem(s.fx.window(), download);
            // The version dialog has to be gone as well as the update dialog shown, so the two do
            // not end up on top of each other.
            QTRY_VERIFY(!dialog->property("visible").toBool());
            QTRY_VERIFY(s.flow->dialogShown());
            QCOMPARE(s.flow->url(), QStringLiteral("https://dl.example/miranto.deb"));
            s.flow->later();
        }
        QVERIFY(s.fx.errors().isEmpty());
    }

    void dialogCheckRunsACheck() {
        Screen s;
        QVERIFY2(s.ready, qPrintable(s.fx.errorText()));
        s.click(QStringLiteral("versionCard"));
        auto* dialog = s.screen()->property("versionDialog").value<QObject*>();
        QTRY_VERIFY(dialog->property("opened").toBool());
        s.click(QStringLiteral("versionCheck"));
        // Two waits, because checkingUpdate() is also false before a check starts: the result
        // proves that one took place, and the flag then shows that it is over.
        QTRY_VERIFY(s.rig.state->updateResult().has_value());
        QTRY_VERIFY(!s.rig.state->checkingUpdate());
        // One request although two addresses are set: the second is not asked once the first has
        // answered.
        QCOMPARE(s.rig.demo.requests(QStringLiteral("GET /updates/version.json")), 1);
        // The dialog has been open since before the check, so its line must follow the new result
        // without being opened again.
        QCOMPARE(textOf(s.find(QStringLiteral("versionLine2"))), QStringLiteral("업데이트 서버: ") + s.rig.state->updateCheckLabel());
        QVERIFY(dialog->property("opened").toBool());  // the dialog stays; there is nothing newer
        QVERIFY(!s.flow->dialogShown());
        QVERIFY(s.fx.errors().isEmpty());
    }

    // The card's check: a spinner and no second check while it runs, then the
    // update dialog only when the page is still shown.
    void updateCheckCard_data() {
        QTest::addColumn<bool>("stayShown");
        QTest::newRow("page still shown: the dialog opens") << true;
        QTest::newRow("page left meanwhile: nothing opens") << false;
    }
    void updateCheckCard() {
        QFETCH(bool, stayShown);
        // The steps from the first click to the look at the disabled button must fit into these
        // 1500 ms. If the check ended sooner, the button would no longer be held back and the test
        // would fail.
        Screen s(QSize(1280, 800), QStringLiteral("1.6.0"), 1500);
        QVERIFY2(s.ready, qPrintable(s.fx.errorText()));
        s.click(QStringLiteral("updateCheckCard"));
        QTRY_VERIFY(s.rig.state->checkingUpdate());
        QVERIFY(findShown(s.find(QStringLiteral("versionCard")), QStringLiteral("updateSpinner")));
        QCOMPARE(s.subtitle(QStringLiteral("updateCheckCard")), QStringLiteral("확인 중…"));
        if (stayShown) s.fx.grab(QStringLiteral("settings-checking"));
        // Taps while it runs: the card and the dialog's button do nothing.
        s.click(QStringLiteral("updateCheckCard"));
        // The version card still opens its dialog during a check; what must be held back is the
        // check button inside it.
        s.click(QStringLiteral("versionCard"));
        auto* dialog = s.screen()->property("versionDialog").value<QObject*>();
        QTRY_VERIFY(dialog->property("opened").toBool());
        QQuickItem* again = s.find(QStringLiteral("versionCheck"));
        QVERIFY(!again->isEnabled());
        clickItem(s.fx.window(), again);
        QMetaObject::invokeMethod(dialog, "close");
        QTRY_VERIFY(!dialog->property("visible").toBool());
        // Hiding the page stands for leaving it, and has to happen before the delayed answer
        // arrives.
        if (!stayShown) s.screen()->setVisible(false);
        QTRY_VERIFY_WITH_TIMEOUT(!s.rig.state->checkingUpdate(), 15000);
        // Three attempts were made, two on the card and one on the dialog's button, and just the
        // first may reach the service.
        QCOMPARE(s.rig.demo.requests(QStringLiteral("GET /updates/version.json")), 1);
        // Holds in both rows: leaving the page keeps the dialog from opening but does not drop the
        // offer.
        QVERIFY(s.rig.state->updateOffered());
        if (stayShown) {
            QTRY_VERIFY(s.flow->dialogShown());
            QCOMPARE(s.flow->title(), QStringLiteral("새 버전이 있습니다"));
        } else {
            // Gives a dialog that should not come 100 ms to appear, as there is no event to wait
            // for.
            QTest::qWait(100);
            QVERIFY(!s.flow->dialogShown());
        }
        QVERIFY(s.fx.errors().isEmpty());
    }

    void bannerWhenAnUpdateIsReady_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("wide") << QSize(1280, 800);
        QTest::newRow("narrow") << QSize(600, 900);
    }
    void bannerWhenAnUpdateIsReady() {
        QFETCH(QSize, size);
        Screen s(size, QStringLiteral("1.6.0"));
        QVERIFY2(s.ready, qPrintable(s.fx.errorText()));
        QVERIFY(!s.find(QStringLiteral("updateBanner")));
        QVERIFY(s.check());
        QQuickItem* banner = s.find(QStringLiteral("updateBanner"));
        QVERIFY(banner);
        // The flow was handed to the host's root object; this shows that the banner works on that
        // same one.
        QCOMPARE(banner->property("flow").value<QObject*>(), s.flow.get());
        QCOMPARE(textOf(s.find(QStringLiteral("updateBannerText"))), QStringLiteral("새 버전 v1.6.0 을(를) 받을 수 있습니다"));
        // 10 below the banner, then the sections.
        const auto gap = [&] {
            // Top of the sections minus bottom of the banner: with the banner ending at 150 and
            // the sections starting at 160, the gap is 10.
            return s.find(QStringLiteral("settingsSections"))->mapToScene(QPointF()).y() -
                   banner->mapToScene(QPointF(0, banner->height())).y();
        };
        // Polled, since the sections may move down only after the banner has appeared.
        QTRY_COMPARE(gap(), 10.0);
        s.fx.grab(size.width() > 1000 ? QStringLiteral("settings-wide-update") : QStringLiteral("settings-narrow-update"));
        s.click(QStringLiteral("updateBannerArea"));
        QTRY_VERIFY(s.flow->dialogShown());
        s.fx.grab(size.width() > 1000 ? QStringLiteral("settings-wide-update-dialog")
                                      : QStringLiteral("settings-narrow-update-dialog"));
        s.flow->later();
        QVERIFY(s.fx.errors().isEmpty());
    }

    // Pushed instead of embedded: an app bar with back, the same cards.
    void pushedPageHasAnAppBar() {
        Screen s;
        QVERIFY2(s.ready, qPrintable(s.fx.errorText()));
        // Puts a second settings page over the embedded one, so two sets of items with the same
        // names exist. The lookups below therefore start at this page and not at the window.
        QQuickItem* page = ShellScope::push(s.screen(), QUrl(QStringLiteral("qrc:/Tovar/ui/settings/SettingsScreen.qml")),
                                            {{QStringLiteral("embedded"), false}});
        QVERIFY(page);
        QTRY_VERIFY(!s.stack()->property("busy").toBool());
        QCOMPARE(textOf(findShown(page, QStringLiteral("appBarTitle"))), QStringLiteral("설정"));
        QVERIFY(!findShown(page, QStringLiteral("pageTitle")));
        QVERIFY(findShown(page, QStringLiteral("updateCheckCard")));
        QMetaObject::invokeMethod(page, "back");
        QTRY_COMPARE(s.stack()->property("depth").toInt(), 1);
        QVERIFY(s.fx.errors().isEmpty());
    }
};

// As the class with Q_OBJECT lives in this .cpp, moc's output has to be included after it; the
// include's name must keep matching the name of the source file.
TOVAR_TEST(SettingsScreenTest)
#include "settings_screen_test.moc"
