/*
 * Finds the installed applications a user can pick for split tunnelling, along with the process
 * names each may run under. On Linux it walks the applications directories, parses each desktop
 * entry, reduces the Exec line to a program name, looks up an icon file, and finally sorts and
 * merges the results. list() drives these steps and hands control back to the event loop between
 * batches, within limits on files, size and time. On other platforms the catalogue is empty.
 */
#include "domain/split_tunnel/app_catalog.h"

#include <QCollator>
#include <QCoro/QCoroSignal>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QLocale>
#include <QSet>
#include <QTimer>

#include <algorithm>

namespace tovar {

QCoro::Task<QList<SplitTunnelApp>> IosAppCatalog::list() { co_return QList<SplitTunnelApp>{}; }

// Accepts a bare file name of at most 64 UTF-8 bytes, without whitespace, control characters, path
// separators, wildcards or quotes. The limit counts bytes, not characters: 21 Hangul syllables
// take 63 bytes and pass, 22 take 66 and fail.
bool isPlainProcessName(const QString& name) {
    if (name.isEmpty() || name.toUtf8().size() > 64) return false;
    if (name == QLatin1String(".") || name == QLatin1String("..")) return false;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c == QChar(0x7f) || c.isSpace()) return false;
        if (c == u'/' || c == u'\\' || c == u'*' || c == u'?' || c == u'[' || c == u']' || c == u'"' || c == u'\'')
            return false;
    }
    return true;
}

namespace {

// Launchers whose own name says nothing about the app they start.
bool isInterpreter(const QString& prog) {
    static const QStringList names = {
        QStringLiteral("sh"),     QStringLiteral("bash"),    QStringLiteral("dash"),   QStringLiteral("zsh"),
        QStringLiteral("python"), QStringLiteral("python2"), QStringLiteral("python3"), QStringLiteral("perl"),
        QStringLiteral("ruby"),   QStringLiteral("node"),    QStringLiteral("java"),   QStringLiteral("mono"),
        QStringLiteral("wine"),   QStringLiteral("xdg-open"), QStringLiteral("gtk-launch"), QStringLiteral("gio"),
        QStringLiteral("kioclient5"), QStringLiteral("pkexec"), QStringLiteral("sudo"), QStringLiteral("gksu"),
        QStringLiteral("dbus-send"), QStringLiteral("gdbus"),  QStringLiteral("busctl"),
    };
    if (names.contains(prog)) return true;
    // python3.11 and the like
    return prog.startsWith(QLatin1String("python3.")) || prog.startsWith(QLatin1String("ruby"));
}

QString baseName(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? path : path.mid(slash + 1);
}

// The general escapes of a desktop entry value.
QString unescapeValue(const QString& v) {
    QString out;
    out.reserve(v.size());
    for (qsizetype i = 0; i < v.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (v[i] != u'\\' || i + 1 == v.size()) {
            out += v[i];
            continue;
        }
        // Stepping past the second character keeps it from being read again, so two backslashes
        // followed by s become one backslash and s, not a space. Unknown escapes keep their
        // backslash, which leaves the quoting inside an Exec value for splitExec to resolve.
        const QChar n = v[++i];
        if (n == u's') out += u' ';
        else if (n == u'n') out += u'\n';
        else if (n == u't') out += u'\t';
        else if (n == u'r') out += u'\r';
        else if (n == u'\\') out += u'\\';
        else out += QChar(u'\\'), out += n;
    }
    return out;
}

bool isTrue(const QString& v) { return v.trimmed() == QLatin1String("true"); }

QCoro::Task<> nextTurnOfTheEventLoop() {
    QTimer t;
    t.setSingleShot(true);
    // A zero timeout fires once control is back in the event loop, so pending events get a turn.
    // The timer lives in the coroutine's frame and so survives the wait.
    t.start(0);
    co_await qCoro(&t, &QTimer::timeout);
}

}  // namespace

