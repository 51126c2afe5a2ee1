/*
 * Checks per-app routing from the request text down to the kernel: how a selection is parsed,
 * which cgroup2 mount is picked, how a program start is heard and how open sockets are ended. The
 * table-driven cases come in pairs, where a _data slot fills rows and the slot of the same name
 * fetches them one at a time, so column names and types have to agree between the two. The event
 * and socket cases act on the running kernel and skip where rights or kernel options are lacking.
 * The save cases go through a DaemonRig and expect the same refusal text as the parser, which ties
 * both entry points to one rule.
 */
#include "daemon_fixture.h"
#include "support/test_registry.h"
#include "tunneld/app_routing.h"
#include "tunneld/process_events.h"
#include "tunneld/socket_destroyer.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <unistd.h>

using namespace tovar;
using namespace tovar::tunneld;
using ipc::Json;

// What a start request may ask of the per-app routing; the daemon trusts none of it.
class AppRoutingTest : public test::TestCase {
    Q_OBJECT
private slots:
    void readsOnlyExactSelections_data() {
        // The expected text has three forms: "mode:names" for a usable selection, "all" when no
        // selection applies and there is no error, and "refused" when the parser reports one.
        // Keeping the last two apart matters, because a malformed request must not pass as a
        // request without per-app routing.
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("selection");  // mode:names, "all", or "refused"
        // A repeated name is dropped at its second occurrence. The first occurrences keep their
        // order and spelling, so curl, Firefox-esr, curl becomes curl, Firefox-esr.
        QTest::newRow("exclude") << R"({"split_mode":"exclude","processes":["curl","Firefox-esr","curl"]})"
                                 << "exclude:curl,Firefox-esr";
        QTest::newRow("allowOnly") << R"({"split_mode":"allowOnly","processes":["메모장"]})" << "allowOnly:메모장";
        // In this mode the list has no effect, even though it holds a valid name.
        QTest::newRow("all") << R"({"split_mode":"all","processes":["curl"]})" << "all";
        QTest::newRow("no mode") << R"({"processes":["curl"]})" << "all";
        QTest::newRow("selective without apps") << R"({"split_mode":"exclude","processes":[]})" << "all";
        QTest::newRow("selective, no list") << R"({"split_mode":"exclude"})" << "all";
        // Modes are matched by exact case. An unknown spelling is an error here, while a missing
        // mode means "all".
        QTest::newRow("mode in another case") << R"({"split_mode":"Exclude","processes":["curl"]})" << "refused";
        QTest::newRow("mode not a text") << R"({"split_mode":1,"processes":["curl"]})" << "refused";
        QTest::newRow("a path") << R"({"split_mode":"exclude","processes":["/usr/bin/curl"]})" << "refused";
        QTest::newRow("a pattern") << R"({"split_mode":"exclude","processes":["cu*"]})" << "refused";
        QTest::newRow("dot dot") << R"({"split_mode":"exclude","processes":[".."]})" << "refused";
        QTest::newRow("a blank") << R"({"split_mode":"exclude","processes":["a b"]})" << "refused";
        QTest::newRow("a newline") << R"({"split_mode":"exclude","processes":["a\nb"]})" << "refused";
        QTest::newRow("empty name") << R"({"split_mode":"exclude","processes":[""]})" << "refused";
        // A name of 65 characters has to be refused, so the longest accepted name has at most 64.
        QTest::newRow("too long") << QStringLiteral(R"({"split_mode":"exclude","processes":["%1"]})").arg(QString(65, u'a'))
                                  << "refused";
        QTest::newRow("not a list") << R"({"split_mode":"allowOnly","processes":"curl"})" << "refused";
        QTest::newRow("a number") << R"({"split_mode":"allowOnly","processes":[5]})" << "refused";
        QTest::newRow("nested") << R"({"split_mode":"allowOnly","processes":[["curl"]]})" << "refused";
        QString many;
        // Counting from 0 up to and including kMaxProcesses gives one name more than the limit.
        // The names p0, p1, p2 and so on differ, so removing duplicates cannot bring the list back
        // under it. The comma goes before the second and later names.
        for (int i = 0; i <= AppRouting::kMaxProcesses; ++i) many += QStringLiteral("%1\"p%2\"").arg(i ? "," : "").arg(i);
        QTest::newRow("too many") << QStringLiteral(R"({"split_mode":"exclude","processes":[%1]})").arg(many) << "refused";
    }
    void readsOnlyExactSelections() {
        QFETCH(QString, request);
        QFETCH(QString, selection);
        QString error;
        // An empty result has two meanings, no selection and refusal, and the error text is what
        // tells them apart. That is why the branches below check both values.
        const auto sel = AppRouting::parse(Json::parse(request.toStdString()), &error);
        if (selection == QLatin1String("refused")) {
            QVERIFY(!sel);
            QCOMPARE(error, QStringLiteral("앱 선택 정보가 올바르지 않습니다."));
            return;
        }
        QVERIFY(error.isEmpty());
        if (selection == QLatin1String("all")) {
            QVERIFY(!sel);
            return;
        }
        QVERIFY(sel);
        const QString got = (sel->mode == AppSelection::Mode::exclude ? QStringLiteral("exclude:") : QStringLiteral("allowOnly:")) +
                            sel->processes.join(u',');
        QCOMPARE(got, selection);
    }

