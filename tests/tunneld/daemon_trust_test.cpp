/*
 * Sends the daemon ids, frames, requests and state files of the wrong shape, and checks that each
 * is refused without harm to what else it serves or stores. Some tests call isExactId,
 * jsonDeeperThan, FrameReader or makeRunDir directly, others go through a DaemonRig's socket, and
 * two construct a TunnelService over a prepared state folder. The socket tests skip themselves
 * unless run as root, so the direct checks still run for other users. Failures are told apart by
 * what comes back: an error object, a status number, or nothing.
 */
#include "daemon_fixture.h"
#include "support/test_registry.h"
#include "common/json_depth.h"
#include "tunneld/engines/engine.h"
#include "tunneld/request_fields.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

using namespace tovar;
using namespace tovar::tunneld;
using ipc::Json;
using test::DaemonRig;

namespace {
const char* kPlain = "client\ndev tun\nremote 192.0.2.1 1194\nauth-user-pass\n";

// Builds a frame by hand: four length bytes, highest first, then a request whose parameter x holds
// nested empty arrays. Two objects enclose them, so deepFrame(20) is 22 levels deep.
QByteArray deepFrame(int levels) {
    std::string body = "{\"id\":1,\"method\":\"hello\",\"params\":{\"x\":";
    body += std::string(size_t(levels), '[') + std::string(size_t(levels), ']') + "}}";
    QByteArray out(4, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(body.size()), out.data());
    return out + QByteArray::fromStdString(body);
}
}  // namespace

