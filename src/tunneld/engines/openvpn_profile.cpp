/*
 * Reads an OpenVPN profile by OpenVPN's own rules and decides whether it may be used.
 * tokeniseOpenVpn() splits the text into directives, and a <connection> block is read again so
 * that its own directives are checked as well. The directives are then judged against a list of
 * permitted names, up to the first refusal; a name not on the list is refused. plainOpenVpn()
 * writes directives back in a uniform form. The last functions quote values for the management
 * socket and split its state lines.
 */
#include "tunneld/engines/openvpn_profile.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

#include <string>

namespace tovar::tunneld {

namespace {
// OpenVPN reads lines with a 256-byte buffer; a longer line is an error, or worse split in two.
constexpr size_t kMaxLine = 253;
constexpr int kMaxWords = 15;
constexpr size_t kMaxWord = 255;

// QString::fromStdString drops a byte order mark at the start; OpenVPN keeps it in the word.
QString fromBytes(const std::string& s) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return utf8(QByteArrayView(s.data(), qsizetype(s.size())));
}

bool space(char c) { return c == '\0' || c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// OpenVPN's parse_line, state for state.
std::optional<QString> parseLine(const std::string& line, std::vector<std::string>* out) {
    // The loop goes one step past the end with a NUL, which space() accepts, so an unquoted last
    // word is closed. The line remote "a b" 1194 # x gives the words remote, a b and 1194. Quotes
    // count only at the start of a word, so a"b" stays one word with its quotes; a closing quote
    // ends the word, so "a"b makes two.
    enum { Initial, Unquoted, Quoted, SingleQuoted } state = Initial;
    bool backslash = false;
    std::string parm;
    for (size_t i = 0; i <= line.size(); ++i) {
        const char in = i < line.size() ? line[i] : '\0';
        char o = 0;
        bool done = false;
        if (!backslash && in == '\\' && state != SingleQuoted) {
            backslash = true;
        } else {
            if (state == Initial) {
                if (!space(in)) {
                    if (in == ';' || in == '#') break;
                    if (!backslash && in == '"') state = Quoted;
                    else if (!backslash && in == '\'') state = SingleQuoted;
                    else {
                        o = in;
                        state = Unquoted;
                    }
                }
            } else if (state == Unquoted) {
                if (!backslash && space(in)) done = true;
                else o = in;
            } else if (state == Quoted) {
                if (!backslash && in == '"') done = true;
                else o = in;
            } else {
                if (in == '\'') done = true;
                else o = in;
            }
            if (done) {
                out->push_back(parm);
                parm.clear();
                state = Initial;
                if (out->size() > size_t(kMaxWords)) return QStringLiteral("값이 너무 많습니다");
            }
            // Only a backslash, a double quote or white space may follow a backslash, so a\b is an
            // error and a\\b gives a\b.
            if (backslash && o && !(o == '\\' || o == '"' || space(o))) return QStringLiteral("역슬래시를 잘못 썼습니다");
            backslash = false;
        }
        if (o) {
            if (parm.size() >= kMaxWord) return QStringLiteral("값이 너무 깁니다");
            parm.push_back(o);
        }
    }
    if (state == Quoted || state == SingleQuoted) return QStringLiteral("따옴표가 닫히지 않았습니다");
    // A word with a backslash as the line's last character gets here, because the end marker is
    // then escaped and closes nothing.
    if (state != Initial) return QStringLiteral("줄을 끝까지 읽지 못했습니다");
    return std::nullopt;
}

// Blank lines are kept, since line numbers are counted from the result, but a final newline adds
// none: "a\n\nb\n" gives a, an empty line and b.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t nl = text.find('\n', at);
        const size_t end = nl == std::string::npos ? text.size() : nl;
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// Appends one directive per line or block that holds any words and stops at the first error,
// leaving in out what was read before it. A block moves n on to its closing line. inConnection is
// set for the text inside a <connection> block, where another such block is refused.
void readLines(const std::vector<std::string>& lines, bool inConnection, OpenVpnTokens* out) {
    for (size_t n = 0; n < lines.size() && !out->error; ++n) {
        const int lineNo = int(n) + 1;
        auto fail = [&](const QString& why) {
            out->error = QStringLiteral("%1번째 줄: %2").arg(lineNo).arg(why);
        };
        std::string line = lines[n];
        if (line.size() > kMaxLine) return fail(QStringLiteral("줄이 너무 깁니다"));
        // Without this the mark would become part of the first word, and the list of names would
        // not know it. The length test above still counts it.
        if (n == 0 && !inConnection && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        std::vector<std::string> p;
        if (auto why = parseLine(line, &p)) return fail(*why);
        if (p.empty()) continue;
        // One pair of dashes goes: --dev reads as dev, but ----dev leaves --dev, which is not a
        // permitted name.
        if (p[0].rfind("--", 0) == 0) p[0].erase(0, 2);
        OpenVpnDirective d;
        d.line = lineNo;
        if (p.size() == 1 && p[0].size() >= 2 && p[0].front() == '<' && p[0].back() == '>') {
            const std::string name = p[0].substr(1, p[0].size() - 2);
            const std::string close = "</" + name + ">";
            std::string text;
            bool closed = false;
            for (++n; n < lines.size(); ++n) {
                if (lines[n].size() > kMaxLine) return fail(QStringLiteral("<%1> 안의 줄이 너무 깁니다").arg(fromBytes(name)));
                size_t s = 0;
                while (s < lines[n].size() && space(lines[n][s]) && lines[n][s] != '\0') ++s;
                // Only the start is compared, after any indentation, so "  </ca> x" closes a ca
                // block too. Lines before it are taken as they are, without parsing.
                if (lines[n].compare(s, close.size(), close) == 0) {
                    closed = true;
                    break;
                }
                text += lines[n] + '\n';
            }
            if (!closed) return fail(QStringLiteral("</%1> 이 없습니다").arg(fromBytes(name)));
            if (name == "connection") {
                if (inConnection) return fail(QStringLiteral("<connection> 안에 <connection> 을 둘 수 없습니다"));
                OpenVpnTokens inner;
                // Read as directives of its own, so a block cannot carry a setting that would be
                // refused outside it.
                readLines(splitLines(text), true, &inner);
                if (inner.error) {
                    out->error = QStringLiteral("%1번째 줄의 <connection> 안 %2").arg(lineNo).arg(*inner.error);
                    return;
                }
                d.words = {QStringLiteral("connection")};
                d.inlineText = fromBytes(text);
                for (auto& i : inner.directives) i.line += lineNo;
                d.inner = std::move(inner.directives);
                out->directives.push_back(std::move(d));
                continue;
            }
            d.words = {fromBytes(name)};
            d.inlineText = fromBytes(text);
            out->directives.push_back(std::move(d));
            continue;
        }
        // OpenVPN applies "setenv opt NAME ..." as NAME, only quieter when it does not know it.
        size_t first = 0;
        // The line setenv opt dev tun becomes dev tun and is judged as such. Plain setenv stays
        // under its own name, which is not permitted. Only one layer is taken off.
        if (p.size() >= 2 && p[0] == "setenv" && p[1] == "opt") {
            if (p.size() == 2) return fail(QStringLiteral("setenv opt 뒤에 설정이 없습니다"));
            first = 2;
        }
        for (size_t i = first; i < p.size(); ++i) d.words << fromBytes(p[i]);
        out->directives.push_back(std::move(d));
    }
}

// What a permitted name may carry. Args asks for at least one value, redirect-gateway excepted,
// and does not look at it; InlineOnly is for material that must be in the profile and not behind a
// file path; the rules for single names have their values checked in judge().
enum class Rule { NoArgs, Args, InlineOnly, Connection, Dev, DevType, ScriptSecurity, CompLzo, Compress, AllowCompression };

// Names missing here are refused, among them up and plugin, which would make OpenVPN run other
// code. A new name needs a rule that keeps file paths out: auth-user-pass is under NoArgs, so the
// form that reads a file does not pass.
const QHash<QString, Rule>& allowed() {
    static const QHash<QString, Rule> rules = [] {
        QHash<QString, Rule> r;
        for (const char* n : {"client", "tls-client", "pull", "nobind", "persist-key", "persist-tun", "persist-remote-ip",
                              "float", "auth-nocache", "auth-user-pass", "remote-random", "mute-replay-warnings",
                              "fast-io", "route-nopull", "block-ipv6", "tun-ipv6", "allow-pull-fqdn", "push-peer-info",
                              "ping-timer-rem", "block-outside-dns"})
            r.insert(QString::fromLatin1(n), Rule::NoArgs);
        for (const char* n : {"remote", "proto", "port", "rport", "cipher", "data-ciphers", "data-ciphers-fallback",
                              "ncp-ciphers", "auth", "tls-version-min", "tls-version-max", "tls-cipher",
                              "tls-ciphersuites", "tls-groups", "tls-cert-profile", "tls-timeout", "reneg-sec",
                              "reneg-bytes", "reneg-pkts", "hand-window", "tran-window", "key-direction",
                              "verify-x509-name", "remote-cert-tls", "remote-cert-ku", "remote-cert-eku",
                              "ns-cert-type", "keepalive", "ping", "ping-restart", "ping-exit", "inactive",
                              "explicit-exit-notify", "route", "route-ipv6", "route-metric", "route-delay",
                              "redirect-gateway", "redirect-private", "tun-mtu", "tun-mtu-extra", "link-mtu", "mssfix",
                              "fragment", "mtu-disc", "sndbuf", "rcvbuf", "verb", "mute", "replay-window", "topology",
                              "pull-filter", "connect-retry", "connect-retry-max", "connect-timeout",
                              "server-poll-timeout", "resolv-retry", "dhcp-option"})
            r.insert(QString::fromLatin1(n), Rule::Args);
        for (const char* n : {"ca", "cert", "key", "tls-auth", "tls-crypt", "tls-crypt-v2", "extra-certs"})
            r.insert(QString::fromLatin1(n), Rule::InlineOnly);
        r.insert(QStringLiteral("connection"), Rule::Connection);
        r.insert(QStringLiteral("dev"), Rule::Dev);
        r.insert(QStringLiteral("dev-type"), Rule::DevType);
        r.insert(QStringLiteral("script-security"), Rule::ScriptSecurity);
        r.insert(QStringLiteral("comp-lzo"), Rule::CompLzo);
        r.insert(QStringLiteral("compress"), Rule::Compress);
        r.insert(QStringLiteral("allow-compression"), Rule::AllowCompression);
        return r;
    }();
    return rules;
}

enum class Verdict { Ok, NotAllowed, NeedsInline, BadValue };

// The name is looked up first, then the form, then the value. "ca file.pem" gives NeedsInline, a
// <dev> block NotAllowed, and "dev /dev/tun" BadValue, since a slash does not match the pattern.
Verdict judge(const OpenVpnDirective& d) {
    const auto it = allowed().constFind(d.name());
    if (it == allowed().cend()) return Verdict::NotAllowed;
    const QStringList args = d.words.mid(1);
    auto oneOf = [&](std::initializer_list<const char*> values, bool emptyOk) {
        if (args.isEmpty()) return emptyOk;
        if (args.size() != 1) return false;
        for (const char* v : values)
            if (args[0] == QLatin1String(v)) return true;
        return false;
    };
    const bool isInline = d.inlineText.has_value();
    if (*it == Rule::InlineOnly) return isInline ? Verdict::Ok : Verdict::NeedsInline;
    if (*it == Rule::Connection) return isInline ? Verdict::Ok : Verdict::NotAllowed;
    if (isInline) return Verdict::NotAllowed;
    bool ok = true;
    switch (*it) {
    case Rule::NoArgs: ok = args.isEmpty(); break;
    case Rule::Args: ok = !args.isEmpty() || d.name() == QLatin1String("redirect-gateway"); break;
    case Rule::Dev: {
        static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9_.-]{1,15}$"));
        ok = args.size() == 1 && name.match(args[0]).hasMatch();
        break;
    }
    case Rule::DevType: ok = oneOf({"tun", "tap"}, false); break;
    case Rule::ScriptSecurity: ok = oneOf({"0", "1"}, false); break;
    case Rule::CompLzo: ok = oneOf({"no", "yes", "adaptive"}, true); break;
    case Rule::Compress: ok = oneOf({"stub", "stub-v2", "lzo", "lz4", "lz4-v2"}, true); break;
    case Rule::AllowCompression: ok = oneOf({"no", "asym"}, false); break;
    default: break;
    }
    return ok ? Verdict::Ok : Verdict::BadValue;
}

// Quoted so that parseLine() returns the same word: a"b is written as "a\"b", and an empty word as
// "".
QString plainWord(const QString& w) {
    QString out = QStringLiteral("\"");
    for (QChar c : w) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"')) out += QLatin1Char('\\');
        out += c;
    }
    return out + QLatin1Char('"');
}
}  // namespace