    // A daemon that made nothing leaves the system as it found it and reports that it is idle; a spoiled
    // note of moved processes (ill-typed, a way up, out of range) is read without harm and dropped.
    void stopWithoutStartChangesNothing() {
        QTemporaryDir dir;
        {
            // The inner scope closes the file, which flushes it to disk before the routing object
            // gets to read it.
            QFile spoiled(dir.filePath("moves.json"));
            QVERIFY(spoiled.open(QIODevice::WriteOnly));
            spoiled.write(R"({"moves":[{"pid":"1","start":1,"from":"/"},{"pid":2,"start":-1,"from":"/a"},)"
                          R"({"pid":3,"start":1,"from":"/../../etc"},{"pid":99999999999,"start":1,"from":"/a"},)"
                          R"({"pid":4,"start":1,"from":7},[],null,{"pid":5,"start":1,"from":"/a
b"}]})");
        }
        // The process id in the name keeps two test runs on one machine from sharing a cgroup.
        AppRouting r(QStringLiteral("unit%1").arg(QCoreApplication::applicationPid()), dir.filePath("moves.json"));
        QVERIFY(!r.active());
        r.removeLeftovers();
        QVERIFY(!r.active());
        // The directory may be empty where no usable hierarchy was found; otherwise it must not
        // have been created.
        QVERIFY(r.cgroupDir().isEmpty() || !QFileInfo::exists(r.cgroupDir()));
        QVERIFY(!QFileInfo::exists(dir.filePath("moves.json")));
    }

    // The hierarchy the daemon works in, whatever else is mounted (a chroot's, a container's, v1 beside it).
    void picksTheSystemsCgroupMount_data() {
        QTest::addColumn<QString>("mountinfo");
        QTest::addColumn<QString>("pid1");
        QTest::addColumn<QString>("picked");  // mount point:root, or empty for none
        // In mountinfo the fourth field is the part of the filesystem that is mounted, the fifth
        // is the mount point, and the type follows the lone dash. This line therefore mounts the
        // root "/" of a cgroup2 hierarchy at /sys/fs/cgroup.
        const QString unified = "30 25 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
        const QString chroot = "90 88 0:26 / /srv/jail/sys/fs/cgroup rw - cgroup2 cgroup2 rw\n";
        const QString hybrid = "36 27 0:32 / /sys/fs/cgroup rw - tmpfs tmpfs rw,mode=755\n"
                               "37 36 0:33 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n"
                               "46 36 0:42 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n";
        QTest::newRow("unified") << unified << "/init.scope" << "/sys/fs/cgroup:/";
        QTest::newRow("a chroot's mount listed first") << chroot + unified << "/init.scope" << "/sys/fs/cgroup:/";
        QTest::newRow("beside the v1 controllers") << chroot + hybrid << "/" << "/sys/fs/cgroup/unified:/";
        // The mounted root "/" does cover PID 1 here, yet the mount is turned down, so the place
        // it is mounted at counts as well.
        QTest::newRow("only a chroot's mount") << chroot << "/" << "";
        QTest::newRow("a container's part that holds PID 1") << "30 25 0:26 /box /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
                                                             << "/box/init.scope" << "/sys/fs/cgroup:/box";
        QTest::newRow("another part of the hierarchy") << "30 25 0:26 /box /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
                                                       << "/init.scope" << "";
        // The root /box is a text prefix of /boxes/init.scope but not a parent directory of it. A
        // plain prefix comparison would pick this mount wrongly.
        QTest::newRow("a name that only starts like it") << "30 25 0:26 /box /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
                                                         << "/boxes/init.scope" << "";
        // Cutting before the line that begins with 46 leaves the tmpfs and the v1 controller and
        // removes the cgroup2 mount.
        QTest::newRow("no cgroup2 at all") << hybrid.left(hybrid.indexOf("46 ")) << "/" << "";
    }
    void picksTheSystemsCgroupMount() {
        QFETCH(QString, mountinfo);
        QFETCH(QString, pid1);
        QFETCH(QString, picked);
        const QByteArray bytes = mountinfo.toUtf8();
        const auto m = AppRouting::pickCgroupMount(bytes, pid1);
        // Without a pick the left side is a null QString, which compares equal to the empty text
        // in the table.
        QCOMPARE(m ? m->mountPoint + u':' + m->root : QString(), picked);
    }

