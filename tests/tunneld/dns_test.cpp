/*
 * Exercises the tunnel daemon's DNS and traffic guard handling, from parsing pushed options and
 * engine profiles up to a running TunnelService. Parser and script checks work on plain strings,
 * and the resolver file checks run DnsManager on a resolv.conf inside a temporary directory.
 * Checks that load nft or ip rules first enter a private network namespace and are skipped where
 * one cannot be made. In those, the namespace object is declared before the manager or service, so
 * it is destroyed last and their teardown still acts on the private namespace. Data functions
 * supply rows to the test of the same name.
 */
#include "support/test_registry.h"
#include "tunneld/dns_config.h"
#include "tunneld/dns_manager.h"
#include "tunneld/guard_endpoints.h"
#include "tunneld/net_guard.h"
#include "tunneld/route_query.h"
#include "tunneld/tunnel_service.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/stat.h>

#include <cstring>

using namespace tovar;
using namespace tovar::tunneld;

namespace {
// A kernel answer: one message of `type` for `seq`, with an output-interface
// attribute of `oifBytes` bytes holding `oif`; `lengthDelta` misstates the
// message's length, `attrDelta` the attribute's.
QByteArray routeAnswer(quint16 type, quint32 seq, int oif, int oifBytes = 4, int lengthDelta = 0, int attrDelta = 0) {
    // RTA_SPACE pads the payload to four bytes, so a two-byte attribute still takes 8 bytes here
    // while its rta_len says 6.
    QByteArray attr(RTA_SPACE(oifBytes), '\0');
    auto* at = reinterpret_cast<rtattr*>(attr.data());
    at->rta_type = RTA_OIF;
    at->rta_len = quint16(int(RTA_LENGTH(oifBytes)) + attrDelta);
    // At most four bytes are copied because `oif` is a four-byte int; a larger oifBytes leaves
    // zeros behind it.
    std::memcpy(RTA_DATA(at), &oif, size_t(std::min(oifBytes, 4)));
    QByteArray out(NLMSG_LENGTH(sizeof(rtmsg)), '\0');
    out += attr;
    // The pointer is taken only after the attribute is appended, since appending may move the
    // buffer. With the defaults the message is 16 header bytes, 12 of rtmsg and 8 of attribute, 36
    // in total.
    auto* h = reinterpret_cast<nlmsghdr*>(out.data());
    h->nlmsg_len = quint32(out.size() + lengthDelta);
    h->nlmsg_type = type;
    h->nlmsg_seq = seq;
    return out;
}

// The marker text keeps a file that cannot be opened apart from one that is merely empty, so a
// comparison with expected content fails visibly.
QByteArray read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}
// Truncating an existing file keeps its inode and mode, as another program editing the resolver
// file in place would.
void write(const QString& path, const QByteArray& data) {
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(data);
}
// The calling thread, and the programs it starts (nft), in a network namespace of their own until destruction.
struct PrivateNetns {
    PrivateNetns() {
        // Returning here leaves `original` at -1 and `ok` false, so the destructor does nothing
        // and the test can skip itself.
        if (::geteuid() != 0 || NetGuard::nftBinary().isEmpty()) return;
        // A network namespace belongs to a thread, hence thread-self and not self. Close-on-exec
        // keeps the descriptor out of the nft and shell processes started later.
        original = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        ok = original >= 0 && ::unshare(CLONE_NEWNET) == 0;
    }
    ~PrivateNetns() {
        if (original < 0) return;
        // Going on in the wrong namespace would make the later tests work on an empty network, so
        // a failed return ends the whole run.
        if (ok && ::setns(original, CLONE_NEWNET) != 0) qFatal("cannot return to the test's network namespace");
        ::close(original);
    }
    // Descriptor of the namespace to go back to; -1 means that nothing was opened and there is
    // nothing to undo.
    int original = -1;
    bool ok = false;
};

// Lists one nft table of the inet family as the kernel holds it. nft exits with an error for a
// table that does not exist, so an empty result is how the tests see that a guard is gone.
QByteArray guardTable(const QString& table) {
    QProcess p;
    p.start(NetGuard::nftBinary(), {"list", "table", "inet", table});
    p.waitForFinished(5000);
    return p.exitCode() == 0 ? p.readAllStandardOutput() : QByteArray();
}

// One request to the service, answered now or after its lookups.
std::pair<ipc::Json, std::optional<EngineError>> ask(TunnelService& service, uint uid, const QString& method, const ipc::Json& params) {
    // The result is shared with the callback because an answer may come after the wait below has
    // given up; a reference to a local would then dangle.
    auto out = std::make_shared<std::optional<std::pair<ipc::Json, std::optional<EngineError>>>>();
    service.handle(uid, method, params, [out](ipc::Json r, std::optional<EngineError> e) { *out = std::pair{r, e}; });
    // Up to 1000 waits of 10 ms, about ten seconds. qWait runs the event loop, without which an
    // answer that depends on a finished lookup could not be delivered.
    for (int i = 0; i < 1000 && !out->has_value(); ++i) QTest::qWait(10);
    // A timeout gives an empty Json and no error, which matches neither an expected reply nor an
    // expected refusal.
    return out->value_or(std::pair{ipc::Json(), std::optional<EngineError>{}});
}

// Has a comment, a server, a search list and an options line, because applying a tunnel's DNS
// treats them differently: only the options line is carried over into the tunnel's file.
const QByteArray kOriginal = "# from the network\nnameserver 192.168.1.1\nsearch home.lan\noptions edns0 trust-ad\n";
}  // namespace

