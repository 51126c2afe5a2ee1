/*
 * Runs a fixed series of connection checks and turns their results into titled entries with a pass
 * flag and a detail text. runDiagnostics awaits the checks one after another, masks known secrets
 * in the collected details, and only then publishes the list in diagnostics_ as a whole. Questions
 * to the host go through askHost, which turns errors into data, so one unanswered question costs
 * one entry's content and not the run. diagnosing_ keeps a second run from starting while one is
 * under way. diagnosticsReport later builds plain text from the published list and startupJournal_
 * without awaiting anything, and masks again with the secrets held at that moment.
 */
#include "state/app_state.h"

#include "build_settings.h"
#include "core/async.h"
#include "core/formatters.h"
#include "data/api/api_client.h"
#include "data/api/json_utils.h"
#include "data/local/app_storage.h"
#include "data/local/credential_vault.h"
#include "domain/engine/tunnel_side_probe.h"
#include "platform/method_channel.h"
#include "state/diagnostic_entry.h"

#include <QHostAddress>
#include <QRegularExpression>

#include <algorithm>

namespace tovar {

namespace {

// The first lookup gets this limit and the second the shorter one below, so two silent lookups
// hold checkDns for about 6000 + 4000 = 10000 ms.
constexpr Ms kDnsTimeout{6000};
constexpr Ms kFallbackDnsTimeout{4000};
constexpr Ms kProxyCheckTimeout{4000};
// The host answers these at once or not at all; a hung host must not hold the check forever.
constexpr Ms kHostCallTimeout{6000};
constexpr Ms kVaultReadTimeout{10000};
// Limits only the list entry; startupJournal_ keeps the full text for the report.
constexpr int kJournalLines = 6;
// Shorter values would mask ordinary words of the report.
constexpr int kMinSecretLength = 4;

// Has to equal the host's wording character for character, because checkStartupJournal looks for
// it as a plain substring and reports a normal start when it is not found.
const QString kCrashMarker = QStringLiteral("== 마지막 비정상 종료 ==");


// The outcome of one host call. error is filled only together with failed; a null value with
// failed still false is a real answer, so callers check the type of value as well.
struct HostAnswer {
    bool failed = false;
    Json value;
    QString error;
};

// The call's own frame keeps the channel alive until the host answers, even after
// the caller gave up.
QCoro::Task<Json> invokeHolding(std::shared_ptr<MethodChannel> channel, QString method, Json args) {
    // Awaiting here instead of handing the task on is what keeps this frame, and with it the
    // by-value channel and arguments, in place until the reply comes.
    co_return co_await channel->invokeMethod(method, std::move(args));
}

// Reports a missing messenger, a timeout and exceptions derived from std::exception through the
// same failed flag, so callers need no try block of their own. The parameters are taken by value
// because a coroutine may resume after the caller's temporaries are gone.
QCoro::Task<HostAnswer> askHost(std::shared_ptr<Clock> clock, BinaryMessenger* messenger, QString channelName,
                                QString method, Json args) {
    HostAnswer out;
    if (!messenger) {
        out.failed = true;
        out.error = QStringLiteral("호스트 채널이 없습니다");
        co_return out;
    }
    auto channel = std::make_shared<MethodChannel>(channelName, messenger);
    try {
        auto value = co_await clock->withTimeout(invokeHolding(channel, method, std::move(args)), kHostCallTimeout);
        // An empty optional means that the time ran out. An answer that is JSON null still arrives
        // as a filled optional and counts as success.
        if (value) {
            out.value = std::move(*value);
        } else {
            out.failed = true;
            out.error = QStringLiteral("호스트 응답 시간 초과");
        }
    } catch (const PlatformException& e) {
        out.failed = true;
        out.error = e.message;
    } catch (const MissingPluginException& e) {
        out.failed = true;
        out.error = e.message;
    } catch (const std::exception& e) {
        out.failed = true;
        out.error = QString::fromUtf8(e.what());
    }
    co_return out;
}

// The default argument is JSON null, which is what methods without parameters are sent.
QCoro::Task<HostAnswer> askVpnHost(std::shared_ptr<Clock> clock, BinaryMessenger* m, QString method, Json args = nullptr) {
    co_return co_await askHost(std::move(clock), m, QStringLiteral("tovar/vpn"), std::move(method), std::move(args));
}

// A value that is no string gives an empty text, so callers treat a wrong type and an empty answer
// alike.
QString answerText(const Json& v) { return json_utils::asString(v).value_or(QString()); }

using Secrets = AppState::KnownSecrets;

// Tokens, keys and node ids are no words: masked wherever they appear, in any case. A password
// may be one ("mira", "test"): masked exactly, and only where it stands as a value of its own.
QString masked(QString text, const Secrets& secrets) {
    // The replacements follow list order, so both lists must come in sorted by longestFirst. They
    // must hold no empty string either, since that would match between characters; addSecret sees
    // to it with its minimum length.
    for (const QString& s : secrets.anywhere) text.replace(s, QStringLiteral("***"), Qt::CaseInsensitive);
    for (const QString& s : secrets.whole) {
        // The double negatives let the start and the end of the text count as borders too. With
        // the password "test", pass=test and "test" in quotes are masked, while "latest" and
        // "tests" stay readable. escape keeps punctuation inside a password from acting as pattern
        // syntax.
        const QRegularExpression alone(QStringLiteral("(?<![^\\s\"'=:(\\[{,])") + QRegularExpression::escape(s) +
                                       QStringLiteral("(?![^\\s\"',;)\\]}])"));
        text.replace(alone, QStringLiteral("***"));
    }
    return text;
}

// Trims before measuring and comparing, so " abcd " is stored as "abcd" and "abc" is dropped. The
// duplicate test is case-sensitive and looks only at the list it is given.
void addSecret(QStringList& out, const std::optional<QString>& v) {
    if (!v) return;
    const QString t = v->trimmed();
    if (t.size() >= kMinSecretLength && !out.contains(t)) out << t;
}

// The one place where server fields are sorted into the two masking lists. A new secret field of
// VpnServer must be added here, or neither the run nor the report will mask it.
void addServerSecrets(Secrets& out, const VpnServer& s) {
    addSecret(out.anywhere, s.clientUuid);
    addSecret(out.anywhere, s.presharedKey);
    addSecret(out.whole, s.xauthPassword);
    addSecret(out.whole, s.ovpnPassword);
}

// Call it after the last addSecret. With "abcd" ahead of "abcdef", the text "abcdef" would turn
// into "***ef" and the longer secret would no longer match; in the sorted order it becomes "***".
void longestFirst(Secrets& out) {
    const auto byLength = [](const QString& a, const QString& b) { return a.size() > b.size(); };
    std::sort(out.anywhere.begin(), out.anywhere.end(), byLength);
    std::sort(out.whole.begin(), out.whole.end(), byLength);
}

// Secrets the controller holds without waiting: the token, every grant, the built-in node ids.
Secrets liveSecrets(const std::optional<QString>& token, const std::optional<QString>& storedToken,
                    const QList<VpnServer>& servers, const std::optional<VpnServer>& selected) {
    Secrets out;
    addSecret(out.anywhere, token);
    addSecret(out.anywhere, storedToken);
    for (const auto& s : servers) addServerSecrets(out, s);
    // The selected server need not be in the list, so it is added on its own; addSecret drops the
    // repeats when it is.
    if (selected) addServerSecrets(out, *selected);
    addSecret(out.anywhere, QString::fromUtf8(settings::kAiExitAlderUuid));
    addSecret(out.anywhere, QString::fromUtf8(settings::kAiExitBrae01Uuid));
    // The longest first, so a secret that contains another is masked whole.
    longestFirst(out);
    return out;
}

}  // namespace

// Empty until a run has completed. During a later run it still gives the previous list, because
// runDiagnostics replaces the pointer only at the end.
QList<DiagnosticEntry> AppState::diagnostics() const { return diagnostics_ ? *diagnostics_ : QList<DiagnosticEntry>{}; }

// Tells whether tunnelProbe_ can be asked. An attached core alone is not enough: "wide" and
// "ikev2-system" give false even then, while an engine the host did not name counts as one that
// can be asked. The dial code uses the same rule through hasControlCore.
bool AppState::coreProbeAvailable(bool up, bool coreAttached, const QString& engine) {
    if (!up || !coreAttached) return false;
    const QString e = engine.trimmed();
    return e.isEmpty() || e == QLatin1String("prx") || e == QLatin1String("ikev2-userspace");
}

// For "prx", "ikev2-userspace" and engines not listed here, the label depends on coreAttached and
// falls back to the interface-only wording. "wide" and "ikev2-system" keep their label either way.
// An unverified "prx" tunnel with its core attached reads "연결됨 · 통신 미확인 (PRX 엔진 · 규칙 적용)".
QString AppState::tunnelSummary() const {
    if (!status_.isUp()) return QStringLiteral("연결 안 됨");
    const QString head = status_.verified ? QStringLiteral("연결됨") : QStringLiteral("연결됨 · 통신 미확인");
    const QString engine = status_.engine.value_or(QString());
    const QString bare = QStringLiteral("인터페이스만");
    QString kind;
    if (engine == QLatin1String("prx"))
        kind = status_.coreAttached ? QStringLiteral("PRX 엔진 · 규칙 적용") : bare;
    else if (engine == QLatin1String("wide"))
        kind = QStringLiteral("WIDE(OpenVPN) 엔진");
    else if (engine == QLatin1String("ikev2-userspace"))
        kind = status_.coreAttached ? QStringLiteral("IKEv2 우회 엔진 · 규칙 적용") : bare;
    else if (engine == QLatin1String("ikev2-system"))
        kind = QStringLiteral("시스템 IKEv2 · 우회 미적용");
    else
        kind = status_.coreAttached ? QStringLiteral("프로토콜 엔진") : bare;
    return head + QStringLiteral(" (") + kind + QLatin1Char(')');
}

// Puts a readable cause before the probe's raw text. A failed DNS probe supplies that text,
// otherwise the proxy probe does. The first match decides, so "dial: connection refused after
// timeout" is reported as a closed port. Text that matches nothing is returned without a prefix.
QString AppState::probeCause(const TunnelProbeResult& proxy, const TunnelProbeResult& dns) {
    const QString t = (dns.ok ? proxy.detail : dns.detail).trimmed();
    const QString low = t.toLower();
    if (low.contains(QLatin1String("connection refused"))) return QStringLiteral("서버 포트가 닫혀 있습니다 · ") + t;
    if (low.contains(QLatin1String("timeout")) || low.contains(QLatin1String("deadline")))
        return QStringLiteral("서버 응답이 없습니다 · ") + t;
    if (low.contains(QLatin1String("no route")) || low.contains(QLatin1String("unreachable")))
        return QStringLiteral("서버에 닿지 않습니다 · ") + t;
    return t.isEmpty() ? proxy.detail : t;
}

// For callers that cannot await. An exception rethrown by runDiagnostics then ends in the detached
// task and does not reach the caller.
void AppState::runDiagnosticsAsync() { startDetached(runDiagnostics(), "runDiagnostics"); }

QCoro::Task<> AppState::runDiagnostics() {
    // The test and the set happen before the first co_await, so no other coroutine on the same
    // thread can slip in between. A second caller returns at once and does not wait for the
    // running checks.
    if (diagnosing_) co_return;
    diagnosing_ = true;
    notify();
    QList<DiagnosticEntry> list;
    // Holds the exception until diagnosing_ is cleared and listeners are told; letting it escape
    // directly would leave the flag set and block later runs.
    std::exception_ptr unexpected;
    try {
        list << DiagnosticEntry{QStringLiteral("브랜드"), QStringLiteral("MIRANTO (kesto)"), true};
        list << DiagnosticEntry{QStringLiteral("API 베이스"), api_->baseUrl(), true};
        list << DiagnosticEntry{QStringLiteral("로그인"), signedIn_ ? QStringLiteral("로그인됨") : QStringLiteral("미로그인"),
                                true};
        list << DiagnosticEntry{QStringLiteral("터널"), tunnelSummary(), status_.isUp()};
        list << DiagnosticEntry{QStringLiteral("PRX 연결 방식"), description(prxMode_), true};

        const int servers = co_await api_->probe(QString::fromLatin1(ApiClient::kServersPath));
        // Only status 200 passes. Any other number is still shown in the detail, so the entry
        // tells what the probe returned.
        list << DiagnosticEntry{QStringLiteral("서버 목록"), QStringLiteral("HTTP %1").arg(servers), servers == 200};
        const int bypass = co_await api_->probe(QStringLiteral("/config/bypass-lists"));
        list << DiagnosticEntry{QStringLiteral("케스토패스 목록"), QStringLiteral("HTTP %1").arg(bypass), bypass == 200};

        list << co_await tunnelChecks();

        // Also added when there is no error but the tunnel is unverified, which includes a tunnel
        // that is not up as long as verified is false. A stored error takes precedence over the
        // status message.
        if (lastError_ || !status_.verified) {
            QString last = lastError_.value_or(QString());
            if (!lastError_) last = status_.message.value_or(QStringLiteral("통신 미확인"));
            list << DiagnosticEntry{QStringLiteral("마지막 연결 결과"), last, false};
        }

        const bool device = co_await platformTunnelProbe();
        list << DiagnosticEntry{QStringLiteral("기기 인터넷(VPN 밖)"),
                                device ? QStringLiteral("정상 (앱은 터널 밖에서 동작 — 터널 상태와 무관)")
                                       : QStringLiteral("실패 · 기기 네트워크 자체가 막혀 있습니다."),
                                device};

        list << co_await checkDns();
        // An empty optional means that the check does not apply to the chosen server or running
        // engine, and the list then gets no entry for it.
        if (auto wide = co_await checkWideProfile()) list << *wide;
        if (auto ike = co_await checkIkev2Engines()) list << *ike;

        const QStringList log = api_->requestLog();
        list << DiagnosticEntry{QStringLiteral("요청 로그"), log.isEmpty() ? QStringLiteral("-") : log.last(), true};

        // Must run before the masking, because it stores the host's raw journal in
        // startupJournal_, which is masked in place below.
        list << co_await checkStartupJournal();

        // What the host or the service sent back may quote a secret; the list is shown and copied.
        const Secrets secrets = co_await knownSecrets();
        // Titles are fixed texts of this program, so only the details are masked.
        for (auto& e : list) e.detail = masked(e.detail, secrets);
        startupJournal_ = masked(startupJournal_, secrets);
    } catch (...) {
        unexpected = std::current_exception();
    }
    // After an exception the partial list is dropped and the previous result stays visible.
    // Publishing a new const list leaves the contents of the old one untouched.
    if (!unexpected) diagnostics_ = std::make_shared<const QList<DiagnosticEntry>>(std::move(list));
    // Cleared before notify, so that listeners see the finished state together with the new list.
    diagnosing_ = false;
    notify();
    if (unexpected) std::rethrow_exception(unexpected);
}

// Gives two entries, internet and DNS, while the tunnel is up and a single one otherwise. The core
// is asked directly where coreProbeAvailable allows it; for other engines the entries only
// describe the connection, apart from the DNS answer that resolverEntry checks.
QCoro::Task<QList<DiagnosticEntry>> AppState::tunnelChecks() {
    QList<DiagnosticEntry> out;
    QString engine = status_.engine.value_or(QString()).trimmed();
    // An unnamed engine would count as one with a core to ask. Taking the name from a selected
    // OpenVPN server sends that case to the branch without core checks.
    if (engine.isEmpty() && selectedServer_ && selectedServer_->protocol == ServerProtocol::openvpn)
        engine = QStringLiteral("wide");
    const bool up = status_.isUp();
    const QString internet = QStringLiteral("터널 인터넷");
    const QString dnsTitle = QStringLiteral("터널 DNS");

    if (coreProbeAvailable(up, status_.coreAttached, engine)) {
        const QString host = QString::fromUtf8(settings::kDnsTestHost);
        const TunnelProbeResult proxy = co_await tunnelProbe_->checkProxy(kProxyCheckTimeout);
        // Resolved even when the proxy check has passed, since it fills the DNS entry; when the
        // proxy check fails, probeCause prefers this result's error text.
        const TunnelProbeResult dns = co_await tunnelProbe_->resolve(host);
        if (proxy.ok)
            out << DiagnosticEntry{internet,
                                   QStringLiteral("정상 · 코어가 프록시를 통해 HTTPS 응답 확인 (%1ms)").arg(proxy.delay.value_or(0)),
                                   true};
        else
            out << DiagnosticEntry{internet,
                                   QStringLiteral("실패 · 터널이 트래픽을 나르지 못합니다 (") + probeCause(proxy, dns) +
                                       QStringLiteral("). 다른 연결 방식/서버로 다시 연결해 주세요."),
                                   false};
        if (dns.ok)
            out << DiagnosticEntry{dnsTitle, host + QStringLiteral(" → ") + dns.detail + QStringLiteral(" (코어 리졸버)"), true};
        else
            out << DiagnosticEntry{dnsTitle, QStringLiteral("실패 · ") + dns.detail, false};
        co_return out;
    }
    // Reached only when the core cannot be asked. The entry passes without a test and shows the
    // byte counters instead, so its flag says nothing about traffic getting through.
    if (up) {
        QString name;
        if (engine == QLatin1String("wide"))
            name = QStringLiteral("WIDE(OpenVPN) 엔진");
        else if (engine == QLatin1String("ikev2-system"))
            name = QStringLiteral("시스템 IKEv2(OS VPN)");
        else if (engine.isEmpty())
            name = QStringLiteral("이 연결 방식");
        else
            name = engine + QStringLiteral(" 엔진");
        out << DiagnosticEntry{internet,
                               name + QStringLiteral(" 은 PRX(sing-box) 코어를 쓰지 않아 코어 검사를 하지 않습니다 · ") +
                                   tunnelSummary() + QStringLiteral(" · 이 연결로 오간 트래픽 ") + Fmt::bytes(status_.rxBytes) +
                                   QStringLiteral("↓ / ") + Fmt::bytes(status_.txBytes) + QStringLiteral("↑"),
                               true};
        // Where the host applies the tunnel's DNS itself it says where names go; elsewhere the OS does it.
        const HostAnswer report = co_await askVpnHost(clock_, platform_.messenger, QStringLiteral("tunnelDns"));
        // A host that does not know the method, times out or answers with something other than an
        // object falls through to the general wording below.
        if (!report.failed && report.value.is_object()) {
            out << co_await resolverEntry(report.value);
            co_return out;
        }
        out << DiagnosticEntry{dnsTitle,
                               engine == QLatin1String("wide")
                                   ? QStringLiteral("WIDE 엔진 · DNS 는 접속한 OpenVPN 프로필 설정을 그대로 따릅니다(코어 검사 없음)")
                                   : QStringLiteral("시스템 IKEv2 · DNS 는 OS VPN 설정을 그대로 따릅니다(코어 검사 없음)"),
                               true};
        co_return out;
    }
    // Being disconnected is not a failure here, so the entry passes and no DNS entry is added.
    out << DiagnosticEntry{internet, QStringLiteral("연결 전입니다 · 연결하면 코어에 직접 물어 확인합니다"), true};
    co_return out;
}

// Judges the host's DNS report in order: no servers listed passes as use of the system resolver,
// servers not in use fail, and only servers in use are tested with a real lookup.
QCoro::Task<DiagnosticEntry> AppState::resolverEntry(Json report) {
    const QString title = QStringLiteral("터널 DNS");
    QStringList servers;
    if (report.contains("servers") && report["servers"].is_array())
        for (const auto& v : report["servers"])
            if (v.is_string()) servers << fromStd(v.get<std::string>());
    // The type is tested before get, which throws on a mismatch. A report without in_use counts as
    // not in use, so with servers listed it becomes the failure entry.
    const bool inUse = report.contains("in_use") && report["in_use"].is_boolean() && report["in_use"].get<bool>();
    if (servers.isEmpty())
        co_return DiagnosticEntry{title, QStringLiteral("시스템 리졸버 사용 · 이 VPN 은 DNS 서버를 알려 주지 않았습니다"), true};
    const QString list = servers.join(QStringLiteral(", "));
    if (!inUse)
        co_return DiagnosticEntry{title,
                                  QStringLiteral("실패 · 이름 조회가 터널 밖 시스템 리졸버로 새고 있습니다 (터널 DNS ") + list +
                                      QStringLiteral(" 미적용). VPN 을 다시 연결해 주세요."),
                                  false};
    const QString host = QString::fromUtf8(settings::kDnsTestHost);
    std::optional<QList<QHostAddress>> answer;
    // With no resolver, a timeout, an exception or an empty result, answer holds no address, and
    // the four cases share one failure text.
    if (auto resolver = platform_.resolver) {
        try {
            answer = co_await clock_->withTimeout(resolver->lookup(host), kDnsTimeout);
        } catch (...) {
            answer.reset();
        }
    }
    if (!answer || answer->isEmpty())
        co_return DiagnosticEntry{title, QStringLiteral("실패 · 터널 리졸버(") + list + QStringLiteral(")가 응답하지 않습니다"), false};
    co_return DiagnosticEntry{title, host + QStringLiteral(" → ") + answer->first().toString() + QStringLiteral(" (터널 리졸버 ") +
                                         list + QStringLiteral(")"),
                              true};
}

// Looks up the test host and, if that brings no reply, a second host, to tell one failing name
// from a resolver that does not answer at all.
QCoro::Task<DiagnosticEntry> AppState::checkDns() {
    const QString title = QStringLiteral("기기 DNS(VPN 밖)");
    const QString host = QString::fromUtf8(settings::kDnsTestHost);
    const QString fallback = QString::fromUtf8(settings::kDnsTestFallbackHost);
    auto resolver = platform_.resolver;
    std::optional<QList<QHostAddress>> answer;
    const Ms started = clock_->elapsed();
    if (resolver) {
        try {
            answer = co_await clock_->withTimeout(resolver->lookup(host), kDnsTimeout);
        } catch (...) {
            answer.reset();
        }
    }
    const Ms took = clock_->elapsed() - started;
    // An empty list is a reply, so the check ends here without the second host. Only a timeout, an
    // exception or an absent resolver leaves answer unset and goes on.
    if (answer && answer->isEmpty()) co_return DiagnosticEntry{title, QStringLiteral("응답 없음"), false};
    if (answer)
        co_return DiagnosticEntry{
            title, host + QStringLiteral(" → ") + answer->first().toString() + QStringLiteral(" (%1ms)").arg(took.count()), true};

    std::optional<QList<QHostAddress>> second;
    if (resolver) {
        try {
            second = co_await clock_->withTimeout(resolver->lookup(fallback), kFallbackDnsTimeout);
        } catch (...) {
            second.reset();
        }
    }
    // Success with the second host passes the check, because the resolver works; the detail still
    // names the first host as failed.
    if (second && !second->isEmpty())
        co_return DiagnosticEntry{
            title, host + QStringLiteral(" 실패 · ") + fallback + QStringLiteral(" → ") + second->first().toString(), true};
    co_return DiagnosticEntry{title, QStringLiteral("실패 · 기기 리졸버가 응답하지 않습니다"), false};
}

// Brings its own leading line break and is empty on failure, so callers can append it without
// testing it.
QCoro::Task<QString> AppState::wideCoreWords() {
    const HostAnswer a = co_await askVpnHost(clock_, platform_.messenger, QStringLiteral("wideDiagnostics"));
    if (a.failed) co_return QString();
    const QString text = answerText(a.value);
    if (text.isEmpty()) co_return QString();
    co_return QStringLiteral("\n") + text;
}

QCoro::Task<std::optional<DiagnosticEntry>> AppState::checkWideProfile() {
    // Either sign is enough: the selected server may have changed since the running engine was
    // started.
    const bool wide = (selectedServer_ && selectedServer_->protocol == ServerProtocol::openvpn) ||
                      status_.engine.value_or(QString()) == QLatin1String("wide");
    if (!wide) co_return std::nullopt;
    const QString title = QStringLiteral("WIDE 프로파일");
    const QString profile = (selectedServer_ ? selectedServer_->ovpnProfile.value_or(QString()) : QString()).trimmed();
    // With no stored profile there is nothing for the host to check, so only the core's own words
    // are added and the entry fails.
    if (profile.isEmpty()) {
        const QString words = co_await wideCoreWords();
        co_return DiagnosticEntry{title, QStringLiteral("없음 · 연결하면 서버에서 새 프로파일(.ovpn)을 받습니다") + words, false};
    }
    Json args = Json::object();
    args["profile"] = profile.toStdString();
    const HostAnswer a = co_await askVpnHost(clock_, platform_.messenger, QStringLiteral("wideProfileCheck"), std::move(args));
    // Returns before wideCoreWords, so a host that has just failed to answer is not made to cost a
    // second timeout.
    if (a.failed) co_return DiagnosticEntry{title, QStringLiteral("확인 불가 · ") + a.error, false};
    const QString answer = answerText(a.value);
    const QString words = co_await wideCoreWords();
    if (answer.isEmpty()) co_return DiagnosticEntry{title, QStringLiteral("확인 불가") + words, false};
    // The host reports a bad profile in words, not by an error code: an answer such as "Error: no
    // remote" fails, and other non-empty text passes.
    co_return DiagnosticEntry{title, answer + words, !answer.startsWith(QLatin1String("error"), Qt::CaseInsensitive)};
}

// No host answer, a value that is no string and an empty text give the same empty optional; the
// caller then leaves the failure part out.
QCoro::Task<std::optional<QString>> AppState::persistedIkev2Failure() {
    const HostAnswer a = co_await askVpnHost(clock_, platform_.messenger, QStringLiteral("ikev2Failure"));
    if (a.failed) co_return std::nullopt;
    const QString text = answerText(a.value);
    if (text.isEmpty()) co_return std::nullopt;
    co_return text;
}

QCoro::Task<std::optional<DiagnosticEntry>> AppState::checkIkev2Engines() {
    const QString engine = status_.engine.value_or(QString());
    // The prefix covers both "ikev2-userspace" and "ikev2-system", so a running engine is enough
    // even when no IKEv2 server is selected.
    const bool ike = (selectedServer_ && selectedServer_->protocol == ServerProtocol::ikev2) ||
                     engine.startsWith(QLatin1String("ikev2"));
    if (!ike) co_return std::nullopt;

    QString userspace, reason, cert;
    const HostAnswer caps = co_await askVpnHost(clock_, platform_.messenger, QStringLiteral("capabilities"));
    if (caps.failed) {
        userspace = QStringLiteral("확인 불가");
    } else if (!caps.value.is_object()) {
        userspace = QStringLiteral("알 수 없음");
    } else {
        userspace = json_utils::asBool(json_utils::field(caps.value, "ikev2_userspace")) ? QStringLiteral("포함됨")
                                                                                         : QStringLiteral("없음");
        reason = answerText(json_utils::field(caps.value, "ikev2_userspace_reason"));
        cert = answerText(json_utils::field(caps.value, "ikev2_cert"));
    }

    // Held in a variable because the result compares kind with it at the end; both places must use
    // the same text. The entry fails only for the system engine, while an absent bypass engine or
    // a recorded failure changes just the detail.
    const QString systemKind = QStringLiteral("시스템 IKEv2(우회 미적용)");
    QString kind;
    if (engine == QLatin1String("ikev2-userspace"))
        kind = QStringLiteral("우회 엔진(규칙 적용)");
    else if (engine == QLatin1String("ikev2-system"))
        kind = systemKind;
    else
        kind = status_.isUp() ? QStringLiteral("알 수 없음") : QStringLiteral("연결 안 됨");

    const auto failure = co_await persistedIkev2Failure();
    QString detail = QStringLiteral("우회 엔진 ") + userspace + QStringLiteral(" · 현재 ") + kind;
    if (!reason.isEmpty()) detail += QStringLiteral(" · ") + reason;
    if (!cert.isEmpty()) detail += QStringLiteral(" · 인증서 ") + cert;
    if (failure) detail += QStringLiteral(" · 우회 엔진 실패: ") + *failure;
    co_return DiagnosticEntry{QStringLiteral("IKEv2 엔진"), detail, kind != systemKind};
}

// A host that cannot give the log, or gives an empty one, passes the check. startupJournal_ is
// replaced only by a non-empty answer.
QCoro::Task<DiagnosticEntry> AppState::checkStartupJournal() {
    const QString title = QStringLiteral("시작 기록");
    const HostAnswer a =
        co_await askHost(clock_, platform_.messenger, QStringLiteral("tovar/system"), QStringLiteral("bootLog"), nullptr);
    if (a.failed) co_return DiagnosticEntry{title, QStringLiteral("이 플랫폼에서는 제공하지 않습니다"), true};
    const QString text = answerText(a.value);
    if (text.isEmpty()) co_return DiagnosticEntry{title, QStringLiteral("기록 없음"), true};
    startupJournal_ = text;
    QStringList lines = text.split(QLatin1Char('\n'));
    // Keeps the tail: of 20 lines, mid(14) leaves the last 6. A final line break counts as one
    // more, empty line.
    if (lines.size() > kJournalLines) lines = lines.mid(lines.size() - kJournalLines);
    const QString joined = lines.join(QStringLiteral(" / "));
    // Searches the whole text, since the marker may lie above the lines that are shown.
    if (text.contains(kCrashMarker))
        co_return DiagnosticEntry{title, QStringLiteral("비정상 종료 기록 있음 · ") + joined, false};
    co_return DiagnosticEntry{title, QStringLiteral("정상 · ") + joined, true};
}

// Adds the saved password to what liveSecrets gives. Reading the vault needs an await, so the
// synchronous report cannot do it and depends on this run having masked the password in the stored
// details.
QCoro::Task<AppState::KnownSecrets> AppState::knownSecrets() {
    Secrets out = liveSecrets(api_->token(), storage_->accessToken(), servers_, selectedServer_);
    if (hasSavedCredentials_) {
        try {
            // There are two layers to test: the outer optional is empty after a timeout, the inner
            // one when nothing is saved.
            const auto saved = co_await clock_->withTimeout(vault().read(), kVaultReadTimeout);
            if (saved && *saved) addSecret(out.whole, (*saved)->password);
        } catch (...) {
            // Without the vault only the password stays unknown; the rest is still masked.
        }
        // liveSecrets sorted its lists before the password was appended, so the order has to be
        // restored.
        longestFirst(out);
    }
    co_return out;
}

// Builds the text from stored state alone and can be called at any time; before the first
// completed run it has the header lines but no check lines. Each check starts with O for passed or
// X for failed.
QString AppState::diagnosticsReport() const {
    QString r;
    const auto line = [&r](const QString& text) { r += text + QLatin1Char('\n'); };
    line(QStringLiteral("[MIRANTO] 앱 체크 결과"));
    line(QStringLiteral("앱 버전: ") + (appVersion_.isEmpty() ? QStringLiteral("1.0.0") : appVersion_));
    line(QStringLiteral("기기 ID: ") + deviceId_.value_or(QStringLiteral("-")));
    const QString user = signedInUser_.value_or(QString());
    line(QStringLiteral("계정: ") + (user.isEmpty() ? QStringLiteral("-") : user));
    if (selectedServer_)
        line(QStringLiteral("서버: ") + selectedServer_->name + QStringLiteral(" (") + productLabel(selectedServer_->protocol) +
             QLatin1Char(')'));
    else
        line(QStringLiteral("서버: - (-)"));
    line(QStringLiteral("PRX 연결 방식: ") + description(prxMode_));
    for (const auto& e : diagnostics())
        line((e.ok ? QStringLiteral("O") : QStringLiteral("X")) + QLatin1Char(' ') + e.title + QStringLiteral(": ") + e.detail);
    if (!startupJournal_.isEmpty()) {
        line(QString());
        line(QStringLiteral("[기기 시작·크래시 기록]"));
        line(startupJournal_);
    }
    // Grants and tokens may have changed since the run; mask what is held now as well.
    return masked(r, liveSecrets(api_->token(), storage_->accessToken(), servers_, selectedServer_));
}

}  // namespace tovar
