/*
 * Checks how installed desktop applications become a list of apps with the process names that
 * split tunnelling can match. Entry files are read from several folders, parsed one by one, and
 * their Exec lines reduced to the real program behind wrappers such as env, flatpak or a shell.
 * When no reliable name can be found the result is an empty list, not a guess. The static parsers
 * are tested on literal text; the catalogue itself runs as a coroutine over fixture or temporary
 * folders.
 */
#include "domain/split_tunnel/app_catalog.h"
#include "support/test_registry.h"

#include <QCoro/QCoroTask>
#include <QTemporaryDir>
#include <QTimer>

using namespace tovar;

namespace {

// The macro comes from the build and has to be a string literal, since QStringLiteral accepts
// nothing else.
const QString kFixtures = QStringLiteral(TOVAR_DESKTOP_FIXTURES);

// waitFor runs a nested event loop until the coroutine ends, so timers keep firing during the
// read; staysWithinItsLimits depends on that.
QList<SplitTunnelApp> listOf(DesktopAppCatalog& catalog) { return QCoro::waitFor(catalog.list()); }

// Keeps just the file name, so the expected rows do not depend on where the fixtures lie.
QString iconName(const SplitTunnelApp& app) { return app.icon.isEmpty() ? QString() : app.icon.section(u'/', -1); }

}  // namespace

class AppCatalogTest : public test::TestCase {
    Q_OBJECT
private slots:
    // User folder first: its entries hide the system's of the same id.
    void readsTheDesktopEntriesOfBothFolders() {
        DesktopAppCatalog catalog(QStringList{kFixtures + "/home", kFixtures + "/system"});
        const QList<SplitTunnelApp> apps = listOf(catalog);
        QStringList rows;
        // One text line per app makes a mismatch readable and checks order and content in a single
        // comparison. An app without an icon leaves its field empty, hence the two blanks between
        // the bars.
        for (const auto& a : apps)
            rows << a.label + " | " + a.processes.join(',') + " | " + iconName(a) + " | " + a.packageName;
        // Hangul before Latin, as a Korean reader sorts.
        const QStringList expected = {
            "가나다 편집기 | my-editor |  | my-editor.desktop",
            "따옴표 도구 | quoted-tool |  | org.example.Quoted.desktop",
            "위챗 | wechat |  | com.tencent.WeChat.desktop",
            "콘솔 | konsole |  | kde-konsole.desktop",
            "파이어폭스 ESR | firefox-esr,Firefox-esr | firefox-esr.png | firefox-copy.desktop",
            "Shell Plain | shell-plain |  | shell-plain.desktop",
            "Telegram Desktop | telegram-desktop | telegram.png | org.telegram.desktop.desktop",
        };
        QCOMPARE(rows, expected);
    }

    // Field codes such as %U are dropped and %% becomes a plain percent sign. Wrappers are stepped
    // over; where the real program stays unknown, as with an interpreter or a link opener, the
    // list is empty.
    void resolvesTheProcessBehindExec_data() {
        QTest::addColumn<QString>("exec");
        QTest::addColumn<QStringList>("processes");
        QTest::newRow("plain path, field code") << "/usr/bin/gedit %U" << QStringList{"gedit"};
        QTest::newRow("quoted path with a space") << "\"/opt/My App/my-app\" --x \"a \\\"b\\\"\"" << QStringList{"my-app"};
        // The option -u takes LANG as its argument, so LANG must not be mistaken for the program.
        // In FOO=a=b the first equals sign already marks an assignment.
        QTest::newRow("env with variables and options")
            << "env -u LANG -i GDK_BACKEND=x11 FOO=a=b /usr/bin/tool --flag" << QStringList{"tool"};
        QTest::newRow("flatpak with --command=") << "/usr/bin/flatpak run --branch=stable --command=signal-desktop org.signal.Signal @@u %U @@"
                                                  << QStringList{"signal-desktop"};
        QTest::newRow("flatpak with --command x") << "flatpak run --command /app/bin/zoom us.zoom.Zoom" << QStringList{"zoom"};
        // The program is chosen inside the sandbox, and the application id is not a process name,
        // so nothing is returned. The window class can still fill this gap in parseEntry.
        QTest::newRow("flatpak without a command") << "flatpak run org.example.App" << QStringList{};
        QTest::newRow("snap run") << "snap run spotify.client %U" << QStringList{"spotify"};
        // The command string is split once more and the leading exec skipped. With a semicolon, as
        // in the next row, it could start several programs, so no name is taken.
        QTest::newRow("sh -c plain command") << "sh -c \"exec /usr/bin/foo --bar\"" << QStringList{"foo"};
        QTest::newRow("sh -c with shell syntax") << "bash -c \"foo; bar\"" << QStringList{};
        QTest::newRow("an interpreter names nothing") << "python3 /usr/share/x/main.py" << QStringList{};
        QTest::newRow("xdg-open of a link") << "xdg-open https://example.com" << QStringList{};
        QTest::newRow("env only") << "env A=1" << QStringList{};
        QTest::newRow("empty") << "" << QStringList{};
        QTest::newRow("percent escape kept") << "/usr/bin/100%%tool" << QStringList{"100%tool"};
        QTest::newRow("a name with a wildcard is no name") << "/usr/bin/a*b" << QStringList{};
    }
    void resolvesTheProcessBehindExec() {
        QFETCH(QString, exec);
        QFETCH(QStringList, processes);
        QCOMPARE(DesktopAppCatalog::processesOfExec(exec), processes);
    }