// Tunnels are told apart by the address of an owner object, so the two ints serve only as distinct
// identities. What is set up for &owner1 must not be reported to, or undone by, &owner2.
class TunnelDnsTest : public test::TestCase {
    Q_OBJECT
    const int owner1 = 1, owner2 = 2;

private slots:
    // `isReply` is separate from the lists because a push reply without DNS options still counts
    // as a reply, while another log line must return false and add nothing.
    void pushedOptions_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("isReply");
        QTest::addColumn<QStringList>("servers");
        QTest::addColumn<QStringList>("domains");
        const QString head = ">LOG:1797590953,,PUSH: Received control message: 'PUSH_REPLY,";
        // The domain is normalised on the way in: "Corp.Example." loses its trailing dot and its
        // capitals.
        QTest::newRow("servers and domain")
            << head + "route-gateway 10.8.0.1,dhcp-option DNS 10.8.0.1,dhcp-option DNS 10.8.0.2,dhcp-option DOMAIN Corp.Example.,ifconfig 10.8.0.2 255.255.255.0'"
            << true << QStringList{"10.8.0.1", "10.8.0.2"} << QStringList{"corp.example"};
        // Old and new option styles add to the same lists in the order they appear. fd00::0053
        // comes out in canonical form as fd00::53, and one search-domains option yields two
        // entries.
        QTest::newRow("IPv6 and the newer dns option")
            << head + "dhcp-option DNS6 fd00::0053,dns server 0 address 10.9.0.1,dns search-domains a.test b.test'"
            << true << QStringList{"fd00::53", "10.9.0.1"} << QStringList{"a.test", "b.test"};
        QTest::newRow("no DNS pushed") << head + "route-gateway 10.8.0.1,topology subnet'" << true << QStringList{} << QStringList{};
        // A server may not smuggle resolver directives or odd text into the file.
        QTest::newRow("hostile values are dropped")
            << head + "dhcp-option DNS 10.0.0.1#x,dhcp-option DNS fe80::1%eth0,dhcp-option DNS ns.evil.test,dhcp-option DNS 0.0.0.0,"
                      "dhcp-option DOMAIN a;rm,dhcp-option DOMAIN -bad.test,dhcp-option DOMAIN ok.test'"
            << true << QStringList{} << QStringList{"ok.test"};
        // The fourth server is dropped and the first three keep their order; glibc's resolver
        // reads no more than three nameserver lines.
        QTest::newRow("at most three servers")
            << head + "dhcp-option DNS 1.1.1.1,dhcp-option DNS 1.1.1.2,dhcp-option DNS 1.1.1.3,dhcp-option DNS 1.1.1.4'"
            << true << QStringList{"1.1.1.1", "1.1.1.2", "1.1.1.3"} << QStringList{};
        // PUSH_REPLY and a dhcp-option both occur in this line, but without the "PUSH: Received
        // control message:" lead, so finding the words alone is not enough.
        QTest::newRow("other log lines") << ">LOG:1,,dhcp-option DNS 6.6.6.6 PUSH_REPLY,x" << false << QStringList{} << QStringList{};
    }
    void pushedOptions() {
        QFETCH(QString, line);
        QFETCH(bool, isReply);
        QFETCH(QStringList, servers);
        QFETCH(QStringList, domains);
        // Starts empty for every row, so the lists afterwards hold exactly what this one line
        // added.
        TunnelDns d;
        QCOMPARE(addPushReply(line, &d), isReply);
        QCOMPARE(d.servers, servers);
        QCOMPARE(d.domains, domains);
    }

    // Text after the address is cut at the comment sign, and a nameserver line whose value is not
    // an address is left out without spooiling the lines after it.
    void charonResolverFile() {
        QCOMPARE(resolverFileServers("nameserver 10.3.0.1                   # by strongSwan\n# x\nnameserver bogus\n"
                                     "nameserver fd00::1   # by strongSwan\n"),
                 (QStringList{"10.3.0.1", "fd00::1"}));
    }

    void guardScriptNamesOnlyAValidInterface() {
        NetGuard::Rules r;
        // The quote would close the interface string in the nft script and let the rest be read as
        // rules. The name is left out entirely, not escaped, so not even "tun0" may appear.
        r.tunnel = QStringLiteral("tun0\" accept; drop");
        r.blockIpv6 = true;
        const QByteArray s = NetGuard().script(r);
        QVERIFY(!s.contains("tun0"));
        QVERIFY(s.contains("table inet miranto_guard_test {"));
        // Link-local addresses and link-local multicast stay reachable under the IPv6 block,
        // because neighbour discovery depends on them.
        QVERIFY(s.contains("ip6 daddr != { fe80::/10, ff02::/16 } drop"));
        // blockDns was not requested, so the DNS ports must not be mentioned.
        QVERIFY(!s.contains("dport { 53, 853 }"));
    }

    // The block lets exactly the servers an engine dials through; names are asked once, literals never.
    void blockEndpoints() {
        QStringList asked;
        // Records each question so that the test can compare what was asked at the end. The
        // "bogus" entry checks that an answer which is not an address does not become an endpoint.
        const HostResolver resolve = [&](const QString& name) {
            asked << name;
            return name == QLatin1String("vpn.example.test") ? QStringList{"203.0.113.5", "bogus"} : QStringList{};
        };
        using E = GuardEndpoint;
        // Global proto and port fill in what a remote line omits: the first remote becomes tcp
        // 443, the second overrides both with 1195 udp, the third overrides only the port and
        // stays tcp. "bad;name" gives no endpoint and does not reach the resolver.
        QCOMPARE(openVpnEndpoints("client\nproto tcp\nport 443\nremote 198.51.100.1\nremote vpn.example.test 1195 udp\n"
                                  "remote 2001:db8::1 1194\nremote bad;name\n",
                                  resolve),
                 (QList<E>{{"198.51.100.1", "tcp", 443}, {"203.0.113.5", "udp", 1195}, {"2001:db8::1", "tcp", 1194}}));
        // With no proto or port anywhere, OpenVPN's defaults apply: udp and 1194.
        QCOMPARE(openVpnEndpoints("remote 10.0.0.1\n", resolve), (QList<E>{{"10.0.0.1", "udp", 1194}}));
        // One IKEv2 server needs three openings: udp 500 for IKE, udp 4500 for NAT traversal, and
        // ESP, which has no ports and therefore carries 0. Spaces around the address are trimmed.
        QCOMPARE(ikev2Endpoints(" 10.0.0.9 ", resolve),
                 (QList<E>{{"10.0.0.9", "udp", 500}, {"10.0.0.9", "udp", 4500}, {"10.0.0.9", "esp", 0}}));
        // An outbound with a server and a numeric port is opened for both tcp and udp. The
        // "direct" outbound has no server, and the last one gives its port as text, so both are
        // passed over.
        QCOMPARE(singBoxEndpoints(R"({"outbounds":[{"type":"vless","server":"198.51.100.7","server_port":8443},)"
                                  R"({"type":"direct"},{"server":"x","server_port":"1"}]})",
                                  resolve),
                 (QList<E>{{"198.51.100.7", "tcp", 8443}, {"198.51.100.7", "udp", 8443}}));
        QCOMPARE(singBoxEndpoints("not json", resolve), QList<E>{});
        QCOMPARE(asked, QStringList{"vpn.example.test"});  // an outbound without a numeric port is not asked for
        NetGuard::Rules r;
        r.block = true;
        // The last two entries are invalid, one for the text after its address and one for its
        // protocol. Each must vanish from the script without taking the valid entries along.
        r.servers = {{"198.51.100.1", "tcp", 443}, {"10.0.0.9", "esp", 0}, {"1.2.3.4; drop", "udp", 1}, {"10.0.0.2", "icmp", 1}};
        const QByteArray script = NetGuard().script(r);
        QVERIFY(script.contains("ip daddr 198.51.100.1 tcp dport 443 accept\n"));
        QVERIFY(script.contains("ip daddr 10.0.0.9 meta l4proto esp accept\n"));
        QVERIFY(!script.contains("1.2.3.4") && !script.contains("10.0.0.2"));
        // nft stops at the first accept or drop that matches, so the general drop has to come
        // after the accepts.
        QVERIFY(script.endsWith("    drop\n  }\n}\n"));
    }

    // A profile may name thousands of servers: only the first few names are looked up, off the main thread, and the
    // answer comes by the deadline whatever the resolver does.
    void serverNamesAreCappedAndLookedUpWithADeadline() {
        QString profile = "client\n";
        for (int i = 0; i < 15000; ++i) profile += QStringLiteral("remote h%1.example.invalid 1194\n").arg(i);
        // namesIn hands the parser a resolver of its own and returns the names the parser asked
        // for, so collecting them needs no network. They come in profile order and stop at
        // kMaxNames.
        const QStringList names = namesIn([&](const HostResolver& r) { return openVpnEndpoints(profile, r); });
        QCOMPARE(names.size(), kMaxNames);
        QCOMPARE(names.first(), QStringLiteral("h0.example.invalid"));
        QObject context;
        std::optional<NameAddresses> found;
        int calls = 0;
        // "localhost" goes first so that it stays within the cap. Giving `names` twice makes the
        // list both repetitive and longer than kMaxNames.
        lookUpNames(QStringList{"localhost"} + names + names, 3000, &context, [&](NameAddresses f) {
            ++calls;
            found = f;
        });
        // The wait is longer than the 3000 ms deadline, so it fails only if the callback misses
        // that deadline by a wide margin.
        QTRY_VERIFY_WITH_TIMEOUT(found.has_value(), 10000);
        QVERIFY(found->size() <= kMaxNames);
        QVERIFY(found->value("localhost").contains("127.0.0.1"));
        // The second half of the two-step scheme: the same parser runs again, now with a resolver
        // that answers from the addresses already found.
        QCOMPARE(openVpnEndpoints("remote localhost 443 tcp\n", resolverFrom(*found)), (QList<GuardEndpoint>{{"127.0.0.1", "tcp", 443}}));
        // Nothing answers in time: done still comes, once, with what there is.
        std::optional<NameAddresses> late;
        lookUpNames({"h1.example.invalid"}, 0, &context, [&](NameAddresses f) { late = f; });
        QTRY_VERIFY(late.has_value());
        // The event loop ran again during the second lookup, which gave a repeated callback of the
        // first one the chance to show up.
        QCOMPARE(calls, 1);
    }

    // The file keeps its inode, mode and owner, and comes back byte for byte.
    void appliesAndRestoresTheResolverFile() {
        QTemporaryDir dir;
        const QString file = dir.path() + "/resolv.conf";
        write(file, kOriginal);
        // Mode 0644. Combined with the umask of 077 below, a replacement file made from scratch
        // would lose its group and other read bits, which the mode comparisons would reveal.
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        struct stat before {};
        ::stat(QFile::encodeName(file).constData(), &before);
        const mode_t old = ::umask(077);  // the daemon's
        {
            DnsManager m(dir.path(), file);
            m.tunnelUp(&owner1, TunnelDns{{}, {"10.8.0.1"}, {"corp.example"}});
            // Server and search domain come from the tunnel, the options line is kept from the
            // previous file, and the old comment, server and search list are gone.
            QCOMPARE(read(file), QByteArray("# miranto-tunneld: the VPN's resolvers; the previous file comes back at disconnect\n"
                                            "nameserver 10.8.0.1\nsearch corp.example\noptions edns0 trust-ad\n"));
            struct stat during {};
            ::stat(QFile::encodeName(file).constData(), &during);
            // An equal inode shows that the file was rewritten in place and not replaced by a
            // rename, so a program or bind mount holding it keeps seeing the current content.
            QCOMPARE(during.st_ino, before.st_ino);
            QCOMPARE(during.st_mode, before.st_mode);
            const auto r = m.report(&owner1);
            QCOMPARE(r["applied"], "file");
            QCOMPARE(r["in_use"], true);
            QCOMPARE(m.report(&owner2)["applied"], "none");
            // Someone else rewrote the file: the report says the tunnel's servers are no longer used.
            write(file, "nameserver 192.168.1.1\n");
            // `in_use` is judged from the file as it stands at the time of the report, not from
            // what was written at tunnelUp.
            QCOMPARE(m.report(&owner1)["in_use"], false);
            m.tunnelUp(&owner1, TunnelDns{{}, {"10.8.0.1"}, {}});
            m.tunnelDown(&owner2);  // an older tunnel going away changes nothing
            QVERIFY(read(file).contains("nameserver 10.8.0.1"));
            m.tunnelDown(&owner1);
            QCOMPARE(read(file), kOriginal);
            // The notes go once the file is restored; if they stayed, the next start would restore
            // a second time over whatever is there by then.
            QVERIFY(!QFile::exists(dir.path() + "/dns-restore.json"));
        }
        ::umask(old);
        struct stat after {};
        ::stat(QFile::encodeName(file).constData(), &after);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_uid, before.st_uid);
    }

    // The apps around a tunnel ask the resolver the file named before the tunnel's went in: a plain IPv4 one,
    // kept across the tunnel's own rewrites, gone with the tunnel.
    void theSystemsResolverIsTheOneBeforeTheTunnel_data() {
        QTest::addColumn<QByteArray>("original");
        QTest::addColumn<QString>("resolver");
        QTest::newRow("the network's") << kOriginal << "192.168.1.1";
        // A loopback server is a stub on this machine, so it is skipped and the next usable line
        // is taken.
        QTest::newRow("past a local stub") << QByteArray("nameserver 127.0.0.53\nnameserver 192.0.2.1\n") << "192.0.2.1";
        QTest::newRow("past IPv6") << QByteArray("nameserver fd00::1\nnameserver 192.0.2.9\n") << "192.0.2.9";
        QTest::newRow("only a stub") << QByteArray("nameserver 127.0.0.53\n") << "";
        QTest::newRow("none") << QByteArray("# none\n") << "";
    }
    void theSystemsResolverIsTheOneBeforeTheTunnel() {
        QFETCH(QByteArray, original);
        QFETCH(QString, resolver);
        QTemporaryDir dir;
        const QString file = dir.path() + "/resolv.conf";
        write(file, original);
        DnsManager m(dir.path(), file);
        // There is an answer only while a tunnel is up; before and after, the result is empty.
        QCOMPARE(m.systemResolver(), QString());
        m.tunnelUp(&owner1, TunnelDns{{}, {"10.8.0.1"}, {}});
        QCOMPARE(m.systemResolver(), resolver);
        // The file now names 10.8.0.1. Reading it again here would return the tunnel's own server
        // as the system's resolver.
        m.tunnelUp(&owner1, TunnelDns{{}, {"10.8.0.2"}, {}});  // a reconnect with other servers
        QCOMPARE(m.systemResolver(), resolver);
        m.tunnelDown(&owner1);
        QCOMPARE(m.systemResolver(), QString());
        QCOMPARE(read(file), original);
    }

    void aTunnelWithoutServersKeepsTheSystemResolver() {
        QTemporaryDir dir;
        const QString file = dir.path() + "/resolv.conf";
        write(file, kOriginal);
        DnsManager m(dir.path(), file);
        // A search domain alone is no reason to touch the file: without servers, nothing is
        // written, no notes are made, and the report says "none".
        m.tunnelUp(&owner1, TunnelDns{QStringLiteral("tun0"), {}, {"ignored.test"}});
        QCOMPARE(read(file), kOriginal);
        QCOMPARE(m.report(&owner1)["applied"], "none");
        QVERIFY(!QFile::exists(dir.path() + "/dns-restore.json"));
    }

    void aMissingFileIsMadeReadableAndRemovedAgain() {
        QTemporaryDir dir;
        const QString file = dir.path() + "/resolv.conf";
        // Under this umask a newly created file would come out as 0600, and programs of other
        // users could not read their resolver settings.
        const mode_t old = ::umask(077);
        DnsManager m(dir.path(), file);
        m.tunnelUp(&owner1, TunnelDns{{}, {"10.8.0.1"}, {}});
        ::umask(old);
        QVERIFY(QFileInfo(file).permissions().testFlag(QFile::ReadOther));
        m.tunnelDown(&owner1);
        // There was no file before the tunnel, so restoring means removing it, not leaving an
        // empty one.
        QVERIFY(!QFile::exists(file));
    }

    // A daemon killed while connected leaves its notes; the next one puts the file back.
    void theNextDaemonRestoresWhatACrashLeft() {
        QTemporaryDir dir;
        const QString file = dir.path() + "/resolv.conf";
        const QString state = dir.path() + "/dns-restore.json";
        write(file, kOriginal);
        QByteArray tunnelFile, notes;
        {
            // Both files are copied while the tunnel is up and written back after this manager is
            // destroyed, so its teardown cannot affect what the next one finds.
            DnsManager crashed(dir.path(), file);
            crashed.tunnelUp(&owner1, TunnelDns{{}, {"10.8.0.1"}, {}});
            tunnelFile = read(file);
            notes = read(state);
        }
        // What a SIGKILL would have left behind.
        write(file, tunnelFile);
        write(state, notes);
        // This manager has seen no tunnel, so the notes on disk are its only source for the
        // earlier content.
        DnsManager next(dir.path(), file);
        next.restoreLeftovers();
        QCOMPARE(read(file), kOriginal);
        QVERIFY(!QFile::exists(state));
    }

    void unreadableNotesAreDropped() {
        QTemporaryDir dir;
        const QString file = dir.path() + "/resolv.conf";
        write(file, kOriginal);
        // JSON cut off in the middle, as an interrupted write would leave it.
        write(dir.path() + "/dns-restore.json", "{\"backend\":\"file\",\"path\":");
        // Must be registered before the call that warns. Qt also fails the test if the message
        // does not arrive, so this checks the warning as well.
        QTest::ignoreMessage(QtWarningMsg, "the resolver notes of an earlier run are unreadable; dropped");
        DnsManager m(dir.path(), file);
        m.restoreLeftovers();
        QCOMPARE(read(file), kOriginal);
        QVERIFY(!QFile::exists(dir.path() + "/dns-restore.json"));
    }


    // Notes are read whole and checked before anything is written: an ill-typed field, or a path that is not the
    // resolver file, leaves every file as it is and the daemon going.
    void illFormedNotesChangeNothing_data() {
        // Placeholders are filled in by the test: %F is the resolver file, %O another path in the
        // same directory, %C the base64 of kOriginal. Apart from the field a row is named after,
        // its notes are meant to be acceptable.
        QTest::addColumn<QString>("notes");
        const QString good = QString::fromLatin1(kOriginal.toBase64());
        QTest::newRow("mode as text") << R"({"backend":"file","path":"%F","content":"%C","mode":"0644"})";
        QTest::newRow("owner out of range") << R"({"backend":"file","path":"%F","content":"%C","uid":-1})";
        // 999999 is far above 4095 (octal 7777), the largest value permission bits can have.
        QTest::newRow("mode out of range") << R"({"backend":"file","path":"%F","content":"%C","mode":999999})";
        // Qt's default base64 decoding skips characters outside the alphabet, which would turn
        // this into empty content and blank the resolver file; the check has to be strict.
        QTest::newRow("content not base64") << R"({"backend":"file","path":"%F","content":"@@@"})";
        QTest::newRow("content a number") << R"({"backend":"file","path":"%F","content":12})";
        QTest::newRow("existed as text") << R"({"backend":"file","path":"%F","content":"%C","existed":"no"})";
        QTest::newRow("another file") << R"({"backend":"file","path":"%O","content":"%C"})";
        QTest::newRow("unknown backend") << R"({"backend":"shell","path":"%F"})";
        QTest::newRow("bad link") << R"({"backend":"resolved","link":"eth0 ; x"})";
        // The extra key nests six arrays inside the object, so the depth of the notes is limited
        // even where the known fields are fine.
        QTest::newRow("deep") << R"({"backend":"file","path":"%F","content":"%C","x":[[[[[[1]]]]]]})";
        QTest::newRow("guard as text") << R"({"backend":"","guard":"yes"})";
    }
    void illFormedNotesChangeNothing() {
        QFETCH(QString, notes);
        QTemporaryDir dir;
        const QString file = dir.path() + "/resolv.conf", other = dir.path() + "/other";
        // Differs from kOriginal, so notes that were acted on despite their fault would show up as
        // changed content.
        const QByteArray tunnelFile = "nameserver 10.8.0.1\n";
        write(file, tunnelFile);
        write(dir.path() + "/dns-restore.json",
              notes.replace("%F", file).replace("%O", other).replace("%C", QString::fromLatin1(kOriginal.toBase64())).toUtf8());
        QTest::ignoreMessage(QtWarningMsg, "the resolver notes of an earlier run are unreadable; dropped");
        DnsManager m(dir.path(), file);
        m.restoreLeftovers();
        QCOMPARE(read(file), tunnelFile);
        QVERIFY(!QFile::exists(other));
        QVERIFY(!QFile::exists(dir.path() + "/dns-restore.json"));
    }

    // Kernel IPsec has no interface: the guard judges by policy. A resolver file that cannot be written still keeps
    // DNS on the tunnel, and OpenVPN's restart holds traffic to the servers until the tunnel is back.
    void theGuardFollowsEveryKindOfTunnel() {
        PrivateNetns netns;
        if (!netns.ok) QSKIP("needs root and nft (a private network namespace)");
        QTemporaryDir dir;
        const QString file = dir.path() + "/missing/resolv.conf";  // cannot be written
        DnsManager m(dir.path(), file, QStringLiteral("t1"));
        // Given before the tunnel comes up. These servers are not needed in the rules yet; they
        // become the exceptions once a restart turns the block on.
        m.setTunnelServers({{"192.0.2.10", "udp", 4500}});
        QTest::ignoreMessage(QtWarningMsg, "the tunnel's DNS could not be applied");
        TunnelDns ipsec{{}, {"10.8.0.1"}, {}};
        ipsec.ipsecFull = true;
        m.tunnelUp(&owner1, ipsec);
        QVERIFY(m.guardRules().ipsecTunnel && m.guardRules().blockIpv6);
        // The resolver file could not be written, yet DNS outside the tunnel is still blocked; the
        // guard does not depend on the file having been applied.
        QVERIFY(m.guardRules().blockDns);
        QVERIFY(!m.guardRules().block);
        QCOMPARE(m.report(&owner1)["applied"], "none");
        const QByteArray table = guardTable(m.guardTable());
        // Ports 53 and 853 cover plain DNS and DNS over TLS. The text is read back from the
        // kernel, so it also proves that nft accepted the script.
        QVERIFY2(table.contains("rt ipsec exists accept") && table.contains("udp dport { 53, 853 } drop"), table.constData());

        m.tunnelReasserting(&owner2);  // not the current tunnel
        QVERIFY(!m.guardRules().block);
        m.tunnelReasserting(&owner1);
        QVERIFY(m.guardRules().block);
        QCOMPARE(m.guardRules().servers, (QList<GuardEndpoint>{{"192.0.2.10", "udp", 4500}}));
        QVERIFY(guardTable(m.guardTable()).contains("ip daddr 192.0.2.10 udp dport 4500 accept"));
        // An ignored message is used up by one match, and the second tunnelUp fails to write the
        // file again, so it is registered anew.
        QTest::ignoreMessage(QtWarningMsg, "the tunnel's DNS could not be applied");
        m.tunnelUp(&owner1, ipsec);
        QVERIFY(!m.guardRules().block);
        // Going down in the middle of a restart must remove the whole table, including the block
        // that the restart switched on.
        m.tunnelReasserting(&owner1);
        m.tunnelDown(&owner1);
        QVERIFY(guardTable(m.guardTable()).isEmpty());
    }

    // Under the block, DNS goes only to the resolver the daemon's lookups use: behind a local stub, its upstream servers.
    void theBlockLetsOutTheResolverInUse() {
        using E = GuardEndpoint;
        // DNS uses both transports, since a truncated udp answer is asked for again over tcp, so
        // one resolver needs two endpoints.
        const QList<E> lan{{"192.0.2.53", "udp", 53}, {"192.0.2.53", "tcp", 53}};
        QCOMPARE(TunnelService::resolverEndpoints("nameserver 192.0.2.53\n", "nameserver 198.51.100.1\n"), lan);
        QCOMPARE(TunnelService::resolverEndpoints("nameserver 127.0.0.53\noptions edns0\n", "nameserver 192.0.2.53\n"), lan);
        QCOMPARE(TunnelService::resolverEndpoints("nameserver 127.0.0.53\n", ""), QList<E>{});
        // The second file is consulted only when the first names a local stub. A first file with
        // no server at all yields nothing, although an upstream is available.
        QCOMPARE(TunnelService::resolverEndpoints("# none\n", "nameserver 192.0.2.53\n"), QList<E>{});
    }

    // A kernel IPsec tunnel is full only when a policy takes every IPv4 destination out into it.
    void ipsecPoliciesTellAFullTunnel_data() {
        QTest::addColumn<QByteArray>("policies");
        QTest::addColumn<bool>("full");
        const QByteArray out = "src 10.243.0.1/32 dst 0.0.0.0/0 \\\tdir out priority 383615 ptype main \\\ttmpl src 10.0.0.2 dst 10.0.0.1\\\n";
        QTest::newRow("every destination") << out << true;
        QTest::newRow("one address") << QByteArray("src 10.243.0.1/32 dst 10.242.0.1/32 \\\tdir out priority 1 ptype main \\\n") << false;
        QTest::newRow("inbound only") << QByteArray("src 0.0.0.0/0 dst 10.243.0.1/32 \\\tdir in priority 1 \\\n") << false;
        // Matches every destination but discards the packets instead of sending them through a
        // tunnel.
        QTest::newRow("a block policy") << QByteArray("src 0.0.0.0/0 dst 0.0.0.0/0 \\\tdir out action block priority 1\n") << false;
        QTest::newRow("nothing") << QByteArray() << false;
    }
    void ipsecPoliciesTellAFullTunnel() {
        QFETCH(QByteArray, policies);
        QFETCH(bool, full);
        QCOMPARE(policiesCoverEveryIpv4(policies), full);
    }

    // A start cleans up only what this daemon made (named by its instance tag, or of exactly its own shape):
    // another program's rules at the same priority, its routes in a table of the same number and its tables stay.
    void startUpCleanupLeavesOtherProgramsAlone() {
        PrivateNetns netns;
        if (!netns.ok) QSKIP("needs root and nft (a private network namespace)");
        // Runs in the private namespace because the child inherits it from this thread. "<failed>"
        // keeps a failing command apart from one that prints nothing.
        auto sh = [](const QString& cmd) {
            QProcess p;
            p.start("sh", {"-c", cmd});
            p.waitForFinished(5000);
            return p.exitCode() == 0 ? p.readAllStandardOutput() : QByteArray("<failed>");
        };
        // Beside ours left by a killed run, rules that look like ours but say more or other.
        const QStringList others = {"from 192.0.2.99 lookup 28009",
                                    "fwmark 0x6d690000/0x6d690000 iif lo lookup 28009",
                                    "to 192.0.2.0/24 ipproto udp dport 53 lookup main",
                                    "to 192.0.2.7 ipproto udp dport 5353 lookup main",
                                    "from 192.0.2.8 to 192.0.2.7 ipproto udp dport 53 lookup main",
                                    "fwmark 0x6d6a0000/0xffff0000 lookup main"};
        // Paired with `others` by index: the first two rules sit at 210, the next three at 208 and
        // the last at 209, the same priorities that the daemon's leftovers use.
        const QStringList priorities = {"210", "210", "208", "208", "208", "209"};
        // The exact shapes that cleanup may delete. The foreign rules differ by a single trait,
        // such as a /24 destination, port 5353, an added source or the mask 0xffff0000.
        const QStringList ours = {"to 192.0.2.9 ipproto tcp dport 853 lookup main priority 208",
                                  "to 192.0.2.9 ipproto udp dport 53 lookup main priority 208",
                                  "fwmark 0x6d6a0000/0x6d6a0000 lookup main priority 209"};
        QString add;
        // Joined with && so that one rule the kernel refuses stops the setup, and the comparison
        // with "ok" fails instead of testing a partial set.
        for (qsizetype i = 0; i < others.size(); ++i) add += "ip rule add " + others[i] + " priority " + priorities[i] + " && ";
        for (const QString& r : ours) add += "ip rule add " + r + " && ";
        QCOMPARE(sh("ip link set lo up && " + add +
                    "ip route add 198.51.100.0/24 dev lo table 28009 && "
                    "printf 'table inet miranto_guard_0000000000 {\\n}\\ntable inet miranto_guard {\\n}\\n' | nft -f - && echo ok"),
                 QByteArray("ok\n"));
        QTemporaryDir dir;
        {
            // Only the state directory and the resolver file are given. The tag file appearing in
            // the state directory is the sign that start-up got that far.
            TunnelService service(ServiceSettings{dir.path() + "/state", {}, {}, {}, dir.path() + "/resolv.conf"});
            QTRY_VERIFY(QFile::exists(dir.path() + "/state/instance-tag"));
        }
        const QByteArray left = sh("ip rule list");
        for (const QString& r : others) QVERIFY2(left.contains(r.toUtf8()), left.constData());
        QVERIFY2(!left.contains("192.0.2.9 ") && !left.contains("0x6d6a0000/0x6d6a0000"), left.constData());
        QVERIFY(sh("ip route show table 28009").contains("198.51.100.0/24"));
        const QByteArray tables = sh("nft list tables");
        // The newline ends the second name, which would otherwise be found inside the longer
        // tagged name as well.
        QVERIFY2(tables.contains("table inet miranto_guard_0000000000") && tables.contains("table inet miranto_guard\n"), tables.constData());
    }

    // The block is its owner's: another member's "on" does not take it over, and it outlives the daemon, so a
    // restart or an upgrade lifts nothing; only the owner (or root) does.
    void theBlockBelongsToItsOwnerAndOutlivesTheDaemon() {
        PrivateNetns netns;
        if (!netns.ok) QSKIP("needs root and nft (a private network namespace)");
        QTemporaryDir dir;
        write(dir.path() + "/resolv.conf", "nameserver 192.0.2.53\n");
        // Both services share these settings, so the second finds the instance tag and the block
        // that the first one stored.
        const ServiceSettings settings{dir.path() + "/state", {}, {}, {}, dir.path() + "/resolv.conf"};
        // The host is a literal address, so the expected rule does not depend on any name lookup.
        const ipc::Json on{{"enabled", true}, {"hosts", ipc::Json::array({ipc::Json{{"name", "192.0.2.20"}, {"port", 443}}})}};
        const QByteArray service = "ip daddr 192.0.2.20 tcp dport 443 accept";
        QString table;
        {
            TunnelService first(settings);
            // The guard table's name ends in the instance tag, which is already on disk when the
            // constructor returns.
            table = QStringLiteral("miranto_guard_") + QString::fromLatin1(read(dir.path() + "/state/instance-tag")).trimmed();
            QCOMPARE(ask(first, 1000, "traffic.block", on).first, (ipc::Json{{"enabled", true}}));
            QVERIFY2(guardTable(table).contains(service), guardTable(table).constData());
            // The second user is told that the block is on, which is true, but the request brings
            // no hosts and must not replace the owner's; the rule check below would notice.
            QCOMPARE(ask(first, 1001, "traffic.block", ipc::Json{{"enabled", true}}).first, (ipc::Json{{"enabled", true}}));
            QVERIFY(ask(first, 1001, "traffic.block", ipc::Json{{"enabled", false}}).second.has_value());
            QVERIFY(guardTable(table).contains(service));
        }
        QVERIFY2(guardTable(table).contains(service), "the daemon's exit lifted the block");
        // No request is sent before the rule is checked, so the block has to be in force from
        // start-up alone.
        TunnelService next(settings);
        QVERIFY(guardTable(table).contains(service));
        // Ownership survives the restart too: uid 1001 is still refused, and the message says that
        // a block turned on by another user cannot be turned off.
        const auto refused = ask(next, 1001, "traffic.block", ipc::Json{{"enabled", false}});
        QVERIFY(refused.second && refused.second->message == QStringLiteral("다른 사용자가 켠 차단은 끌 수 없습니다."));
        QCOMPARE(ask(next, 1000, "traffic.block", ipc::Json{{"enabled", false}}).first, (ipc::Json{{"enabled", false}}));
        QVERIFY(guardTable(table).isEmpty());
        // With the stored state gone as well, a later start has no block to bring back.
        QVERIFY(!QFile::exists(dir.path() + "/state/traffic-block.json"));
    }

    // Only a plain boolean switches the block; anything else is refused and the daemon goes on serving.
    // The kernel's route answer is read only where it is whole and of the
    // expected kind; anything else means no route.
    void routeAnswersAreReadStrictly_data() {
        // 0 stands for no route, as real interface indexes start at 1. The test asks for sequence
        // number 1.
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("index");
        QTest::newRow("a route through interface 7") << routeAnswer(RTM_NEWROUTE, 1, 7) << 7;
        QTest::newRow("the answer to another request") << routeAnswer(RTM_NEWROUTE, 2, 7) << 0;
        QTest::newRow("an error") << routeAnswer(NLMSG_ERROR, 1, 7) << 0;
        // The header claims 100 bytes while 36 arrived; trusting it would read beyond the buffer.
        QTest::newRow("longer than what arrived") << routeAnswer(RTM_NEWROUTE, 1, 7, 4, 64) << 0;
        // The attribute claims 48 bytes where the message has only 8 left for it.
        QTest::newRow("attribute past the message") << routeAnswer(RTM_NEWROUTE, 1, 7, 4, 0, 40) << 0;
        QTest::newRow("interface index of two bytes") << routeAnswer(RTM_NEWROUTE, 1, 7, 2) << 0;
        QTest::newRow("negative interface index") << routeAnswer(RTM_NEWROUTE, 1, -3) << 0;
        // Only 16 bytes remain, but the header in them still states the full length of 36.
        QTest::newRow("a header only") << routeAnswer(RTM_NEWROUTE, 1, 7).left(NLMSG_HDRLEN) << 0;
        QTest::newRow("nothing") << QByteArray() << 0;
        // The message at the front is valid by itself, so it is the total of 9036 bytes that has
        // to cause the refusal.
        QTest::newRow("over the size read") << (routeAnswer(RTM_NEWROUTE, 1, 7) + QByteArray(9000, '\0')) << 0;
    }
    void routeAnswersAreReadStrictly() {
        QFETCH(QByteArray, answer);
        QFETCH(int, index);
        QCOMPARE(routeAnswerInterface(answer, 1), index);
    }

    void routeQuestionsGoToTheKernel() {
        QCOMPARE(routeDevice(QStringLiteral("127.0.0.1")), QStringLiteral("lo"));
        QCOMPARE(routeDevice(QStringLiteral("not an address")), QString());
        // A valid address at the start is not enough; the whole text has to be an address.
        QCOMPARE(routeDevice(QStringLiteral("127.0.0.1; reboot")), QString());
    }

    void malformedBlockRequestsAreRefused_data() {
        QTest::addColumn<QString>("params");
        QTest::newRow("missing") << "{}";
        // Neither this text nor the number 1 below is converted to a boolean; `enabled` has to be
        // true or false itself.
        QTest::newRow("text") << R"({"enabled":"yes"})";
        QTest::newRow("number") << R"({"enabled":1})";
        QTest::newRow("nested") << R"({"enabled":{"enabled":true}})";
        QTest::newRow("not a map") << R"([true])";
        QTest::newRow("hosts not a list") << R"({"enabled":true,"hosts":"api.example.test"})";
        QTest::newRow("host without port") << R"({"enabled":true,"hosts":[{"name":"api.example.test"}]})";
        QTest::newRow("host port zero") << R"({"enabled":true,"hosts":[{"name":"api.example.test","port":0}]})";
        QTest::newRow("host name with a rule") << R"({"enabled":true,"hosts":[{"name":"a.test; drop","port":443}]})";
        // An unknown key makes the whole request invalid instead of being ignored.
        QTest::newRow("host with more") << R"({"enabled":true,"hosts":[{"name":"a.test","port":443,"x":1}]})";
        // Five entries, each well formed on its own, so the count alone is what gets refused.
        QTest::newRow("too many hosts") << R"({"enabled":true,"hosts":[{"name":"a.test","port":1},{"name":"a.test","port":2},)"
                                           R"({"name":"a.test","port":3},{"name":"a.test","port":4},{"name":"a.test","port":5}]})";
    }
    void malformedBlockRequestsAreRefused() {
        QFETCH(QString, params);
        QTemporaryDir dir;
        TunnelService service(ServiceSettings{dir.path() + "/state", {}, {}, {}, dir.path() + "/resolv.conf"});
        std::optional<EngineError> error;
        bool answered = false;
        service.handle(1000, "traffic.block", ipc::Json::parse(params.toStdString()),
                       [&](ipc::Json, std::optional<EngineError> e) {
                           answered = true;
                           error = e;
                       });
        // Checked without running the event loop: a malformed request is answered before handle()
        // returns.
        QVERIFY(answered && error);
        // Parameters that are no map at all are refused before the method reads them.
        QCOMPARE(error->message, params.startsWith(QLatin1Char('[')) ? QStringLiteral("요청의 형식이 올바르지 않습니다.")
                                                                    : QStringLiteral("차단 설정 요청이 올바르지 않습니다."));
        ipc::Json hello;
        // A normal request on the same service shows that the refusal left it working; the reply
        // carries the uid that the caller passed in.
        service.handle(1000, "hello", ipc::Json::object(), [&](ipc::Json r, std::optional<EngineError>) { hello = r; });
        QCOMPARE(hello["uid"], 1000);
        QVERIFY(!QFile::exists(dir.path() + "/state/dns-restore.json"));
    }
};

// Registers the class with the test runner. The .moc include after it is needed because a Q_OBJECT
// class is defined in a source file and not in a header.
TOVAR_TEST(TunnelDnsTest)
#include "dns_test.moc"
