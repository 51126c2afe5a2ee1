#include "state_rig.h"
#include "state/state_views.h"
#include "support/test_registry.h"

#include <QMetaProperty>
#include <QSignalSpy>

#include <map>
#include <memory>
#include <vector>

using namespace tovar;
using namespace tovar::test;
using namespace std::chrono_literals;

namespace {

// Every view's NOTIFY signals, spied on, with the values they stand for.
struct ViewWatch {
    struct Entry {
        QObject* view;
        QMetaProperty property;
        QString label;
        std::unique_ptr<QSignalSpy> spy;
        QVariant before;
    };
    std::vector<Entry> entries;

    explicit ViewWatch(AppState& s) {
        const std::vector<std::pair<QString, QObject*>> views{
            {u"connection"_qs, s.connectionView()}, {u"serverList"_qs, s.serverListView()},
            {u"account"_qs, s.accountView()},       {u"settings"_qs, s.settingsView()},
            {u"kestoPass"_qs, s.kestoPassView()},   {u"support"_qs, s.supportView()},
            {u"updates"_qs, s.updatesView()}};
        for (const auto& [name, view] : views) {
            const QMetaObject* mo = view->metaObject();
            for (int i = StateView::staticMetaObject.propertyCount(); i < mo->propertyCount(); ++i) {
                const QMetaProperty p = mo->property(i);
                if (!p.hasNotifySignal()) continue;
                entries.push_back({view, p, name + u'.' + QString::fromLatin1(p.name()),
                                   std::make_unique<QSignalSpy>(view, p.notifySignal()), p.read(view)});
            }
        }
    }
    // The properties whose NOTIFY fired; a second emission for one change shows as a second entry.
    QStringList emitted() const {
        QStringList out;
        for (const auto& e : entries)
            for (int i = 0; i < e.spy->count(); ++i) out << e.label;
        out.sort();
        return out;
    }
    QStringList moved() const {
        QStringList out;
        for (const auto& e : entries)
            if (e.property.read(e.view) != e.before) out << e.label;
        out.sort();
        return out;
    }
};

}  // namespace

class StateViewsTest : public TestCase {
    Q_OBJECT
private slots:
    // Each step changes one thing the controller holds and notifies; the views
    // emit once for each property whose value moved, and for nothing else.
    void viewsNotifyOnlyWhatMoved_data() {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("a notify with nothing new") << u"notify"_qs << QStringList();
        QTest::newRow("a second of a connected tunnel") << u"tick"_qs << QStringList{u"connection.elapsedText"_qs};
        QTest::newRow("a search that matches nothing")
            << u"serverSearch"_qs
            << QStringList{u"serverList.serverListPlaceholder"_qs, u"serverList.serverSearch"_qs,
                           u"serverList.visibleCount"_qs, u"serverList.visibleCountLabel"_qs};
        QTest::newRow("the app search") << u"appSearch"_qs << QStringList{u"kestoPass.search"_qs};
        QTest::newRow("a device list arrives")
            << u"devices"_qs
            << QStringList{u"account.accountSummary"_qs, u"account.deviceRows"_qs, u"account.deviceUsageLabel"_qs,
                           u"settings.deviceCardSubtitle"_qs};
    }
    void viewsNotifyOnlyWhatMoved() {
        QFETCH(QString, step);
        QFETCH(QStringList, expected);
        StateRig rig;
        rig.host->on(u"stop"_qs, ScriptedHost::status(u"disconnected"_qs));
        QVERIFY2(rig.signedInWithCatalogue(), qPrintable(rig.error()));
        AppState& s = *rig.state;
        if (step == u"tick") {
            const auto up = ScriptedHost::status(u"connected"_qs, u"WIDE 연결됨"_qs, u"wide"_qs);
            rig.host->on(u"start"_qs, up);
            rig.host->on(u"status"_qs, up);
            QVERIFY(pending(s.selectServer(rig.server(u"wide-kr-01"_qs))).wait());
            auto run = pending(s.toggleConnection());
            QVERIFY(rig.drive(run));
            QVERIFY(s.status().isUp() && s.tickerRunning());
        }
        rig.settle();
        ViewWatch watch(s);
        if (step == u"notify") {
            s.notify();
        } else if (step == u"tick") {
            // The first tick of a round: no stats refresh, only the time moves.
            rig.clock->advance(1s);
        } else if (step == u"serverSearch") {
            s.setServerSearch(u"없는 서버 이름"_qs);
        } else if (step == u"appSearch") {
            s.setKestoPassSearch(u"편집기"_qs);
        } else if (step == u"devices") {
            SessionInfo other;
            other.id = u"session-9"_qs;
            other.deviceName = u"다른 노트북"_qs;
            s.setActiveSessionsForTest({other});
            s.notify();
        }
        // As text, so a miss names the property.
        QCOMPARE(watch.emitted().join(u", "), expected.join(u", "));
        QCOMPARE(watch.moved().join(u", "), expected.join(u", "));
    }

    // A value nobody listens to is not read; one who comes later still hears the next change, even one back to
    // what the value was before anybody listened.
    void aLateListenerHearsTheNextChange() {
        StateRig rig;
        QVERIFY2(rig.signedInWithCatalogue(), qPrintable(rig.error()));
        AppState& s = *rig.state;
        rig.settle();
        ServerListView* view = s.serverListView();
        s.setServerSearch(u"없는 서버 이름"_qs);
        QSignalSpy heard(view, &ServerListView::serverSearchChanged);
        QCOMPARE(view->serverSearch(), u"없는 서버 이름"_qs);
        s.notify();
        QCOMPARE(heard.count(), 0);
        s.setServerSearch(QString());
        QCOMPARE(heard.count(), 1);
        QCOMPARE(view->serverSearch(), QString());
    }
};

TOVAR_TEST(StateViewsTest)
#include "state_views_test.moc"
