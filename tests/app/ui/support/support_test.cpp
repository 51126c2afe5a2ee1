/*
 * Drives the support page, and the app check page it opens, through loaded QML over a demo
 * service, a clock moved by hand and a fake clipboard. The signed-in tests keep one order:
 * signInWithSupport starts the service, boots the state and installs it as the AppState instance,
 * and ShellWithPage then loads the shell and pushes the page. What is drawn is compared with fixed
 * strings, SupportTexts and that same state. Taps are checked by their effects on the clipboard,
 * the snack bar and the page stack.
 */
#include "core/async.h"
#include "state/app_state.h"
#include "state/diagnostic_entry.h"
#include "state_rig.h"
#include "support/qml_fixture.h"
#include "support/screen_helpers.h"
#include "support/test_registry.h"
#include "ui/common/clipboard_action.h"
#include "ui/common/transient_message.h"
#include "ui/shell/shell_navigator.h"
#include "ui/support/support_texts.h"
#include "ui/theme/theme.h"


using namespace tovar;
using namespace tovar::test;
using namespace std::chrono_literals;

namespace {

const QUrl kShell(QStringLiteral("qrc:/Tovar/ui/shell/AppShell.qml"));
const QUrl kSupport(QStringLiteral("qrc:/Tovar/ui/support/SupportScreen.qml"));

// The shell with a clipboard and snack bar of the test's own, and a page pushed over it.
struct ShellWithPage {
    // Shared with copyAction, so a test can read back here what a tapped button copied.
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    // Parented, so QML never takes them over when a page asks the shell for them.
    QObject owner;
    // Null until open() runs. Both objects belong to owner, which deletes them, so they must not
    // be deleted by hand.
    TransientMessage* message = nullptr;
    ClipboardAction* copyAction = nullptr;
    // Declared after owner and so destroyed before it: the QML goes away while the objects its
    // properties point at still exist.
    QmlFixture fx;
    QQuickItem* page = nullptr;

