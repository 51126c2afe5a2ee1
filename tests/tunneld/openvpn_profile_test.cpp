/*
 * Checks the reader for OpenVPN profiles in two ways. One table sends small profiles through
 * tokeniseOpenVpn, refusedOpenVpnDirective and openVpnProfileProblem, which have to agree on
 * whether a profile passes and which directive is at fault. The other compares the reader with the
 * openvpn program: a profile is split into directives, written out again by plainOpenVpn, and both
 * texts are given to the program, whose printed settings must be equal. Where the program is not
 * installed, those comparisons are skipped and the checks on the reader alone still run.
 */
#include "support/test_registry.h"
#include "tunneld/engines/openvpn_profile.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace tovar;
using namespace tovar::tunneld;

namespace {
// The body is no real certificate. This block goes only into the allowList table, which hands
// nothing to the openvpn program.
const QString kCa = QStringLiteral("<ca>\n-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n</ca>\n");

// The first search goes through PATH, which for an ordinary user may lack /usr/sbin, hence the
// second. The result is empty when neither finds it, and callers skip on that.
QString openVpnBinary() {
    QString p = QStandardPaths::findExecutable(QStringLiteral("openvpn"));
    if (p.isEmpty()) p = QStandardPaths::findExecutable(QStringLiteral("openvpn"), {QStringLiteral("/usr/sbin")});
    return p;
}

// What OpenVPN made of a profile: its list of settings at --verb 4, or its complaint.
// Without a terminal it cannot ask for the credentials and exits right after printing them.
QString openVpnReading(const QString& bin, const QString& profile) {
    // Each reading gets its own directory, removed on return. By then the process has ended on
    // every path, since the timeout branch kills it and waits.
    QTemporaryDir dir;
    QFile f(dir.path() + QStringLiteral("/p.ovpn"));
    if (!f.open(QIODevice::WriteOnly)) return QStringLiteral("cannot write");
    f.write(profile.toUtf8());
    f.close();
    // The arguments name p.ovpn and ca.crt without a path, and the working directory set below
    // makes both resolve here. An empty ca.crt is enough for a run that ends after the settings
    // are printed.
    QFile ca(dir.path() + QStringLiteral("/ca.crt"));
    if (!ca.open(QIODevice::WriteOnly)) return QStringLiteral("cannot write");
    ca.close();
    QProcess p;
    p.setWorkingDirectory(dir.path());
    p.setProcessChannelMode(QProcess::MergedChannels);
    // The options before --config supply what the short profiles leave out, so that a row can be a
    // remote and one setting. --verb and --script-security come after it, so they win over the
    // same directives in a profile. Without timestamps two runs can be compared as text.
    p.start(bin, {QStringLiteral("--client"), QStringLiteral("--dev"), QStringLiteral("tun"), QStringLiteral("--auth-user-pass"),
                  QStringLiteral("--ca"), QStringLiteral("ca.crt"), QStringLiteral("--config"), QStringLiteral("p.ovpn"), QStringLiteral("--verb"), QStringLiteral("4"),
                  QStringLiteral("--suppress-timestamps"), QStringLiteral("--script-security"), QStringLiteral("0")});
    p.closeWriteChannel();
    // The second wait lets the killed process end before its directory goes. The text returned
    // here begins like neither a refusal nor a list of settings, so a hang fails the calling test
    // and shows up in its message.
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished();
        return QStringLiteral("did not exit");
    }
    const QString out = QString::fromUtf8(p.readAll());
    const qsizetype from = out.indexOf(QLatin1String("Current Parameter Settings:"));
    // Without the settings header the run counts as refused, and the first error line is kept, or
    // the last 300 characters when no line matches. The line number is cut, "p.ovpn:2" becoming
    // "p.ovpn", because the rewritten profile may hold the same directive on another line.
    if (from < 0) {
        static const QRegularExpression error(QStringLiteral("(Options error:[^\\n]*|ERROR:[^\\n]*)"));
        static const QRegularExpression where(QStringLiteral("p\\.ovpn:\\d+"));
        const auto m = error.match(out);
        return QStringLiteral("refused: ") + (m.hasMatch() ? m.captured(1) : out.right(300)).replace(where, QStringLiteral("p.ovpn"));
    }
    // The settings end before the next line that starts with "OpenVPN ". The newline in the search
    // keeps a mention in the middle of a line from matching. With no such line, -1 takes the rest
    // of the output.
    const qsizetype to = out.indexOf(QLatin1String("\nOpenVPN "), from);
    return out.mid(from, to < 0 ? -1 : to - from);
}
}  // namespace

