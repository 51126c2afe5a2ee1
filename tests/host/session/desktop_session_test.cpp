/*
 * Runs the driver app against a real panel and notification daemon and checks what reaches them
 * over D-Bus. The session, the panel, the daemon and the app are brought up once, in that order,
 * so the app's state and its count of toggles carry over from one test to the next. Tests steer
 * the app by lines on its stdin, each answered before the next is sent. Icon and menu are then
 * read from the app's tray item over the private bus, while notices are counted in the daemon's
 * printed output.
 */
#include "host/desktop_notifier.h"
#include "host/tray_controller.h"
#include "host/tunnel_view.h"
#include "session_helpers.h"
#include "support/test_registry.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDBusVariant>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

using namespace tovar;
using tovar::test::readUntil;
using tovar::test::spawn;

namespace {
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kItem = "org.kde.StatusNotifierItem";

struct SniImage {
    int width = 0;
    int height = 0;
    QByteArray bytes;
};

const QDBusArgument& operator>>(const QDBusArgument& a, SniImage& i) {
    a.beginStructure();
    a >> i.width >> i.height >> i.bytes;
    a.endStructure();
    return a;
}
// The test only reads pictures, but qDBusRegisterMetaType needs both operators to compile.
QDBusArgument& operator<<(QDBusArgument& a, const SniImage& i) {
    a.beginStructure();
    a << i.width << i.height << i.bytes;
    a.endStructure();
    return a;
}

// One entry of a menu layout as com.canonical.dbusmenu sends it: id, properties, then children.
struct MenuNode {
    int id = 0;
    QVariantMap props;
    QList<MenuNode> children;
};

// A child travels inside a variant that wraps another such structure, so it is unwrapped and read
// by the same function; an empty array ends the recursion.
MenuNode readNode(const QDBusArgument& a) {
    MenuNode n;
    a.beginStructure();
    a >> n.id >> n.props;
    a.beginArray();
    while (!a.atEnd()) {
        QDBusVariant v;
        a >> v;
        n.children << readNode(qvariant_cast<QDBusArgument>(v.variant()));
    }
    a.endArray();
    a.endStructure();
    return n;
}

}  // namespace

Q_DECLARE_METATYPE(SniImage)

// The panel icon and the notices against the desktop's own programs: a panel that hosts
// StatusNotifierItems and a notification daemon, on a private X server and session bus.
class DesktopSessionTest : public test::TestCase {
    Q_OBJECT
private slots:
    void initTestCase() {
        const QString missing = test::missingTools({QStringLiteral("Xvfb"), QStringLiteral("dbus-daemon"),
                                                   QStringLiteral("gtk-sni-tray-standalone"), QStringLiteral("dunst")});
        if (!missing.isEmpty()) QSKIP(qPrintable(missing));
        qDBusRegisterMetaType<SniImage>();
        qDBusRegisterMetaType<QList<SniImage>>();
        QVERIFY(home_.isValid());
        const QString failed = session_.start(home_.path());
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        env_ = session_.env;
        // QDBusConnection::sessionBus() would follow this process's own environment, which the
        // private session leaves untouched, so the address is given outright.
        conn_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(session_.busAddress, QStringLiteral("desktop-session-test")));
        QVERIFY(conn_->isConnected());

        panel_ = spawn(QStringLiteral("gtk-sni-tray-standalone"), {QStringLiteral("--watcher")}, env_);
        QVERIFY(panel_);
        // The app asks once, at its start, whether a tray is available, so the panel must be
        // registered as host before the app is spawned.
        QTRY_VERIFY_WITH_TIMEOUT(hostRegistered(), 15000);
        notices_ = spawn(QStringLiteral("dunst"), {QStringLiteral("-print")}, env_);
        QVERIFY(notices_);
        QTRY_VERIFY_WITH_TIMEOUT(conn_->interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")), 15000);

        QProcessEnvironment appEnv = env_;
        appEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        appEnv.remove(QStringLiteral("QT_QUICK_BACKEND"));
        app_ = spawn(QStringLiteral(TOVAR_DESKTOP_SESSION_DRIVER), {}, appEnv);
        QVERIFY(app_);
        QVERIFY2(readUntil(*app_, appOut_, "ready"), appOut_.constData());
        QVERIFY2(appOut_.contains("ready tray=1"), "the app found no panel");
        QTRY_VERIFY_WITH_TIMEOUT(!itemService().isEmpty(), 15000);
    }