OpenVpnTokens tokeniseOpenVpn(const QString& profile) {
    OpenVpnTokens t;
    const std::string text = profile.toStdString();
    // parseLine() uses NUL as its end marker and takes it for a space, so one in the text would
    // read as a word break.
    if (text.find('\0') != std::string::npos) {
        t.error = QStringLiteral("NUL 문자가 있습니다");
        return t;
    }
    readLines(splitLines(text), false, &t);
    return t;
}

QString plainOpenVpn(const std::vector<OpenVpnDirective>& directives) {
    QString out;
    for (const auto& d : directives) {
        if (d.name() == QLatin1String("connection") && d.inlineText) {
            out += QStringLiteral("<connection>\n%1</connection>\n").arg(plainOpenVpn(d.inner));
            continue;
        }
        if (d.inlineText) {
            // One arg() call fills both places, so a %1 inside the block text stays as it is. The
            // text from readLines() ends in a newline unless it is empty, which puts the closing
            // tag on its own line.
            out += QStringLiteral("<%1>\n%2</%1>\n").arg(d.name(), *d.inlineText);
            continue;
        }
        QStringList words;
        for (const auto& w : d.words) words << plainWord(w);
        // Names that a plain line would read otherwise ("--" dropped again, a block, setenv opt
        // undone again) go after "setenv opt", which passes them on untouched.
        const QString& n = d.words.value(0);
        // A first word --dev is written as setenv opt "--dev", and reading that back gives --dev
        // again.
        if (n.startsWith(QLatin1String("--")) || (d.words.size() == 1 && n.startsWith(QLatin1Char('<')) && n.endsWith(QLatin1Char('>'))) ||
            (d.words.size() >= 2 && n == QLatin1String("setenv") && d.words[1] == QLatin1String("opt")))
            words.prepend(QStringLiteral("setenv opt"));
        out += words.join(QLatin1Char(' ')) + QLatin1Char('\n');
    }
    return out;
}