    // Needs the AppState instance installed beforehand. Gives false when the shell does not load,
    // the push yields no page, the transition does not end in time, or another page than the
    // support screen is on top.
    bool open(StateRig& rig, QSize size) {
        // Runs on the rig's clock, so advancing that clock is what makes the snack bar time out.
        message = new TransientMessage(rig.clock, &owner);
        copyAction = new ClipboardAction(clipboard, message, &owner);
        if (!fx.load(kShell, size)) return false;
        // Both properties are set before the push, so that the page already finds the test's own
        // objects when it asks the shell.
        fx.root()->setProperty("message", QVariant::fromValue(message));
        fx.root()->setProperty("copyAction", QVariant::fromValue(copyAction));
        page = ShellScope::push(fx.root(), kSupport);
        // The order matters: settled() waits for the transition to end, and only then is the top
        // page looked at.
        return page && settled() && current() && current()->objectName() == QLatin1String("supportScreen");
    }
    QQuickItem* stack() const { return fx.root()->property("pageStack").value<QQuickItem*>(); }
    // Runs the event loop until the stack's transition is over, for at most 5 s of real time, as
    // the rig's clock is not involved. The flag is read once more at the end, so a stack that
    // comes to rest right at the deadline still counts as settled.
    bool settled() const {
        QDeadlineTimer t(5000);
        while (stack()->property("busy").toBool() && !t.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return !stack()->property("busy").toBool();
    }
    QQuickItem* current() const { return stack()->property("currentItem").value<QQuickItem*>(); }
};

// The demo account signed in; support answers with what the row gives (none: the seed's).
bool signInWithSupport(StateRig& rig, const std::optional<Json>& supportFault) {
    // The service comes first because the fault is added to it and the state talks to it during
    // boot.
    if (!rig.startService()) return false;
    // Added before boot, so that the very first request for the support data already meets it.
    if (supportFault) rig.demo.addFault(*supportFault);
    // Stored before the state is built and booted, so that boot finds a session to resume.
    // signedOutCard leaves this step out.
    rig.storeSession();
    rig.build();
    if (!rig.boot()) return false;
    QDeadlineTimer t(10000);
    // Both conditions are needed. The refresh flag may still be down before any work has begun,
    // and the request count says nothing about whether the server refresh has ended.
    while ((rig.state->refreshingServers() || rig.demo.requests(QStringLiteral("GET /config/support")) == 0) &&
           !t.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    rig.settle();
    // The instance is a bare pointer into the rig, which keeps ownership; the rig has to outlive
    // any page that reads the state.
    AppState::setInstance(rig.state.get());
    return rig.demo.requests(QStringLiteral("GET /config/support")) > 0;
}

// Scrolls the page's list until the item is in view, then taps it.
void tapInView(QQuickWindow* w, QQuickItem* flick, QQuickItem* item) {
    // A failed check here returns from this helper only. The test is marked as failed, but its
    // caller goes on with the next line.
    QVERIFY(flick && item);
    auto* content = flick->property("contentItem").value<QQuickItem*>();
    // Measured against the content item rather than the view, so the result does not depend on how
    // far the list is scrolled already.
    const qreal top = item->mapToItem(content, QPointF(0, 0)).y();
    // The furthest the list can scroll, or 0 when the content is shorter than the view.
    const qreal most = qMax(0.0, flick->property("contentHeight").toReal() - flick->height());
    // Leaves 40 above the item where the list allows it. With content 1400 high in a view of 700,
    // an item at 1000 asks for 960 but gets 700, and so appears 300 down the view; an item at 20
    // asks for -20 and gets 0.
    flick->setProperty("contentY", qBound(0.0, top - 40, most));
    // Lets the new scroll position take effect before the tap is aimed at the item.
    QCoreApplication::processEvents();
    clickItem(w, item);
}

// Builds a fault for signInWithSupport. The fields are wrapped in a "data" object, so callers pass
// just the contact ids, or an empty object for none.
Json supportAnswer(int status, Json data) {
    return Json{{"method", "GET"}, {"path", "/config/support"}, {"status", status}, {"body", Json{{"data", std::move(data)}}}};
}

// An OpenVPN row that carries its own profile, so selecting it does not depend on what the service
// lists. The profile's remote lies in a block reserved for documentation.
VpnServer wideRow() {
    VpnServer s;
    s.id = QStringLiteral("wide-9");
    s.name = QStringLiteral("서울 WIDE");
    s.protocol = ServerProtocol::openvpn;
    s.ovpnProfile = QStringLiteral("client\nremote 192.0.2.1 1194");
    return s;
}

}  // namespace

class SupportScreenTest : public TestCase {
    Q_OBJECT
private slots:
    // Qt Test calls this after every data row, passed or failed. By then the row's rig is gone, so
    // the pointer to its state must not carry over into the next row.
    void cleanup() {
        AppState::setInstance(nullptr);
        Theme::install(nullptr);
    }