// Splits a command line at spaces and tabs outside double quotes and drops field codes: "/opt/My
// App/run" --x %U gives /opt/My App/run and --x. An unclosed quote runs to the end of the text.
QStringList DesktopAppCatalog::splitExec(const QString& exec) {
    QStringList args;
    QString cur;
    bool inArg = false, quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            // Inside quotes a backslash takes the next character literally, so an escaped quote
            // does not end the argument. Outside quotes it is an ordinary character.
            if (c == u'\\' && i + 1 < exec.size()) {
                cur += exec[++i];
            } else if (c == u'"') {
                quoted = false;
            } else {
                cur += c;
            }
            continue;
        }
        if (c == u'"') {
            // Quotes join the text around them rather than starting a new argument: a"b c"d
            // becomes the single argument ab cd.
            quoted = inArg = true;
        } else if (c == u' ' || c == u'\t') {
            if (inArg) args << cur;
            cur.clear();
            inArg = false;
        } else if (c == u'%' && i + 1 < exec.size()) {
            // The code letter is consumed without setting inArg, so a %U standing alone leaves no
            // argument behind.
            const QChar code = exec[++i];
            if (code == u'%') cur += u'%', inArg = true;
            // Other field codes stand for files, URLs or the icon: not part of the command.
        } else {
            cur += c;
            inArg = true;
        }
    }
    if (inArg) args << cur;
    // Removes arguments made by empty quotes, so the first one, if there is any, has text in it.
    args.removeAll(QString());
    return args;
}

// Peels one launcher off the front in each round until a real program is left: env LANG=C
// /usr/bin/foo %U becomes /usr/bin/foo, then foo. Four rounds are the limit, which also bounds
// commands that keep wrapping each other. An empty result means the program could not be
// determined.
QStringList DesktopAppCatalog::processesOfExec(const QString& exec) {
    QStringList args = splitExec(exec);
    for (int depth = 0; depth < 4 && !args.isEmpty(); ++depth) {
        const QString prog = baseName(args.first());
        if (prog == QLatin1String("env")) {
            qsizetype i = 1;
            while (i < args.size()) {
                const QString& a = args[i];
                // These options take their value as the next argument, so both are skipped; other
                // options and NAME=value assignments take up one.
                if (a == QLatin1String("-u") || a == QLatin1String("--unset") || a == QLatin1String("-C") ||
                    a == QLatin1String("--chdir"))
                    i += 2;
                else if (a.startsWith(u'-') || (a.contains(u'=') && !a.startsWith(u'=')))
                    ++i;
                else
                    break;
            }
            // If env was given no command, the list becomes empty and the loop ends.
            args = args.mid(i);
            continue;
        }
        if (prog == QLatin1String("flatpak")) {
            // The app's own command, when the entry names it; the sandbox hides the rest.
            for (qsizetype i = 1; i < args.size(); ++i) {
                if (args[i].startsWith(QLatin1String("--command=")))
                    {
                    // The 10 is the length of "--command=".
                    const QString c = baseName(args[i].mid(10));
                    return isPlainProcessName(c) ? QStringList{c} : QStringList{};
                }
                if (args[i] == QLatin1String("--command") && i + 1 < args.size()) {
                    const QString c = baseName(args[i + 1]);
                    return isPlainProcessName(c) ? QStringList{c} : QStringList{};
                }
            }
            // The entry may still be usable, because parseEntry adds names from TryExec and
            // StartupWMClass.
            return {};
        }
        if (prog == QLatin1String("snap") && args.size() >= 3 && args[1] == QLatin1String("run")) {
            // Drops snap and run, then keeps the part before the first dot: snap run foo.bar goes
            // on as foo.
            args = args.mid(2);
            args[0] = args[0].section(u'.', 0, 0);
            continue;
        }
        if ((prog == QLatin1String("sh") || prog == QLatin1String("bash")) && args.size() >= 3 &&
            args[1] == QLatin1String("-c")) {
            // Only a plain command line can be followed; anything with shell syntax is not resolved.
            QString line = args[2].trimmed();
            static const QString shellSyntax = QStringLiteral(";|&$`()<>{}*?");
            if (std::any_of(line.begin(), line.end(), [](QChar c) { return shellSyntax.contains(c); })) return {};
            // exec is a shell builtin and not a program, so the word after it is the command.
            if (line.startsWith(QLatin1String("exec "))) line = line.mid(5);
            args = splitExec(line);
            continue;
        }
        // An interpreter's name would cover every script it runs, not just this application.
        if (isInterpreter(prog) || !isPlainProcessName(prog)) return {};
        return {prog};
    }
    return {};
}