    // An empty label means that parseEntry must reject the text. The label is looked up as
    // Name[ko_KR], then Name[ko], then Name, whatever their order in the file.
    void parsesOneEntry_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("label");  // empty: no app
        QTest::addColumn<QStringList>("processes");
        QTest::newRow("Korean name first") << QByteArray("[Desktop Entry]\nType=Application\nName=Mail\nName[ko]=메일\nExec=mail\n")
                                           << "메일" << QStringList{"mail"};
        QTest::newRow("ko_KR before ko") << QByteArray("[Desktop Entry]\nType=Application\nName=M\nName[ko]=메\nName[ko_KR]=메일함\nExec=m\n")
                                         << "메일함" << QStringList{"m"};
        QTest::newRow("other groups ignored") << QByteArray("[Desktop Entry]\nType=Application\nName=A\nExec=a\n[Desktop Action x]\nName=B\nExec=b\n")
                                              << "A" << QStringList{"a"};
        // TryExec repeats a-bin and is not listed twice, whereas A-Bin differs in case and stays
        // as a second name.
        QTest::newRow("window class and TryExec add names")
            << QByteArray("[Desktop Entry]\nType=Application\nName=A\nExec=env X=1 a-bin\nTryExec=/usr/bin/a-bin\nStartupWMClass=A-Bin\n")
            << "A" << QStringList{"a-bin", "A-Bin"};
        QTest::newRow("flatpak resolved by the window class")
            << QByteArray("[Desktop Entry]\nType=Application\nName=A\nExec=flatpak run org.a.A\nStartupWMClass=a-app\n") << "A"
            << QStringList{"a-app"};
        QTest::newRow("hidden") << QByteArray("[Desktop Entry]\nType=Application\nName=A\nExec=a\nHidden=true\n") << ""
                                << QStringList{};
        QTest::newRow("no display") << QByteArray("[Desktop Entry]\nType=Application\nName=A\nExec=a\nNoDisplay=true\n") << ""
                                    << QStringList{};
        QTest::newRow("not an application") << QByteArray("[Desktop Entry]\nType=Link\nName=A\nURL=x\n") << "" << QStringList{};
        QTest::newRow("no group") << QByteArray("Type=Application\nName=A\nExec=a\n") << "" << QStringList{};
        QTest::newRow("no name") << QByteArray("[Desktop Entry]\nType=Application\nExec=a\n") << "" << QStringList{};
        QTest::newRow("binary junk") << QByteArray("\x00\xff\xfe[Desktop Entry]\x00\n=\n==\n", 17) << "" << QStringList{};
    }
    void parsesOneEntry() {
        QFETCH(QByteArray, text);
        QFETCH(QString, label);
        QFETCH(QStringList, processes);
        const auto app = DesktopAppCatalog::parseEntry(text, QStringLiteral("x.desktop"));
        // Presence is compared first, so that a rejected entry ends the test here and the optional
        // is not dereferenced while empty.
        QCOMPARE(app.has_value(), !label.isEmpty());
        if (!app) return;
        QCOMPARE(app->label, label);
        QCOMPARE(app->processes, processes);
    }

    // A plain name has 1 to 64 bytes, so 64 passes and 65 fails. Letters outside ASCII are fine,
    // but path separators, "..", blanks, control characters, quotes and wildcards are refused.
    void plainProcessNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("plain");
        QTest::newRow("simple") << "firefox-esr" << true;
        QTest::newRow("dots and case") << "Code.Helper" << true;
        QTest::newRow("Korean") << "메모장" << true;
        QTest::newRow("64 bytes") << QString(64, u'a') << true;
        QTest::newRow("65 bytes") << QString(65, u'a') << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("a path") << "/usr/bin/x" << false;
        QTest::newRow("dot dot") << ".." << false;
        QTest::newRow("blank") << "a b" << false;
        QTest::newRow("pattern") << "fire*" << false;
        QTest::newRow("control") << "a\nb" << false;
        QTest::newRow("quote") << "a\"b" << false;
    }
    void plainProcessNames() {
        QFETCH(QString, name);
        QFETCH(bool, plain);
        QCOMPARE(isPlainProcessName(name), plain);
    }

    // A huge folder is cut at the limits and the window keeps turning while it is read.
    void staysWithinItsLimits() {
        QTemporaryDir dir;
        // The catalogue is given the parent folder and looks in its applications subfolder, so the
        // files must go there.
        QDir().mkpath(dir.path() + "/many/applications");
        QDir().mkpath(dir.path() + "/big/applications");
        for (int i = 0; i < 40; ++i) {
            QFile f(dir.path() + QStringLiteral("/many/applications/app%1.desktop").arg(i));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=App %1\nExec=app%1\n").arg(i).toUtf8());
        }
        QFile big(dir.path() + "/big/applications/big.desktop");
        QVERIFY(big.open(QIODevice::WriteOnly));
        // The padding is a comment line in this format, so the entry stays valid and its size, a
        // little over 4 KB, is the sole reason to refuse it.
        big.write("[Desktop Entry]\nType=Application\nName=Big\nExec=big\n" + QByteArray(4096, '#'));
        // Closed by hand because big stays in scope while the catalogues read the file, and
        // buffered data would not be on disk yet. The 40 small files are closed by their
        // destructors in the loop.
        big.close();
        DesktopCatalogLimits limits;
        limits.maxFiles = 25;
        limits.maxFileBytes = 1024;
        limits.batch = 4;
        int turns = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++turns; });
        // A zero interval fires once per turn of the event loop, so turns counts how often the
        // reader gave control back.
        ticker.start(0);
        DesktopAppCatalog many(QStringList{dir.path() + "/many"}, limits);
        QCOMPARE(listOf(many).size(), 25);
        // Reading 25 files in batches of 4 takes 7 batches, so at least 5 turns are expected if
        // control returns between them.
        QVERIFY2(turns >= 5, qPrintable(QString::number(turns)));
        DesktopAppCatalog oversized(QStringList{dir.path() + "/big"}, limits);
        QVERIFY(listOf(oversized).isEmpty());
        // The same file passes once the limit exceeds its size, which shows that the earlier empty
        // list came from the limit.
        limits.maxFileBytes = 8192;
        DesktopAppCatalog roomy(QStringList{dir.path() + "/big"}, limits);
        QCOMPARE(listOf(roomy).size(), 1);
        limits.maxMillis = -1;  // out of time before the first file
        DesktopAppCatalog late(QStringList{dir.path() + "/many"}, limits);
        QVERIFY(listOf(late).isEmpty());
    }

    // A folder that does not exist is an ordinary case and gives an empty list, not an error.
    void missingFoldersGiveAnEmptyList() {
        DesktopAppCatalog catalog(QStringList{kFixtures + "/nowhere"});
        QVERIFY(listOf(catalog).isEmpty());
    }
};

TOVAR_TEST(AppCatalogTest)
#include "app_catalog_test.moc"