    // The texts are computed while the rows are built, so labels() only compares two strings and
    // needs neither a state nor QML.
    void labels_data() {
        QTest::addColumn<QString>("actual");
        QTest::addColumn<QString>("expected");
        QTest::newRow("user name") << SupportTexts::accountName(QStringLiteral("kim01")) << "kim01";
        QTest::newRow("nobody signed in") << SupportTexts::accountName(QString()) << "로그인하지 않음";
        QTest::newRow("blank name") << SupportTexts::accountName(QStringLiteral("  ")) << "로그인하지 않음";
        // The spaces around an id are trimmed, so they end up neither on the button nor on the
        // clipboard.
        QTest::newRow("service id") << SupportTexts::contactId(QStringLiteral(" cs_1 "), QStringLiteral("brand")) << "cs_1";
        QTest::newRow("no service id") << SupportTexts::contactId(std::nullopt, QStringLiteral("brand")) << "brand";
        // A blank id is treated like a missing one: " " trims to nothing and the brand's id is
        // used.
        QTest::newRow("blank service id") << SupportTexts::contactId(QStringLiteral(" "), QStringLiteral("brand")) << "brand";
        QTest::newRow("copied") << SupportTexts::copiedMessage(SupportTexts::wechatLabel(), QStringLiteral("cs_1"))
                                << "위챗 아이디 cs_1 를 복사했습니다.";
        QTest::newRow("wechat button") << SupportTexts::wechatButtonLabel(QStringLiteral("cs_1")) << "위챗 아이디 복사 (cs_1)";
        QTest::newRow("footer") << SupportTexts::footer(QStringLiteral("1.4.2 (17)"), QStringLiteral("MIRANTO"))
                                << "v1.4.2 (17) · MIRANTO";
        // An empty version gives 1.0.0 rather than a bare "v".
        QTest::newRow("footer without a version") << SupportTexts::footer(QString(), QStringLiteral("MIRANTO"))
                                                  << "v1.0.0 · MIRANTO";
        QTest::newRow("button idle") << SupportTexts::diagnoseButtonLabel(false) << "진단하기";
        QTest::newRow("button running") << SupportTexts::diagnoseButtonLabel(true) << "진단 중…";
        QTest::newRow("no rows, running") << SupportTexts::diagnosticsPlaceholder(true) << "진단하는 중…";
        QTest::newRow("no rows, idle") << SupportTexts::diagnosticsPlaceholder(false) << "진단 결과가 없습니다.";
    }
    void labels() {
        QFETCH(QString, actual);
        QFETCH(QString, expected);
        QCOMPARE(actual, expected);
    }

    // The setup column picks the service's answer. Three different answers, no ids, blank ids and
    // an error, must all lead to the same brand ids.
    void contactsWithBrandFallbacks_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("kakao");
        QTest::addColumn<QString>("wechat");
        QTest::newRow("service ids") << "service" << "svc_kakao" << "svc_wechat";
        QTest::newRow("service sends none") << "empty" << "miranto_help" << "miranto_cs";
        QTest::newRow("service sends blanks") << "blank" << "miranto_help" << "miranto_cs";
        QTest::newRow("support not loaded") << "failed" << "miranto_help" << "miranto_cs";
    }
    void contactsWithBrandFallbacks() {
        QFETCH(QString, setup);
        QFETCH(QString, kakao);
        QFETCH(QString, wechat);
        std::optional<Json> fault;
        if (setup == QLatin1String("service"))
            fault = supportAnswer(200, Json{{"kakao", "svc_kakao"}, {"wechat", "svc_wechat"}});
        else if (setup == QLatin1String("empty"))
            fault = supportAnswer(200, Json::object());
        else if (setup == QLatin1String("blank"))
            fault = supportAnswer(200, Json{{"kakao", "  "}, {"wechat", ""}});
        else
            fault = supportAnswer(500, Json::object());
        StateRig rig;
        QVERIFY2(signInWithSupport(rig, fault), qPrintable(rig.error()));
        // An answer without usable ids still counts as loaded; only the 500 leaves support()
        // empty. This tells the "empty" and "blank" rows from "failed", which look the same on the
        // page.
        QCOMPARE(rig.state->support().has_value(), setup != QLatin1String("failed"));

        // Declared after rig and so destroyed first, which takes the page down before the state
        // and clock it uses.
        ShellWithPage s;
        QVERIFY2(s.open(rig, QSize(1280, 800)), qPrintable(s.fx.errorText()));
        QCOMPARE(textOf(findShown(s.fx.root(), QStringLiteral("appBarTitle"))), QStringLiteral("계정 · 고객지원"));
        auto* wechatButton = findShown(s.page, QStringLiteral("wechatButton"));
        QCOMPARE(textOf(wechatButton), QStringLiteral("위챗 아이디 복사 (") + wechat + QLatin1Char(')'));
        auto* kakaoButton = findShown(s.page, QStringLiteral("kakaoButton"));
        // This label carries no id, unlike the WeChat one, so the KakaoTalk id can only be checked
        // by copying it.
        QCOMPARE(textOf(kakaoButton), QStringLiteral("카카오톡 고객센터 아이디 복사"));

        auto* scroll = findShown(s.page, QStringLiteral("supportScroll"));
        tapInView(s.fx.window(), scroll, kakaoButton);
        QCOMPARE(s.clipboard->content, kakao);
        QVERIFY(s.message->shown());
        QCOMPARE(s.message->text(), QStringLiteral("카카오톡 고객센터 아이디 ") + kakao + QStringLiteral(" 를 복사했습니다."));
        tapInView(s.fx.window(), scroll, wechatButton);
        QCOMPARE(s.clipboard->content, wechat);
        // The first message is still up at this point, so the second copy has to replace its text.
        QCOMPARE(s.message->text(), QStringLiteral("위챗 아이디 ") + wechat + QStringLiteral(" 를 복사했습니다."));
        // The snack bar goes after its 4 s.
        rig.clock->advance(3999ms);
        // 3999 ms is the last moment at which the message must still show; one more millisecond
        // makes the full 4000 and must take it away.
        QVERIFY(s.message->shown());
        rig.clock->advance(1ms);
        QVERIFY(!s.message->shown());
        QVERIFY(s.fx.errors().isEmpty());
    }