std::optional<SplitTunnelApp> DesktopAppCatalog::parseEntry(const QByteArray& text, const QString& id) {
    QString group;
    QString name, nameKo, nameKoKr, exec, tryExec, wmClass, icon, type;
    bool noDisplay = false, hidden = false;
    for (const QByteArray& raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(u'#')) continue;
        if (line.startsWith(u'[')) {
            group = line;
            continue;
        }
        // Other groups, such as those for desktop actions, have their own Name and Exec, which
        // would otherwise overwrite the main ones.
        if (group != QLatin1String("[Desktop Entry]")) continue;
        const qsizetype eq = line.indexOf(u'=');
        // Skips lines without an equals sign and lines with nothing before it.
        if (eq <= 0) continue;
        const QString key = line.left(eq).trimmed();
        const QString value = unescapeValue(line.mid(eq + 1).trimmed());
        if (key == QLatin1String("Name")) name = value;
        else if (key == QLatin1String("Name[ko]")) nameKo = value;
        else if (key == QLatin1String("Name[ko_KR]")) nameKoKr = value;
        else if (key == QLatin1String("Exec")) exec = value;
        else if (key == QLatin1String("TryExec")) tryExec = value;
        else if (key == QLatin1String("StartupWMClass")) wmClass = value;
        else if (key == QLatin1String("Icon")) icon = value;
        else if (key == QLatin1String("Type")) type = value;
        else if (key == QLatin1String("NoDisplay")) noDisplay = isTrue(value);
        else if (key == QLatin1String("Hidden")) hidden = isTrue(value);
    }
    if (type != QLatin1String("Application") || noDisplay || hidden) return std::nullopt;
    // The ko_KR name is preferred, then ko, then the plain one.
    const QString label = (!nameKoKr.isEmpty() ? nameKoKr : !nameKo.isEmpty() ? nameKo : name).trimmed();
    if (label.isEmpty()) return std::nullopt;
    QStringList processes = processesOfExec(exec);
    const QString tryName = baseName(tryExec.trimmed());
    // TryExec and the window class are extra candidates for the process name, held to the same
    // plain-name check. The order stays Exec, TryExec, class, and duplicates keep their first
    // position.
    if (!tryName.isEmpty() && isPlainProcessName(tryName) && !isInterpreter(tryName)) processes << tryName;
    if (isPlainProcessName(wmClass.trimmed())) processes << wmClass.trimmed();
    processes.removeDuplicates();
    if (processes.isEmpty()) return std::nullopt;
    return SplitTunnelApp{id, label, processes, icon.trimmed()};
}

QList<SplitTunnelApp> DesktopAppCatalog::sortedUnique(QList<SplitTunnelApp> apps) {
    QCollator collator{QLocale(QLocale::Korean, QLocale::SouthKorea)};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(apps.begin(), apps.end(), [&](const SplitTunnelApp& a, const SplitTunnelApp& b) {
        const int c = collator.compare(a.label, b.label);
        // Equal labels are ordered by packageName, so the result does not depend on the order in
        // which files were found.
        return c != 0 ? c < 0 : a.packageName < b.packageName;
    });
    QList<SplitTunnelApp> out;
    for (const auto& app : apps) {
        // Entries with the same label and the same process list, in the same order, are merged
        // into the first, which takes the later icon only if it has none.
        auto same = std::find_if(out.begin(), out.end(), [&](const SplitTunnelApp& o) {
            return o.label == app.label && o.processes == app.processes;
        });
        if (same == out.end())
            out << app;
        else if (same->icon.isEmpty())
            same->icon = app.icon;
    }
    return out;
}

// The order is one of precedence, since list() keeps the first entry found for an id: the user's
// own directory, then the system ones, then the Flatpak exports. Duplicates keep their earliest
// place.
QStringList DesktopAppCatalog::defaultDataDirs() {
    QStringList dirs;
    QString home = qEnvironmentVariable("XDG_DATA_HOME");
    if (home.isEmpty()) home = QDir::homePath() + QStringLiteral("/.local/share");
    dirs << home;
    QString system = qEnvironmentVariable("XDG_DATA_DIRS");
    if (system.isEmpty()) system = QStringLiteral("/usr/local/share:/usr/share");
    dirs << system.split(u':', Qt::SkipEmptyParts);
    dirs << home + QStringLiteral("/flatpak/exports/share") << QStringLiteral("/var/lib/flatpak/exports/share");
    dirs.removeDuplicates();
    return dirs;
}