    // Also runs after a skipped or half-finished setup: conn_ is checked and stop() ignores null.
    // The programs end before the bus and X server they run on.
    void cleanupTestCase() {
        if (conn_) QDBusConnection::disconnectFromBus(QStringLiteral("desktop-session-test"));
        conn_.reset();
        for (auto* p : {&app_, &notices_, &panel_}) test::stop(*p);
        session_.stopAll();
    }

    // What the panel is given for each state is that state's own picture.
    void iconShowsEachState_data() {
        QTest::addColumn<int>("phase");
        QTest::addColumn<bool>("blocked");
        QTest::addColumn<int>("icon");
        QTest::newRow("idle") << int(TunnelPhase::idle) << false << int(TunnelView::Icon::idle);
        QTest::newRow("up") << int(TunnelPhase::connected) << false << int(TunnelView::Icon::connected);
        QTest::newRow("error") << int(TunnelPhase::error) << false << int(TunnelView::Icon::error);
        // Same phase as the first row, so the block alone must change the picture.
        QTest::newRow("blocked") << int(TunnelPhase::idle) << true << int(TunnelView::Icon::blocked);
    }
    void iconShowsEachState() {
        QFETCH(int, phase);
        QFETCH(bool, blocked);
        QFETCH(int, icon);
        command(QStringLiteral("blocked %1").arg(blocked ? 1 : 0));
        command(QStringLiteral("state %1 1").arg(phase));
        const QImage want = TrayController::iconFor(TunnelView::Icon(icon)).pixmap(64).toImage();
        QTRY_VERIFY_WITH_TIMEOUT(shownIconIs(want), 10000);
        // A match alone could come from the colour tolerance; the other three pictures must fail
        // the same comparison.
        for (auto other : {TunnelView::Icon::idle, TunnelView::Icon::connected, TunnelView::Icon::error, TunnelView::Icon::blocked})
            if (int(other) != icon) QVERIFY(!shownIconIs(TrayController::iconFor(other).pixmap(64).toImage()));
        command(QStringLiteral("blocked 0"));
    }

    // The control behind the icon only counts and prints a toggle, so the test sends the connected
    // state itself. The numbers count from the app's start: a menu click in an earlier test would
    // shift them.
    void menuConnectsAndDisconnects() {
        command(QStringLiteral("state %1 1").arg(int(TunnelPhase::idle)));
        QTRY_VERIFY(menuEntry(QStringLiteral("연결")) > 0);
        clickMenu(menuEntry(QStringLiteral("연결")));
        QVERIFY2(readUntil(*app_, appOut_, "toggled 1"), appOut_.constData());
        command(QStringLiteral("state %1 1").arg(int(TunnelPhase::connected)));
        QTRY_VERIFY(menuEntry(QStringLiteral("연결 해제")) > 0);
        clickMenu(menuEntry(QStringLiteral("연결 해제")));
        QVERIFY2(readUntil(*app_, appOut_, "toggled 2"), appOut_.constData());
    }

    void leftClickOpensTheWindow() {
        // The app showed its window at start; it must be hidden first, or Activate would change no
        // visibility and print nothing.
        command(QStringLiteral("hide"));
        appOut_.clear();
        QDBusInterface item(itemService(), itemPath(), QString::fromLatin1(kItem), *conn_);
        const QDBusMessage r = item.call(QStringLiteral("Activate"), 10, 10);
        QVERIFY2(r.type() != QDBusMessage::ErrorMessage, qPrintable(r.errorMessage()));
        QVERIFY2(readUntil(*app_, appOut_, "window shown"), appOut_.constData());
    }