    // The kernel tells of a program run as it happens (root only).
    void hearsAProgramStart() {
        ProcessEvents events;
        if (!events.open()) QSKIP("no process events here (needs root and CONFIG_PROC_EVENTS)");
        // The spy has to exist before the program starts, or the event could pass unrecorded.
        QSignalSpy spy(&events, &ProcessEvents::changed);
        QProcess p;
        p.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        QVERIFY(p.waitForStarted());
        // Other programs on the machine may start meanwhile, so the recorded signals are searched
        // for this process id instead of taking the first one.
        QTRY_VERIFY(std::any_of(spy.cbegin(), spy.cend(), [&](const QList<QVariant>& a) { return a.value(0).toInt() == p.processId(); }));
        p.kill();
        p.waitForFinished();
        events.close();
        QVERIFY(!events.isOpen());
    }

    // Sockets opened before a move end, TCP and UDP; those of the new cgroup and listeners stay.
    void endsTheSocketsItIsGiven() {
        if (::geteuid() != 0) QSKIP("ending sockets needs root");
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, listener.serverPort());
        QVERIFY(client.waitForConnected(5000));
        QTRY_VERIFY(listener.hasPendingConnections());
        // Declared after the listener, so it is destroyed before it. The listener is the parent of
        // this socket and would otherwise delete it a second time.
        std::unique_ptr<QTcpSocket> accepted(listener.nextPendingConnection());
        QUdpSocket udp;
        QVERIFY(udp.bind(QHostAddress::LocalHost, 0));
        // Giving the UDP socket a peer lets the plain write() further down be used to see whether
        // the socket has ended.
        udp.connectToHost(QHostAddress::LocalHost, listener.serverPort());

        const QSet<quint64> mine = socketInodesOf(int(::getpid()));
        const QString self = QStringLiteral("/proc/self/fd/");
        auto inodeOf = [&](qintptr fd) {
            const QString link = QFile::symLinkTarget(self + QString::number(fd));
            // A descriptor link ends in a form like socket:[12345]. Taking what follows the
            // bracket gives "12345]", and chopping one character leaves the inode number.
            return link.section(u'[', 1).chopped(1).toULongLong();
        };
        const quint64 tcp = inodeOf(client.socketDescriptor()), dgram = inodeOf(udp.socketDescriptor()),
                      listening = inodeOf(listener.socketDescriptor());
        QVERIFY(mine.contains(tcp) && mine.contains(dgram) && mine.contains(listening));

        // Made in our own cgroup: kept.
        QString cgroup;
        {
            QFile f(QStringLiteral("/proc/self/cgroup"));
            QVERIFY(f.open(QIODevice::ReadOnly));
            // The line starting with "0::" is the cgroup v2 entry. Dropping those three characters
            // turns "0::/user.slice" into the path "/user.slice".
            for (const QByteArray& line : f.readAll().split('\n'))
                if (line.startsWith("0::")) cgroup = QString::fromUtf8(line.mid(3));
        }
        QString mount;
        {
            QFile f(QStringLiteral("/proc/self/mountinfo"));
            QVERIFY(f.open(QIODevice::ReadOnly));
            const auto m = AppRouting::pickCgroupMount(f.readAll(), cgroup);
            // The cgroup path counts from the hierarchy's root, but the mount may show just a part
            // of it, so that part is cut off first. With root /box and cgroup /box/a, "/a" is
            // appended to the mount point; with root "/", the whole path is.
            if (m) mount = m->mountPoint + (m->root == u'/' ? cgroup : cgroup.mid(m->root.size()));
        }
        const quint64 ours = cgroupId(mount);
        // Sockets that belong to the cgroup passed as second argument are spared, so the count is
        // zero. An id of 0 means the cgroup could not be identified, and the comparison is left
        // out.
        if (ours != 0) QCOMPARE(destroySockets({tcp, dgram}, ours).destroyed, 0);