// What a group member or a hostile backend can send, and what the daemon makes of it.
class DaemonTrustTest : public test::TestCase {
    Q_OBJECT
private slots:
    void idsAreExact_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("exact");
        QTest::newRow("ours") << "0f5c2a7e-8d1b-4c3a-9e2f-1a2b3c4d5e6f" << true;
        QTest::newRow("braces") << "{0f5c2a7e-8d1b-4c3a-9e2f-1a2b3c4d5e6f}" << false;
        QTest::newRow("capitals") << "0F5C2A7E-8D1B-4C3A-9E2F-1A2B3C4D5E6F" << false;
        // This row and the next begin with a correct id, so a check that looked only at the
        // beginning would accept them.
        QTest::newRow("path after") << "0f5c2a7e-8d1b-4c3a-9e2f-1a2b3c4d5e6f/../../../tmp/x" << false;
        QTest::newRow("config text after") << "0f5c2a7e-8d1b-4c3a-9e2f-1a2b3c4d5e6f}\n start-scripts {" << false;
        QTest::newRow("short") << "0f5c2a7e-8d1b-4c3a-9e2f-1a2b3c4d5e6" << false;
        QTest::newRow("empty") << "" << false;
    }
    void idsAreExact() {
        QFETCH(QString, id);
        QFETCH(bool, exact);
        QCOMPARE(isExactId(id), exact);
    }

    // The depth is counted on the text, so a deeply nested frame never reaches the recursive
    // parser, where it could use up the stack.
    void deepJsonIsRefusedBeforeParsing() {
        QVERIFY(ipc::jsonDeeperThan(std::string(100, '[') + std::string(100, ']'), 64));
        // Brackets inside a text are no nesting: this document is one level deep, however many it
        // contains.
        QVERIFY(!ipc::jsonDeeperThan("{\"a\":\"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\"}", 64));
        ipc::FrameReader r;
        r.feed(deepFrame(20000));
        QVERIFY(!r.next());
        // next() also returns nothing for a frame that is still incomplete; failed() shows that
        // this one was given up.
        QVERIFY(r.failed());
        ipc::FrameReader ok;
        ok.feed(deepFrame(20));
        QVERIFY(ok.next());
    }

    // Each request fails alone, with an error reply, and the daemon keeps serving.
    void illFormedRequestsGetAnError_data() {
        QTest::addColumn<QByteArray>("request");
        // The row holds the body alone; the test puts the length in front. Each body is valid JSON
        // with a value of the wrong type, so it passes the framing and has to be refused where the
        // request is read.
        auto row = [](const char* name, const Json& j) { QTest::newRow(name) << QByteArray::fromStdString(j.dump()); };
        row("params an array", Json{{"id", 1}, {"method", "configs.save"}, {"params", Json::array({1, 2})}});
        row("config a text", Json{{"id", 1}, {"method", "configs.save"}, {"params", {{"config", "x"}}}});
        Json cfg = test::wideConfig(kPlain);
        cfg["enabled"] = "yes";
        row("enabled a text", Json{{"id", 1}, {"method", "configs.save"}, {"params", {{"config", cfg}}}});
        row("protocol a text", Json{{"id", 1}, {"method", "configs.save"},
                                    {"params", {{"config", {{"kind", "personal"}, {"protocol", "ikev2"}}}}}});
        row("use_extended_auth a text",
            Json{{"id", 1}, {"method", "configs.save"},
                 {"params", {{"config", {{"kind", "personal"}, {"protocol", {{"server_address", "a"}, {"use_extended_auth", "1"}}}}}}}});
        row("id a number", Json{{"id", 1}, {"method", "connection.start"}, {"params", {{"id", 5}}}});
        row("service an object", Json{{"id", 1}, {"method", "keychain.add"}, {"params", {{"service", Json::object()}}}});
        row("message a list", Json{{"id", 1}, {"method", "connection.message"}, {"params", {{"message", Json::array()}}}});
    }
    void illFormedRequestsGetAnError() {
        if (::geteuid() != 0) QSKIP("the daemon's socket tests run as root");
        QFETCH(QByteArray, request);
        DaemonRig d;
        QVERIFY(d.listening);
        QByteArray frame(4, Qt::Uninitialized);
        qToBigEndian<quint32>(quint32(request.size()), frame.data());
        const Json r = d.askRaw(frame + request);
        // On failure the whole reply is printed, since the row's name alone would not show what
        // the daemon answered.
        QVERIFY2(r.contains("error") && r["error"].is_object(), r.dump().c_str());
        QVERIFY(!QString::fromStdString(r["error"].value("message", "")).isEmpty());
        QVERIFY(d.serving());
    }

    // A wrong type is answered with an error, but a frame nested too deeply gets no reply:
    // askRaw() returns null. A new connection is served as before.
    void aDeepFrameDropsOnlyItsConnection() {
        if (::geteuid() != 0) QSKIP("the daemon's socket tests run as root");
        DaemonRig d;
        QVERIFY(d.listening);
        QVERIFY(d.askRaw(deepFrame(20000)).is_null());
        QVERIFY(d.serving());
    }

    // A crafted id never names a file: the saved configuration gets an id of the daemon's.
    void craftedIdsReachNoPath() {
        if (::geteuid() != 0) QSKIP("the daemon's socket tests run as root");
        DaemonRig d;
        QVERIFY(d.listening);
        QTemporaryDir victim;
        ::chmod(QFile::encodeName(victim.path()).constData(), 0755);
        // The text starts as a correct id. As a path, its first .. would undo the id, the others
        // climb towards the root, and the victim's folder follows.
        const std::string crafted = "0f5c2a7e-8d1b-4c3a-9e2f-1a2b3c4d5e6f/../../../../../../.." + victim.path().toStdString();
        Json r = d.call("configs.save", {{"config", test::wideConfig(kPlain, crafted.c_str())}});
        QVERIFY2(r.contains("result"), r.dump().c_str());
        const QString id = QString::fromStdString(r["result"]["id"]);
        QVERIFY(isExactId(id));
        // The crafted text was not kept as a name for the saved configuration, so starting it
        // fails with code 1, as does the unknown id in filesReadBackAreChecked.
        r = d.call("connection.start", {{"id", crafted}});
        QCOMPARE(r["error"]["code"], 1);
        // The folder was given mode 0755 above. Had it been taken for a run folder and made
        // private, others would have lost this permission.
        QCOMPARE(QFileInfo(victim.path()).permissions() & QFile::ExeOther, QFile::ExeOther);
        QVERIFY(QDir(victim.path()).isEmpty());
        QCOMPARE(QDir(d.state + "/run").entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
        QVERIFY(d.serving());
    }

    // An empty result means refusal. The link lies inside the folder and has a plain name, but
    // following it would put run files into /tmp, so it is refused as well.
    void makeRunDirTakesOnlyAPlainName() {
        QTemporaryDir dir;
        QCOMPARE(makeRunDir(dir.path(), QStringLiteral("../x")), QString());
        QCOMPARE(makeRunDir(dir.path(), QStringLiteral("..")), QString());
        QVERIFY(QFile::link(QStringLiteral("/tmp"), dir.path() + "/link"));
        QCOMPARE(makeRunDir(dir.path(), QStringLiteral("link")), QString());
        QCOMPARE(makeRunDir(dir.path(), QStringLiteral("abc")), dir.path() + "/abc");
    }

    // A save that could not be written leaves nothing behind in memory either.
    void whatFailedToPersistIsNotKept() {
        if (::geteuid() != 0) QSKIP("the daemon's socket tests run as root");
        DaemonRig d;
        QVERIFY(d.listening);
        // Saved while writing still works, so that the delete below has something it could lose.
        Json r = d.call("keychain.add", {{"service", "s"}, {"account", "a"}, {"secret", "x"}});
        QCOMPARE(r["result"]["status"], 0);
        // Root is not stopped by file permissions, so the writes are made to fail by the kind of
        // thing in their place: a plain file where the profiles folder was, and a folder where
        // secrets.json was. The folder x inside keeps the latter from being removed as an empty
        // one.
        QVERIFY(QDir(d.state + "/profiles").removeRecursively());
        QVERIFY(QFile::rename(d.state + "/secrets.json", d.state + "/secrets.keep"));
        QVERIFY(QDir().mkdir(d.state + "/secrets.json"));
        QVERIFY(QDir().mkdir(d.state + "/secrets.json/x"));
        { QFile f(d.state + "/profiles"); QVERIFY(f.open(QIODevice::WriteOnly)); }

        r = d.call("configs.save", {{"config", test::wideConfig(kPlain)}});
        QCOMPARE(r["error"]["code"], 5);
        // The list is answered from what the daemon holds, so an empty one shows that the failed
        // save was taken back.
        r = d.call("configs.list", {{"kind", "tunnel"}});
        QCOMPARE(r["result"], Json::array());

        // The delete cannot be written, so it reports a failure and the secret has to be found
        // again afterwards.
        r = d.call("keychain.delete", {{"service", "s"}, {"account", "a"}});
        QCOMPARE(r["result"]["status"], -36);
        r = d.call("keychain.copy_ref", {{"service", "s"}, {"account", "a"}});
        QCOMPARE(r["result"]["status"], 0);
        // The reverse case: the add cannot be written, so the new secret must not be found, and
        // copy_ref answers with another status than for the one that exists.
        r = d.call("keychain.add", {{"service", "s"}, {"account", "b"}, {"secret", "y"}});
        QCOMPARE(r["result"]["status"], -36);
        r = d.call("keychain.copy_ref", {{"service", "s"}, {"account", "b"}});
        QCOMPARE(r["result"]["status"], -25300);
    }

    // What an earlier daemon left running or written is gone once a new one starts.
    void leftoversOfAnEarlierDaemonAreCleared() {
        if (::geteuid() != 0) QSKIP("needs root");
        QTemporaryDir dir;
        const QString run = dir.path() + "/state/run";
        QVERIFY(QDir().mkpath(run + "/0f5c2a7e-8d1b-4c3a-9e2f-1a2b3c4d5e6f"));
        QProcess orphan;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // This variable is the orphan's one tie to the run folder, since its command line is a
        // plain sleep. The second process runs the same command without it, so choosing by program
        // name would end both.
        env.insert("STRONGSWAN_CONF", run + "/0f5c2a7e-8d1b-4c3a-9e2f-1a2b3c4d5e6f/strongswan.conf");
        orphan.setProcessEnvironment(env);
        orphan.start("sleep", {"60"});
        QVERIFY(orphan.waitForStarted());
        QProcess unrelated;
        unrelated.start("sleep", {"60"});
        QVERIFY(unrelated.waitForStarted());
        // Construction alone does the clearing; no socket is opened and no request is made.
        TunnelService service(ServiceSettings{dir.path() + "/state", {}, {}, {}});
        // The sleep would last 60 seconds, so an end within 5 means that the service stopped it.
        QVERIFY(orphan.waitForFinished(5000));
        QCOMPARE(QDir(run).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
        QCOMPARE(unrelated.state(), QProcess::Running);
        unrelated.kill();
        unrelated.waitForFinished();
    }

    // Files read back are held to the same shapes as requests.
    void filesReadBackAreChecked() {
        QTemporaryDir dir;
        const QString state = dir.path() + "/state";
        QVERIFY(QDir().mkpath(state + "/profiles"));
        const std::string id = "0f5c2a7e-8d1b-4c3a-9e2f-1a2b3c4d5e6f";
        auto put = [](const QString& path, const std::string& text) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray::fromStdString(text));
        };
        // Id, owner and file name are right and only enabled has the wrong type, so a check of the
        // outer fields alone would load it.
        Json bad = {{"id", id}, {"owner", 0}, {"config", {{"kind", "tunnel"}, {"enabled", "yes"}}}};
        put(state + "/profiles/" + QString::fromStdString(id) + ".json", bad.dump());
        // The file's name agrees with its id, but the 30000 open arrays are never closed. The
        // secrets file below is balanced and just as deep, so the depth check is tried on both
        // kinds of stored file.
        put(state + "/profiles/aaaaaaaa-8d1b-4c3a-9e2f-1a2b3c4d5e6f.json",
            "{\"id\":\"aaaaaaaa-8d1b-4c3a-9e2f-1a2b3c4d5e6f\",\"owner\":0,\"config\":" + std::string(30000, '[') + "}");
        put(state + "/secrets.json", std::string(30000, '[') + std::string(30000, ']'));
        TunnelService service(ServiceSettings{state, {}, {}, {}});
        Json out;
        // handle() is called without a socket, and out is read on the next line, so the answer has
        // to arrive before the call returns.
        service.handle(0, "configs.list", Json{{"kind", "tunnel"}}, [&](Json r, std::optional<EngineError>) { out = r; });
        QCOMPARE(out, Json::array());
        // Leaving the bad file out of the list is not enough; its id must not start either. -1
        // marks a start without an error, which cannot be mistaken for the expected 1.
        service.handle(0, "connection.start", Json{{"id", id}}, [&](Json, std::optional<EngineError> e) { out = e ? e->code : -1; });
        QCOMPARE(out, 1);
    }
};

TOVAR_TEST(DaemonTrustTest)
#include "daemon_trust_test.moc"