// Qt Test runs a slot once for each row that the slot of the same name ending in _data adds, and
// QFETCH reads the columns of the current row.
class OpenVpnProfileTest : public test::TestCase {
    Q_OBJECT
private slots:
    // The ways past the old first-word deny-list, and what must still pass.
    void allowList_data() {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("refused");  // the directive named, "syntax" or empty
        QTest::newRow("service profile") << QStringLiteral("client\r\ndev tun\nproto udp\nremote vpn.example.kr 1194\nnobind\n"
                                                           "persist-key\npersist-tun\nauth-user-pass\nremote-cert-tls server\n"
                                                           "verify-x509-name vpn.example.kr name\ncipher AES-256-GCM\n"
                                                           "data-ciphers AES-256-GCM:AES-128-GCM\nauth SHA256\nkey-direction 1\n"
                                                           "comp-lzo no\nkeepalive 10 60\nredirect-gateway def1\nverb 3\n") +
                                                kCa + QStringLiteral("<tls-crypt>\nabc\n</tls-crypt>\n")
                                         << "";
        QTest::newRow("double-quoted name") << "client\n\"plugin\" /nonexistent/x.so\n" << "plugin";
        QTest::newRow("single-quoted name") << "client\n'plugin' /nonexistent/x.so down-root\n" << "plugin";
        // The backslash makes the space part of the word, so the name is "plu gin", reported with
        // the escape already resolved.
        QTest::newRow("escaped space in name") << "client\nplu\\ gin x\n" << "plu gin";
        // After "setenv opt" the remaining words are the directive, so plugin is named here and
        // not setenv. A setenv without opt is refused under its own name two rows below.
        QTest::newRow("setenv opt") << "client\nsetenv opt plugin /nonexistent/x.so\n" << "plugin";
        QTest::newRow("setenv opt dashed") << "client\n--setenv opt log /etc/passwd\n" << "log";
        QTest::newRow("setenv") << "client\nsetenv PATH /tmp\n" << "setenv";
        // The closing tag counts even with text after it or spaces before it. A reader that wanted
        // the bare tag on the line would take the directive below for block content and miss it.
        QTest::newRow("inline end with tail") << "client\n<ca>\nx\n</ca> tail\nlog /etc/shadow\n" << "log";
        QTest::newRow("inline end indented") << "client\n<ca>\nx\n   </ca>\nstatus /etc/x\n" << "status";
        QTest::newRow("genkey") << "client\ngenkey secret /etc/cron.d/x\n" << "genkey";
        QTest::newRow("writepid") << "writepid /etc/passwd\n" << "writepid";
        QTest::newRow("daemon") << "client\ndaemon\n" << "daemon";
        QTest::newRow("config include") << "config /nonexistent/other.conf\n" << "config";
        QTest::newRow("CR line ends") << "client\r\nplugin /nonexistent/x.so\r\n" << "plugin";
        QTest::newRow("comment after a word") << "client # plugin x\n" << "";
        QTest::newRow("dashed inline tag") << "--<ca>\nplugin x\n</ca>\n" << "";
        // The ca block in the first row passes, while ca with a file name is refused. In the same
        // way auth-user-pass passes bare, but neither with a file nor as a block.
        QTest::newRow("ca as a file") << "client\nca /etc/shadow\n" << "ca";
        QTest::newRow("auth-user-pass file") << "client\nauth-user-pass /etc/shadow\n" << "auth-user-pass";
        QTest::newRow("inline credentials") << "client\n<auth-user-pass>\nu\np\n</auth-user-pass>\n" << "auth-user-pass";
        QTest::newRow("unknown inline") << "<secret>\nx\n</secret>\n" << "secret";
        // Lines in a connection block are checked as directives, unlike the body of a ca block,
        // which is skipped.
        QTest::newRow("inside connection") << "<connection>\nremote a\nup /x\n</connection>\n" << "up";
        QTest::newRow("connection is read") << "<connection>\nremote a 1194\n</connection>\n" << "";
        QTest::newRow("script security 2") << "script-security 2\n" << "script-security";
        QTest::newRow("dev with a path") << "dev /dev/net/tun\n" << "dev";
        QTest::newRow("compression on") << "allow-compression yes\n" << "allow-compression";
        QTest::newRow("unclosed inline") << "<ca>\nx\n" << "syntax";
        QTest::newRow("unclosed quote") << "remote \"a\n" << "syntax";
        QTest::newRow("bad backslash") << "remote \\a\n" << "syntax";
        // "remote a" and 250 spaces put plugin at offset 258 of one line. OpenVPN could read that
        // tail as a line of its own, so the whole profile is refused as a syntax error.
        QTest::newRow("line split by OpenVPN's buffer") << QStringLiteral("remote a") + QString(250, QLatin1Char(' ')) + "plugin x\n" << "syntax";
        QTest::newRow("byte order mark") << "\xEF\xBB\xBFplugin x\n" << "plugin";
    }
    void allowList() {
        QFETCH(QString, profile);
        QFETCH(QString, refused);
        const auto tokens = tokeniseOpenVpn(profile);
        const auto got = refusedOpenVpnDirective(profile);
        // A syntax error has no directive to name, so it is enough that both functions report
        // something.
        if (refused == QLatin1String("syntax")) {
            QVERIFY(tokens.error);
            QVERIFY(got);
        } else {
            QVERIFY2(!tokens.error, qPrintable(tokens.error.value_or(QString())));
            QCOMPARE(got.value_or(QString()), refused);
        }
        const auto why = openVpnProfileProblem(profile);
        QCOMPARE(why.has_value(), !refused.isEmpty());
        // The quotes are part of the search, so that a short name such as 'up' is not found inside
        // another word.
        if (why && refused != QLatin1String("syntax")) QVERIFY(why->contains(QStringLiteral("'%1'").arg(refused)));
    }