    // Connect, a stop the user asked for, a drop, a failed attempt and the block: the daemon shows each once.
    void noticesShowOnce() {
        const auto step = [this](TunnelPhase p, const QString& error = {}) {
            command(QStringLiteral("state %1 1 %2").arg(int(p)).arg(error).trimmed());
        };
        step(TunnelPhase::idle);
        // The app's clock is moved by hand, so ten seconds pass its gap between notices without
        // any waiting.
        command(QStringLiteral("advance 10000"));
        // Everything the earlier tests sent is shown before the mark: count after it.
        command(QStringLiteral("mark"));
        QVERIFY(readUntil(*notices_, noticeOut_, "summary: 'mark'"));
        // One past the start of the mark's line: what follows begins with "ummary: 'mark'", so the
        // mark is not counted.
        const qsizetype before = noticeOut_.indexOf("summary: 'mark'") + 1;
        step(TunnelPhase::connecting);
        step(TunnelPhase::connected);
        command(QStringLiteral("advance 10000"));
        // Passing through disconnecting makes this the stop the user asked for; the later jump
        // from connected to idle with an error is the drop.
        step(TunnelPhase::disconnecting);
        step(TunnelPhase::idle);
        command(QStringLiteral("advance 10000"));
        step(TunnelPhase::connecting);
        step(TunnelPhase::connected);
        command(QStringLiteral("advance 10000"));
        step(TunnelPhase::idle, QStringLiteral("네트워크가 끊겼습니다."));
        command(QStringLiteral("advance 10000"));
        step(TunnelPhase::connecting);
        step(TunnelPhase::error, QStringLiteral("서버가 응답하지 않습니다."));
        command(QStringLiteral("advance 10000"));
        // The block begins with no tunnel: one notice of its own.
        command(QStringLiteral("blocked 1"));
        const auto count = [&](const QString& summary) {
            return QString::fromUtf8(noticeOut_.mid(before)).count(QStringLiteral("summary: '") + summary + QLatin1Char('\''));
        };
        // The comma expression drains the daemon's output before each count. The block's notice
        // was sent last, so once it is there the counts below are final.
        QTRY_COMPARE_WITH_TIMEOUT((noticeOut_ += notices_->readAllStandardOutput(), count(QStringLiteral("인터넷이 차단되었습니다"))),
                                  qsizetype(1), 10000);
        command(QStringLiteral("blocked 0"));
        QCOMPARE(count(QStringLiteral("연결하지 못했습니다")), qsizetype(1));
        QCOMPARE(count(QStringLiteral("연결되었습니다")), qsizetype(2));
        QCOMPARE(count(QStringLiteral("연결이 끊어졌습니다")), qsizetype(1));
        QCOMPARE(count(QStringLiteral("연결을 해제했습니다")), qsizetype(1));
        QVERIFY(QString::fromUtf8(noticeOut_.mid(before)).contains(QStringLiteral("네트워크가 끊겼습니다.")));
        // One block, one failure, two connects, one drop and one stop make 6, so connecting, for
        // one, raised no notice of its own.
        QCOMPARE(QString::fromUtf8(noticeOut_.mid(before)).count(QStringLiteral("summary: '")), qsizetype(6));
    }

private:
    // Old output is dropped first, so the ok found belongs to this line. The driver answers after
    // handling the command, which keeps the steps in order; a line it does not know gets no ok and
    // fails after the wait.
    void command(const QString& line) {
        appOut_.clear();
        app_->write(line.toUtf8() + '\n');
        QVERIFY2(readUntil(*app_, appOut_, "ok\n"), qPrintable(line + QStringLiteral(": ") + QString::fromUtf8(appOut_)));
    }

    bool hostRegistered() {
        QDBusInterface w(QString::fromLatin1(kWatcher), QStringLiteral("/StatusNotifierWatcher"), QString::fromLatin1(kWatcher),
                         *conn_);
        return w.isValid() && w.property("IsStatusNotifierHostRegistered").toBool();
    }

    // The first item the panel's watcher knows: "SERVICE/PATH" or a bare service.
    QString registered() {
        QDBusInterface w(QString::fromLatin1(kWatcher), QStringLiteral("/StatusNotifierWatcher"), QString::fromLatin1(kWatcher),
                         *conn_);
        return w.property("RegisteredStatusNotifierItems").toStringList().value(0);
    }
    QString itemService() {
        const QString r = registered();
        return r.section(QLatin1Char('/'), 0, 0);
    }
    QString itemPath() {
        const QString r = registered();
        // ":1.7/a/b" gives the service ":1.7" and the path "/a/b"; a bare ":1.7" gets the default
        // path.
        return r.contains(QLatin1Char('/')) ? QLatin1Char('/') + r.section(QLatin1Char('/'), 1) : QStringLiteral("/StatusNotifierItem");
    }
    QVariant itemProperty(const QString& name) {
        QDBusMessage m = QDBusMessage::createMethodCall(itemService(), itemPath(), QStringLiteral("org.freedesktop.DBus.Properties"),
                                                        QStringLiteral("Get"));
        m << QString::fromLatin1(kItem) << name;
        const QDBusReply<QDBusVariant> r = conn_->call(m);
        // A failed read gives an invalid variant; shownIconIs then says false and menuPath is
        // empty.
        return r.isValid() ? r.value().variant() : QVariant();
    }