    void accountCardFaqAndLoginSheet_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("wide") << QSize(1280, 800);
        QTest::newRow("narrow") << QSize(600, 900);
    }
    void accountCardFaqAndLoginSheet() {
        QFETCH(QSize, size);
        StateRig rig;
        QVERIFY2(signInWithSupport(rig, std::nullopt), qPrintable(rig.error()));
        ShellWithPage s;
        QVERIFY2(s.open(rig, size), qPrintable(s.fx.errorText()));
        // Only names the grabbed images; the checks are the same for both sizes.
        const QString tag = size.width() > 900 ? QStringLiteral("wide") : QStringLiteral("narrow");

        QCOMPARE(textOf(findShown(s.page, QStringLiteral("accountName"))), rig.state->username());
        QVERIFY(!rig.state->username().isEmpty());
        QCOMPARE(textOf(findShown(s.page, QStringLiteral("accountSummary"))), rig.state->accountSummary());
        QCOMPARE(textOf(findShown(s.page, QStringLiteral("supportFooter"))),
                 QStringLiteral("v") + rig.state->appVersion() + QStringLiteral(" · MIRANTO"));
        // The page keeps to 520 points, centred.
        auto* card = findShown(s.page, QStringLiteral("supportCard"));
        // Both sizes expect 520, since 1280 - 32 = 1248 and 600 - 32 = 568 are larger. The margin
        // would decide only in a window narrower than 552.
        QCOMPARE(card->width(), qMin(520.0, size.width() - 32.0));
        // The middle of the card must fall at 640 in the wide window and at 300 in the narrow one.
        QCOMPARE(card->mapToScene(QPointF(card->width() / 2, 0)).x(), size.width() / 2.0);

        // The seven questions, collapsed; a tap opens one, another closes it.
        const auto& faq = SupportTexts::faq();
        QCOMPARE(faq.size(), 7);
        for (int i = 0; i < 7; ++i) {
            auto* row = findShown(s.page, QStringLiteral("faqRow%1").arg(i));
            QVERIFY(row);
            QCOMPARE(textOf(findShown(row, QStringLiteral("faqQuestion"))), faq[i].question);
            // findShown gives null for an answer that is not on screen, which is how a collapsed
            // row is recognised here and below.
            QVERIFY(!findShown(row, QStringLiteral("faqAnswer")));
        }
        QCOMPARE(faq[6].question, QStringLiteral("문의할 때 무엇을 보내면 되나요?"));
        QCOMPARE(faq[1].answer,
                 QStringLiteral("1) 서버 목록에서 다른 지역(싱가포르 · 홍콩)을 골라 다시 연결해 보세요.\n2) 설정 → PRX 연결 방식을 "
                                "TCP로 바꿔 보세요.\n3) 케스토패스에서 해당 앱이 \"VPN 제외 앱\"에 들어가 있으면 VPN을 타지 "
                                "않습니다. 제외 목록에서 빼 주세요."));
        auto* second = findShown(s.page, QStringLiteral("faqRow1"));
        // Taken before the first tap, as the height the row must grow beyond and later return to.
        const qreal collapsed = second->height();
        clickItem(s.fx.window(), second);
        auto* answer = findShown(second, QStringLiteral("faqAnswer"));
        QVERIFY(answer);
        QCOMPARE(textOf(answer), faq[1].answer);
        // The answer has two line breaks and so at least three lines; wrapping in the narrow
        // window may add more.
        QVERIFY(answer->property("lineCount").toInt() >= 3);  // its line breaks are kept
        // Polled rather than read once, because the row may need some time to reach its new
        // height.
        QTRY_VERIFY(second->height() > collapsed);
        QVERIFY(!findShown(findShown(s.page, QStringLiteral("faqRow0")), QStringLiteral("faqAnswer")));
        s.fx.grab(QStringLiteral("support-screen-") + tag);
        // The opening tap went to the row itself; this one goes to the question, which is still
        // there above the open answer.
        clickItem(s.fx.window(), findShown(second, QStringLiteral("faqQuestion")));
        QVERIFY(!findShown(second, QStringLiteral("faqAnswer")));
        QTRY_COMPARE(second->height(), collapsed);

        auto* flick = findShown(s.page, QStringLiteral("supportScroll"));
        flick->setProperty("contentY", flick->property("contentHeight").toReal() - flick->height());
        s.fx.grab(QStringLiteral("support-screen-bottom-") + tag);
        // Back to the top, because the login button is tapped directly, without tapInView.
        flick->setProperty("contentY", 0);

        // The login edit sheet opens over the page.
        clickItem(s.fx.window(), findShown(s.page, QStringLiteral("loginEditButton")));
        // Goes by the "opened" property and not just the name, so a sheet that exists but is not
        // fully open does not count.
        auto openSheet = [&]() -> QObject* {
            for (QObject* o : s.fx.window()->findChildren<QObject*>(QStringLiteral("loginEditSheet")))
                if (o->property("opened").toBool()) return o;
            return nullptr;
        };
        QTRY_VERIFY(openSheet());
        // A QPointer turns null when its object is deleted, so the wait below ends only once the
        // sheet is destroyed, not merely hidden.
        QPointer<QObject> sheet = openSheet();
        QMetaObject::invokeMethod(sheet, "close");
        QTRY_VERIFY(!sheet);
        rig.settle();
        QVERIFY(s.fx.errors().isEmpty());
    }