namespace {
// Goes in profile order and judges a block before what is inside it. The result points into ds, so
// the tokens must outlive it; v then holds the reason for the refusal.
const OpenVpnDirective* firstRefused(const std::vector<OpenVpnDirective>& ds, Verdict* v) {
    for (const auto& d : ds) {
        if ((*v = judge(d)) != Verdict::Ok) return &d;
        if (const auto* inner = firstRefused(d.inner, v)) return inner;
    }
    return nullptr;
}
}  // namespace

std::optional<QString> refusedOpenVpnDirective(const QString& profile) {
    const OpenVpnTokens t = tokeniseOpenVpn(profile);
    if (t.error) return *t.error;
    Verdict v = Verdict::Ok;
    if (const auto* d = firstRefused(t.directives, &v)) return d->name();
    return std::nullopt;
}

// The engine's start() hands this text on as its error, so it is a full sentence, with the line
// number for a refused directive. None lets the profile through.
std::optional<QString> openVpnProfileProblem(const QString& profile) {
    const OpenVpnTokens t = tokeniseOpenVpn(profile);
    if (t.error) return QStringLiteral("OpenVPN 프로파일을 읽을 수 없습니다 (%1).").arg(*t.error);
    Verdict v = Verdict::Ok;
    if (const auto* found = firstRefused(t.directives, &v)) {
        const OpenVpnDirective& d = *found;
        switch (v) {
        case Verdict::Ok: break;
        case Verdict::NotAllowed:
            return QStringLiteral("OpenVPN 프로파일의 '%1' 설정(%2번째 줄)은 허용되지 않습니다.").arg(d.name()).arg(d.line);
        case Verdict::NeedsInline:
            return QStringLiteral("OpenVPN 프로파일의 '%1'(%2번째 줄)은 파일 경로가 아니라 <%1> 블록으로 프로파일 안에 넣어야 합니다.")
                .arg(d.name())
                .arg(d.line);
        case Verdict::BadValue:
            return QStringLiteral("OpenVPN 프로파일의 '%1' 설정(%2번째 줄)의 값이 허용되지 않습니다.").arg(d.name()).arg(d.line);
        }
    }
    return std::nullopt;
}

// Makes one quoted word for a management command: a"b becomes "a\"b". A newline passes unchanged,
// so the caller must refuse it first, as start() does.
QString managementQuote(const QString& value) {
    QString out = QStringLiteral("\"");
    for (QChar c : value) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"')) out += QLatin1Char('\\');
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

std::optional<OpenVpnStateLine> parseStateLine(const QString& line) {
    // The prefix is 7 characters long. ">STATE:1000,EXITING,auth-failure" gives time 1000, name
    // EXITING and detail auth-failure; later fields are dropped, and a time that is no number
    // becomes 0.
    if (!line.startsWith(QLatin1String(">STATE:"))) return std::nullopt;
    const QStringList parts = line.mid(7).split(QLatin1Char(','));
    if (parts.size() < 2) return std::nullopt;
    OpenVpnStateLine s;
    s.time = parts[0].toLongLong();
    s.name = parts[1];
    s.detail = parts.size() > 2 ? parts[2] : QString();
    return s;
}

}  // namespace tovar::tunneld