DesktopAppCatalog::DesktopAppCatalog(std::optional<QStringList> dataDirs, Limits limits)
    : dataDirs_(dataDirs ? *dataDirs : defaultDataDirs()), limits_(limits) {}

// Turns an Icon value into the path of an existing file, or an empty string. Data directories are
// the outermost loop, so an earlier directory wins even if a later one has a better size.
QString DesktopAppCatalog::iconFile(const QString& icon) const {
    if (icon.isEmpty()) return {};
    if (icon.startsWith(u'/')) return QFileInfo(icon).isFile() ? icon : QString();
    // The name is about to be built into paths, so one containing a separator is refused.
    if (!isPlainProcessName(icon)) return {};
    // Whether SVG can be read depends on the image plugins present, so it is asked once and
    // remembered.
    static const bool svg = QImageReader::supportedImageFormats().contains("svg");
    QStringList themes;
    if (!QIcon::themeName().isEmpty()) themes << QIcon::themeName();
    themes << QStringLiteral("hicolor");
    // Listed by preference, not by size: 48x48 is tried first.
    static const char* sizes[] = {"48x48", "64x64", "32x32", "128x128", "96x96", "256x256", "24x24"};
    for (const QString& dir : dataDirs_) {
        for (const QString& theme : themes) {
            const QString base = dir + QStringLiteral("/icons/") + theme + u'/';
            if (!QFileInfo(base).isDir()) continue;
            for (const char* size : sizes) {
                const QString f = base + QLatin1String(size) + QStringLiteral("/apps/") + icon + QStringLiteral(".png");
                if (QFileInfo(f).isFile()) return f;
            }
            if (svg) {
                const QString f = base + QStringLiteral("scalable/apps/") + icon + QStringLiteral(".svg");
                if (QFileInfo(f).isFile()) return f;
            }
        }
        for (const char* ext : {".png", ".xpm"}) {
            const QString f = dir + QStringLiteral("/pixmaps/") + icon + QLatin1String(ext);
            if (QFileInfo(f).isFile()) return f;
        }
    }
    return {};
}

// Runs in two passes: the first collects file paths, the second reads and parses them. Members are
// used after each suspension, so the catalogue object must outlive the task.
QCoro::Task<QList<SplitTunnelApp>> DesktopAppCatalog::list() {
    QElapsedTimer spent;
    spent.start();
    // The entry files, an id found first hiding the same id further down.
    QList<std::pair<QString, QString>> files;  // id, path
    QSet<QString> ids;
    for (const QString& dir : dataDirs_) {
        const QString base = dir + QStringLiteral("/applications");
        if (!QFileInfo(base).isDir()) continue;
        QDirIterator it(base, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext() && files.size() < limits_.maxFiles && spent.elapsed() <= limits_.maxMillis) {
            const QString path = it.next();
            // Subdirectories become part of the id: applications/kde/foo.desktop gives
            // kde-foo.desktop.
            const QString id = path.mid(base.size() + 1).replace(u'/', u'-');
            if (ids.contains(id)) continue;
            // The id is taken before the file is read, so an entry marked Hidden in an earlier
            // directory also masks a later one with the same id.
            ids.insert(id);
            files.append({id, path});
        }
        co_await nextTurnOfTheEventLoop();
    }
    QList<SplitTunnelApp> apps;
    for (qsizetype i = 0; i < files.size(); ++i) {
        // batch is used as a divisor and must not be zero. Time is checked only at batch
        // boundaries, and when it runs out the applications found so far are still returned.
        if (i > 0 && i % limits_.batch == 0) {
            if (spent.elapsed() > limits_.maxMillis) break;
            co_await nextTurnOfTheEventLoop();
        }
        QFile f(files[i].second);
        if (!f.open(QIODevice::ReadOnly) || f.size() > limits_.maxFileBytes) continue;
        if (auto app = parseEntry(f.read(limits_.maxFileBytes), files[i].first)) {
            app->icon = iconFile(app->icon);
            apps << *app;
        }
    }
    co_return sortedUnique(std::move(apps));
}

std::shared_ptr<AppCatalog> platformAppCatalog() {
#ifdef Q_OS_LINUX
    return std::make_shared<DesktopAppCatalog>();
#else
    return std::make_shared<IosAppCatalog>();
#endif
}

}  // namespace tovar
