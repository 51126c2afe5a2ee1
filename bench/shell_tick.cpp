// How many bindings of the whole shell one tick of the stats ticker wakes: the
// real AppShell.qml, signed in over the demo catalogue, connected over WIDE
// through the scripted host, the ticker running on a manual clock. For every
// NOTIFY signal of the controller and of the objects it hands QML that a tick
// emits, the receivers connected to it (QML counts each binding that depends
// on it) are added up, once per emission. Target: only the connection view's
// bindings wake; exits 1 when others do.
#include "state/app_state.h"
#include "state/state_views.h"
#include "state_rig.h"
#include "support/pending_task.h"
#include "support/qml_fixture.h"
#include "support/test_registry.h"
#include "ui/theme/theme.h"

#include <QAbstractItemModel>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMetaMethod>
#include <QScopeGuard>
#include <QSignalSpy>

#include <cstdio>
#include <map>
#include <memory>
#include <vector>

using namespace tovar;
using namespace tovar::test;

namespace {

constexpr int kTicks = 6;  // two rounds of the ticker, each ending with a stats refresh

// QObject::receivers is protected; this reads it for any object.
struct ReceiverCount : QObject {
    static int of(const QObject* o, const QMetaMethod& signal) {
        const QByteArray code = QByteArray::number(QSIGNAL_CODE) + signal.methodSignature();
        return static_cast<const ReceiverCount*>(o)->receivers(code.constData());
    }
};

struct Watched {
    QObject* object;
    QMetaMethod signal;
    QString label;
    std::unique_ptr<QSignalSpy> spy;
};

// The controller and every object it hands QML (models aside): their NOTIFY signals, each once.
std::vector<Watched> notifySignals(AppState* state) {
    std::vector<QObject*> objects{state};
    const QMetaObject* mo = state->metaObject();
    for (int i = mo->propertyOffset(); i < mo->propertyCount(); ++i) {
        const QMetaProperty p = mo->property(i);
        if (!(p.metaType().flags() & QMetaType::PointerToQObject)) continue;
        auto* o = p.read(state).value<QObject*>();
        if (o && !qobject_cast<QAbstractItemModel*>(o)) objects.push_back(o);
    }
    std::vector<Watched> out;
    for (QObject* o : objects) {
        std::map<int, bool> seen;
        const QMetaObject* m = o->metaObject();
        for (int i = m->propertyOffset(); i < m->propertyCount(); ++i) {
            const QMetaProperty p = m->property(i);
            if (!p.hasNotifySignal() || seen[p.notifySignalIndex()]) continue;
            seen[p.notifySignalIndex()] = true;
            const QString owner = o == state ? QStringLiteral("AppState") : QString::fromLatin1(m->className());
            out.push_back({o, p.notifySignal(), owner + QLatin1Char('.') + QString::fromLatin1(p.notifySignal().name()), {}});
        }
    }
    return out;
}

void runLoopFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace

// Run through the test runner, which gives the shell its style and keeps the user's configuration out of reach.
class ShellTickBench : public QObject {
    Q_OBJECT
private slots:
    void bindingsWokenByATick();
};

void ShellTickBench::bindingsWokenByATick() {
    StateRig rig;
    rig.host->on(QStringLiteral("stop"), ScriptedHost::status(QStringLiteral("disconnected")));
    QVERIFY2(rig.signedInWithCatalogue(), qPrintable(rig.error()));
    const auto up = ScriptedHost::status(QStringLiteral("connected"), QStringLiteral("WIDE 연결됨"), QStringLiteral("wide"));
    rig.host->on(QStringLiteral("start"), up);
    rig.host->on(QStringLiteral("status"), up);
    QVERIFY(pending(rig.state->selectServer(rig.server(QStringLiteral("wide-kr-01")))).wait());
    auto run = pending(rig.state->toggleConnection());
    QVERIFY(rig.drive(run));
    QVERIFY(rig.state->status().isUp());
    QVERIFY(rig.state->tickerRunning());

    Theme theme(rig.clock);
    rig.clock->advance(Theme::kAnimation);
    Theme::install(&theme);
    AppState::setInstance(rig.state.get());
    auto cleanup = qScopeGuard([] {
        AppState::setInstance(nullptr);
        Theme::install(nullptr);
    });
    QmlFixture fx;
    QVERIFY2(fx.load(QUrl(QStringLiteral("qrc:/Tovar/ui/shell/AppShell.qml")), QSize(1120, 760)), qPrintable(fx.errorText()));
    // Let the first layout, the account and support loads settle.
    rig.settle();
    for (int i = 0; i < 3; ++i) {
        rig.clock->advance(std::chrono::seconds(1));
        runLoopFor(100);
    }

    auto watched = notifySignals(rig.state.get());
    for (auto& w : watched) w.spy = std::make_unique<QSignalSpy>(w.object, w.signal);

    int total = 0, worst = 0, connected = 0, elsewhere = 0;
    std::map<QString, int> bySignal;
    for (int tick = 1; tick <= kTicks; ++tick) {
        for (auto& w : watched) w.spy->clear();
        rig.clock->advance(std::chrono::seconds(1));
        runLoopFor(150);
        int woken = 0;
        for (auto& w : watched) {
            if (w.spy->isEmpty()) continue;
            // The spy is one receiver of its own.
            const int n = int(w.spy->count()) * (ReceiverCount::of(w.object, w.signal) - 1);
            woken += n;
            bySignal[w.label] += n;
            if (!qobject_cast<ConnectionView*>(w.object)) elsewhere += n;
        }
        std::printf("shell_tick: tick %d woke %d bindings\n", tick, woken);
        total += woken;
        worst = std::max(worst, woken);
    }
    QVERIFY(rig.state->status().isUp());
    for (auto& w : watched) connected += ReceiverCount::of(w.object, w.signal) - 1;
    for (const auto& [label, n] : bySignal)
        std::printf("shell_tick:   %s: %d over %d ticks\n", qPrintable(label), n, kTicks);
    std::printf("shell_tick: bindings on the controller's face: %d\n", connected);
    std::printf("shell_tick: bindings woken per tick: mean %.1f, most %d\n", double(total) / kTicks, worst);
    std::printf("shell_tick: target: only the connection view's bindings wake: %s (%d elsewhere)\n",
                elsewhere == 0 ? "met" : "MISSED", elsewhere);
    std::fflush(stdout);
    QCOMPARE(elsewhere, 0);
}

TOVAR_TEST(ShellTickBench)
#include "shell_tick.moc"