    void signedOutCard() {
        // No session is stored before boot, so the state comes up with nobody signed in.
        StateRig rig;
        QVERIFY2(rig.startService(), qPrintable(rig.error()));
        rig.build();
        QVERIFY(rig.boot());
        AppState::setInstance(rig.state.get());
        QmlFixture fx;
        // The page itself is the root here, so there is no shell to supply a message or a copy
        // action.
        QVERIFY2(fx.load(kSupport, QSize(600, 900)), qPrintable(fx.errorText()));
        QCOMPARE(textOf(findShown(fx.root(), QStringLiteral("accountName"))), QStringLiteral("로그인하지 않음"));
        // Outside a shell the buttons do nothing rather than fail.
        auto* scroll = findShown(fx.root(), QStringLiteral("supportScroll"));
        tapInView(fx.window(), scroll, findShown(fx.root(), QStringLiteral("kakaoButton")));
        tapInView(fx.window(), scroll, findShown(fx.root(), QStringLiteral("openAppCheckButton")));
        QVERIFY(fx.errors().isEmpty());
    }

    void appCheckRunsListsAndCopies_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("wide") << QSize(1280, 800);
        QTest::newRow("narrow") << QSize(600, 900);
    }
    void appCheckRunsListsAndCopies() {
        QFETCH(QSize, size);
        const QString tag = size.width() > 900 ? QStringLiteral("wide") : QStringLiteral("narrow");
        StateRig rig;
        // The two scripted answers end up in one diagnostic entry, as its first and second line.
        rig.host->on(QStringLiteral("wideProfileCheck"), ScriptedHost::value("3 directives"));
        rig.host->on(QStringLiteral("wideDiagnostics"), ScriptedHost::value("openvpn 2.6"));
        // The start-up journal's host never answers: each pass waits for its 6 s limit.
        ScriptedHost system(&rig.messenger, *rig.clock, QStringLiteral("tovar/system"));
        system.on(QStringLiteral("bootLog"), ScriptedHost::silent());
        QVERIFY2(signInWithSupport(rig, std::nullopt), qPrintable(rig.error()));
        // Selected and waited for before the app check page opens, because opening it starts a
        // pass at once.
        QVERIFY(pending(rig.state->selectServer(wideRow())).wait());
        ShellWithPage s;
        QVERIFY2(s.open(rig, size), qPrintable(s.fx.errorText()));

        tapInView(s.fx.window(), findShown(s.page, QStringLiteral("supportScroll")),
                  findShown(s.page, QStringLiteral("openAppCheckButton")));
        QVERIFY(s.settled());
        // Three pages deep: the shell's first page, the support page and the app check page.
        QCOMPARE(s.stack()->property("depth").toInt(), 3);
        auto* check = s.current();
        QCOMPARE(check->objectName(), QStringLiteral("appCheckScreen"));
        QCOMPARE(textOf(findShown(check, QStringLiteral("appBarTitle"))), QStringLiteral("앱 체크"));

        // Opening the page starts the check by itself.
        QTRY_COMPARE(system.count(QStringLiteral("bootLog")), 1);
        // The silent host holds the pass open, so the busy look can be checked without racing
        // against its end.
        QVERIFY(rig.state->diagnosing());
        auto* button = findShown(check, QStringLiteral("diagnoseButton"));
        QCOMPARE(textOf(button), QStringLiteral("진단 중…"));
        QVERIFY(!button->isEnabled());
        QVERIFY(findShown(button, QStringLiteral("busySpinner")));
        QCOMPARE(textOf(findShown(check, QStringLiteral("diagnosticsPlaceholder"))), QStringLiteral("진단하는 중…"));
        QVERIFY(findShown(check, QStringLiteral("diagnosticsBusy")));
        // There is nothing to copy until a first pass has left results.
        QVERIFY(!findShown(check, QStringLiteral("copyReportButton")));
        s.fx.grab(QStringLiteral("app-check-running-") + tag);

        // Must follow the wait for the bootLog call: the limit has to be running already, or
        // advancing the clock would not end it.
        rig.clock->advance(6s);
        QTRY_VERIFY(!rig.state->diagnosing());
        QCOMPARE(textOf(button), QStringLiteral("진단하기"));
        QVERIFY(button->isEnabled());
        QVERIFY(!findShown(button, QStringLiteral("busySpinner")));
        QVERIFY(!findShown(check, QStringLiteral("diagnosticsPlaceholder")));

        // One row per entry, in order, with its state.
        const QList<DiagnosticEntry> entries = rig.state->diagnostics();
        // A floor on the number of entries, so the loop below cannot pass on an empty or nearly
        // empty list.
        QVERIFY(entries.size() >= 10);
        QList<QQuickItem*> rows;
        // A std::function, since the lambda has to call itself. It walks the visual tree and keeps
        // only rows that are really on screen.
        std::function<void(QQuickItem*)> collect = [&](QQuickItem* i) {
            if (i->objectName() == QLatin1String("diagnosticRow") && shownOnScreen(i)) rows << i;
            for (auto* c : i->childItems()) collect(c);
        };
        collect(check);
        // The walk need not follow the order on screen, so the rows are sorted by height before
        // being matched with the entries by index.
        std::sort(rows.begin(), rows.end(), [](QQuickItem* a, QQuickItem* b) { return a->y() < b->y(); });
        QCOMPARE(rows.size(), entries.size());
        // The loop would also pass if every entry had the same state, so these flags make sure
        // that both marks and the WIDE entry were really met.
        bool sawFailed = false, sawOk = false, sawWide = false;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            QCOMPARE(textOf(findShown(rows[i], QStringLiteral("diagnosticTitle"))), entries[i].title);
            auto* detail = findShown(rows[i], QStringLiteral("diagnosticDetail"));
            QCOMPARE(textOf(detail), entries[i].detail);
            QCOMPARE(bool(findShown(rows[i], QStringLiteral("okMark"))), entries[i].ok);
            QCOMPARE(bool(findShown(rows[i], QStringLiteral("failedMark"))), !entries[i].ok);
            (entries[i].ok ? sawOk : sawFailed) = true;
            if (entries[i].title == QStringLiteral("WIDE 프로파일")) {
                sawWide = true;
                QCOMPARE(entries[i].detail, QStringLiteral("3 directives\nopenvpn 2.6"));
                // One line break must give exactly two lines, so neither part may wrap, even in
                // the narrow window.
                QCOMPARE(detail->property("lineCount").toInt(), 2);
            }
        }
        QVERIFY(sawOk);
        QVERIFY(sawFailed);
        QVERIFY(sawWide);
        s.fx.grab(QStringLiteral("app-check-results-") + tag);

        auto* scroll = findShown(check, QStringLiteral("appCheckScroll"));
        tapInView(s.fx.window(), scroll, findShown(check, QStringLiteral("copyReportButton")));
        QCOMPARE(s.clipboard->content, rig.state->diagnosticsReport());
        // Fixes the report's form: the title, a colon, then the detail with its line break kept.
        QVERIFY(s.clipboard->content.contains(QStringLiteral("WIDE 프로파일: 3 directives\nopenvpn 2.6\n")));
        QCOMPARE(s.message->text(), QStringLiteral("진단 결과를 복사했습니다."));
        QVERIFY(s.message->shown());
        s.fx.grab(QStringLiteral("app-check-copied-") + tag);

        // Another pass: the earlier rows stay while it runs.
        tapInView(s.fx.window(), scroll, button);
        QTRY_COMPARE(system.count(QStringLiteral("bootLog")), 2);
        QVERIFY(rig.state->diagnosing());
        QVERIFY(!button->isEnabled());
        // Unlike in the first pass, the earlier results can still be copied while the new one
        // runs.
        QVERIFY(findShown(check, QStringLiteral("copyReportButton")));
        // The item pointers from the first pass may be stale by now, so the rows are collected
        // afresh.
        rows.clear();
        collect(check);
        QCOMPARE(rows.size(), entries.size());
        // Ends the second pass too, so that none is running when the page is left.
        rig.clock->advance(6s);
        QTRY_VERIFY(!rig.state->diagnosing());

        scroll->setProperty("contentY", 0);
        clickItem(s.fx.window(), findShown(check, QStringLiteral("backButton")));
        QVERIFY(s.settled());
        // The very same item as before, so the support page was kept under the app check and not
        // built again.
        QCOMPARE(s.current(), s.page);
        rig.settle();
        QVERIFY(s.fx.errors().isEmpty());
    }
};

// A Q_OBJECT class defined in a .cpp file needs the .moc include that follows, or its meta-object
// code would be missing at link time.
TOVAR_TEST(SupportScreenTest)
#include "support_test.moc"