    // The reader must see what OpenVPN sees: the same profile written plainly from our
    // reading gives OpenVPN the same settings, and what we cannot read OpenVPN refuses too.
    void readsAsOpenVpnDoes_data() {
        QTest::addColumn<QString>("profile");
        QTest::newRow("plain") << "remote 192.0.2.1 1194\nhand-window 17\n";
        QTest::newRow("quoted name") << "remote 192.0.2.1\n\"hand-window\" 17\n'tun-mtu' 1400\n";
        QTest::newRow("quote inside a word") << "remote 192.0.2.1\nremote \"192.0.2.1\"1194\n";
        QTest::newRow("escapes") << "remote 192.0.2.1\nverify-x509-name a\\ b\\\\c\\\" name\n";
        QTest::newRow("single quotes keep backslashes") << "remote 192.0.2.1\nverify-x509-name 'a\\b' name\n";
        // Just the last hand-window counts, with the value 15. Those with 13 and 14 are comments,
        // and so is the 1195 after the address.
        QTest::newRow("comments") << "remote 192.0.2.1 # 1195\n; hand-window 13\n  # hand-window 14\nhand-window 15 ;x\n";
        QTest::newRow("dashes") << "--remote 192.0.2.1\n--hand-window 16\n";
        QTest::newRow("setenv opt") << "remote 192.0.2.1\nsetenv opt tun-mtu 1300\nsetenv opt route-delay 3\n";
        QTest::newRow("CR line ends") << "remote 192.0.2.1\r\nhand-window 19\r\n\r\n";
        QTest::newRow("inline with tail") << QStringLiteral("remote 192.0.2.1\n<ca>\nabc\n  </ca> hand-window 13\nhand-window 14\n");
        // The first </ca> has text before it and stays in the body. Ending the block there would
        // leave the second one to be read as a directive.
        QTest::newRow("inline end must start the line") << QStringLiteral("remote 192.0.2.1\n<ca>\nx </ca>\n</ca>\nhand-window 12\n");
        QTest::newRow("connection block") << "<connection>\nremote 192.0.2.7 1195\n\"connect-timeout\" 7\n</connection>\nhand-window 13\n";
        QTest::newRow("byte order mark") << "\xEF\xBB\xBFremote 192.0.2.1\nhand-window 18\n";
        QTest::newRow("tabs and vertical space") << "remote\t192.0.2.1\v1194\nhand-window\f3\n";
        QTest::newRow("unclosed quote") << "remote 192.0.2.1\nhand-window \"3\n";
        QTest::newRow("bad backslash") << "remote 192.0.2.1\nhand-window \\3\n";
        QTest::newRow("unclosed inline") << "remote 192.0.2.1\n<ca>\nx\n";
        QTest::newRow("long line") << QStringLiteral("remote 192.0.2.1") + QString(260, QLatin1Char(' ')) + "\n";
    }
    void readsAsOpenVpnDoes() {
        const QString bin = openVpnBinary();
        if (bin.isEmpty()) QSKIP("openvpn is not installed");
        QFETCH(QString, profile);
        // The table does not say which rows are errors. The reader decides, and OpenVPN then has
        // to refuse what the reader could not split and accept what it could, so both too strict
        // and too lax a reader fail.
        const auto tokens = tokeniseOpenVpn(profile);
        const QString original = openVpnReading(bin, profile);
        if (tokens.error) {
            QVERIFY2(original.startsWith(QLatin1String("refused: ")), qPrintable(original));
            return;
        }
        QVERIFY2(original.startsWith(QLatin1String("Current Parameter Settings:")), qPrintable(original));
        const QString plain = plainOpenVpn(tokens.directives);
        QCOMPARE(openVpnReading(bin, plain), original);
    }

    // A byte order mark after the first line is part of the word: OpenVPN knows no such option, nor may we.
    void aByteOrderMarkInsideIsPartOfTheName() {
        const QString profile = QStringLiteral("remote 192.0.2.1\n\uFEFFhand-window 12\n");
        const auto tokens = tokeniseOpenVpn(profile);
        QVERIFY(!tokens.error);
        // Index 0 is the remote line. The mark stays in the name, so the word does not equal
        // hand-window and must be refused.
        QCOMPARE(tokens.directives.at(1).name(), QStringLiteral("\uFEFFhand-window"));
        QVERIFY(refusedOpenVpnDirective(profile));
        const QString bin = openVpnBinary();
        if (bin.isEmpty()) QSKIP("openvpn is not installed");
        const QString original = openVpnReading(bin, profile);
        QVERIFY2(original.contains(QLatin1String("Unrecognized option")), qPrintable(original));
        QCOMPARE(openVpnReading(bin, plainOpenVpn(tokens.directives)), original);
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its moc code is included here, after the
// definition.
TOVAR_TEST(OpenVpnProfileTest)
#include "openvpn_profile_test.moc"