    bool shownIconIs(const QImage& want) {
        const QVariant v = itemProperty(QStringLiteral("IconPixmap"));
        if (!v.canConvert<QDBusArgument>()) return false;
        QList<SniImage> images;
        qvariant_cast<QDBusArgument>(v) >> images;
        for (const SniImage& i : images) {
            // This keeps the pixel loop inside the bytes: a 22 by 22 picture must bring exactly 22
            // * 22 * 4 = 1936.
            if (i.width <= 0 || i.bytes.size() != qsizetype(i.width) * i.height * 4) continue;
            // The item's pictures are ARGB32 in network order.
            QImage shown(i.width, i.height, QImage::Format_ARGB32);
            for (int y = 0; y < i.height; ++y)
                for (int x = 0; x < i.width; ++x) {
                    const auto* p = reinterpret_cast<const uchar*>(i.bytes.constData()) + (y * i.width + x) * 4;
                    shown.setPixel(x, y, qRgba(p[1], p[2], p[3], p[0]));
                }
            const QImage mine = want.scaled(i.width, i.height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                    .convertToFormat(QImage::Format_ARGB32);
            if (closeEnough(shown, mine)) return true;
        }
        return false;
    }
    // Both images must have the same size, which the caller ensures by scaling. Scaling blurs
    // edges, so a channel may differ by up to 24: 200 against 224 passes, 225 fails, and one such
    // pixel is enough.
    static bool closeEnough(const QImage& a, const QImage& b) {
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                if (std::abs(qRed(p) - qRed(q)) > 24 || std::abs(qGreen(p) - qGreen(q)) > 24 || std::abs(qBlue(p) - qBlue(q)) > 24 ||
                    std::abs(qAlpha(p) - qAlpha(q)) > 24)
                    return false;
            }
        return true;
    }

    QString menuPath() { return qvariant_cast<QDBusObjectPath>(itemProperty(QStringLiteral("Menu"))).path(); }
    // The id of the enabled menu entry with this label; 0: none.
    int menuEntry(const QString& label) {
        QDBusMessage m = QDBusMessage::createMethodCall(itemService(), menuPath(), QStringLiteral("com.canonical.dbusmenu"),
                                                        QStringLiteral("GetLayout"));
        // Parent 0 is the root, depth -1 asks for the whole tree, and the empty list asks for all
        // properties.
        m << 0 << -1 << QStringList();
        const QDBusMessage r = conn_->call(m);
        if (r.type() != QDBusMessage::ReplyMessage || r.arguments().size() < 2) return 0;
        const MenuNode root = readNode(qvariant_cast<QDBusArgument>(r.arguments().at(1)));
        for (const MenuNode& n : root.children) {
            // Mnemonic marks are stripped, then the whole label is compared, so "연결" does not also
            // find "연결 해제".
            const QString text = n.props.value(QStringLiteral("label")).toString().remove(QLatin1Char('_')).remove(QLatin1Char('&'));
            // The menu protocol leaves out properties that have their default value, so a missing
            // "enabled" means true.
            if (text == label && n.props.value(QStringLiteral("enabled"), true).toBool()) return n.id;
        }
        // 0 is the root's own id, so it cannot be mistaken for an entry.
        return 0;
    }
    void clickMenu(int id) {
        QDBusMessage m = QDBusMessage::createMethodCall(itemService(), menuPath(), QStringLiteral("com.canonical.dbusmenu"),
                                                        QStringLiteral("Event"));
        // Event takes a variant as its third argument; the QDBusVariant wrapper keeps the number
        // from being sent as a plain int.
        m << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << uint(0);
        const QDBusMessage r = conn_->call(m);
        QVERIFY2(r.type() != QDBusMessage::ErrorMessage, qPrintable(r.errorMessage()));
    }

    // Declared first and so destroyed last, after the processes that use it as their home and
    // runtime folder.
    QTemporaryDir home_;
    QProcessEnvironment env_;
    test::PrivateSession session_;
    std::unique_ptr<QProcess> panel_, notices_, app_;
    std::unique_ptr<QDBusConnection> conn_;
    QByteArray appOut_;
    // Unlike appOut_ this is never cleared: noticesShowOnce counts from a position inside it.
    QByteArray noticeOut_;
};

TOVAR_TEST(DesktopSessionTest)
#include "desktop_session_test.moc"