        // With 0 no cgroup is spared. The listener's inode is passed in on purpose: three inodes
        // go in, two sockets end, and the listener does not count as a failure.
        const DestroyResult r = destroySockets({tcp, dgram, listening}, 0);
        if (r.unsupported) QSKIP("this kernel cannot end sockets (CONFIG_INET_DIAG_DESTROY)");
        QCOMPARE(r.destroyed, 2);
        QCOMPARE(r.failed, 0);
        // The client learns of its end through the event loop, so this waits for either the state
        // or the error to change.
        QTRY_VERIFY(client.state() == QAbstractSocket::UnconnectedState || client.error() != QAbstractSocket::UnknownSocketError);
        QCOMPARE(udp.write("q", 1), qint64(-1));
        QVERIFY(listener.isListening());
        // A fresh connection shows that the listener still works in the kernel, beyond what
        // isListening() reports from the Qt object.
        QTcpSocket second;
        second.connectToHost(QHostAddress::LocalHost, listener.serverPort());
        QVERIFY(second.waitForConnected(5000));
    }

    // A list the daemon would refuse at start is refused when it is saved too.
    void saveRefusesBadAppLists_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("split");
        QTest::addColumn<bool>("saved");
        QTest::newRow("WIDE, plain names") << "tunnel" << R"({"split_mode":"exclude","processes":["curl"]})" << true;
        QTest::newRow("WIDE, a path") << "tunnel" << R"({"split_mode":"exclude","processes":["/usr/bin/curl"]})" << false;
        QTest::newRow("WIDE, a pattern") << "tunnel" << R"({"split_mode":"allowOnly","processes":["cu*"]})" << false;
        QTest::newRow("WIDE, a name too long") << "tunnel"
                                               << QStringLiteral(R"({"split_mode":"exclude","processes":["%1"]})").arg(QString(65, u'a'))
                                               << false;
        QTest::newRow("WIDE, an unknown mode") << "tunnel" << R"({"split_mode":"only","processes":["curl"]})" << false;
        QTest::newRow("IKEv2, a path") << "personal" << R"({"split_mode":"exclude","processes":["../x"]})" << false;
        QTest::newRow("IKEv2, plain names") << "personal" << R"({"split_mode":"allowOnly","processes":["firefox"]})" << true;
        QString many;
        for (int i = 0; i <= AppRouting::kMaxProcesses; ++i) many += QStringLiteral("%1\"p%2\"").arg(i ? "," : "").arg(i);
        QTest::newRow("WIDE, too many") << "tunnel" << QStringLiteral(R"({"split_mode":"exclude","processes":[%1]})").arg(many)
                                        << false;
    }
    void saveRefusesBadAppLists() {
        QFETCH(QString, kind);
        QFETCH(QString, split);
        QFETCH(bool, saved);
        test::DaemonRig rig;
        QVERIFY(rig.listening);
        Json cfg = test::wideConfig("client\nremote 192.0.2.1 1194\n");
        if (kind == QLatin1String("personal"))
            cfg = Json{{"kind", "personal"}, {"enabled", true}, {"protocol", {{"server_address", "192.0.2.1"}}}};
        // The selection sits directly in the protocol for the personal kind and one level deeper,
        // in provider_configuration, for the tunnel kind. The reference lets the loop below write
        // into cfg itself.
        Json& target = kind == QLatin1String("personal") ? cfg["protocol"] : cfg["protocol"]["provider_configuration"];
        const Json fields = Json::parse(split.toStdString());
        for (const auto& [k, v] : fields.items()) target[k] = v;
        const Json answer = rig.call("configs.save", Json{{"config", cfg}});
        QVERIFY2(answer.contains("result") == saved, answer.dump().c_str());
        if (!saved) {
            QCOMPARE(QString::fromStdString(answer["error"].value("message", std::string())),
                     QStringLiteral("앱 선택 정보가 올바르지 않습니다."));
            // A refusal must leave nothing stored. The rig is new for this row, so the expected
            // number of configurations is zero.
            QCOMPARE(rig.call("configs.list", Json{{"kind", kind.toStdString()}})["result"].size(), size_t(0));
        }
        QVERIFY(rig.serving());
    }
};

// Registration runs during static initialisation, before main() walks the registered classes. The
// moc include below is needed because the Q_OBJECT class is defined in a source file.
TOVAR_TEST(AppRoutingTest)
#include "app_routing_test.moc"
