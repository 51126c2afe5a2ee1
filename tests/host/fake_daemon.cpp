/*
 * Plays the daemon from memory, so that client code can be tested without the real service. A test
 * first arranges sessions, keychain items, forced errors or missing answers. request() then logs
 * the call, throws a planned failure if there is one, and otherwise reads or changes that state
 * according to the method. Status changes travel the other way, from a session through its owner's
 * event signal. Sessions point back to the daemon that made them, so it has to outlive their use.
 */
#include "fake_daemon.h"

#include "common/ipc_frame.h"

namespace tovar::test {

namespace {
// Gives an empty string for a value that is not an object, a missing key or a value of another
// type. The second is_object() check keeps the default iterator from being compared.
QString textOf(const Json& j, const char* key) {
    auto it = j.is_object() ? j.find(key) : Json::const_iterator();
    return j.is_object() && it != j.end() && it->is_string() ? fromStd(it->get<std::string>()) : QString();
}
DaemonError daemonError(qint64 code, const char* text) {
    return DaemonError(QString::fromLatin1(ipc::kDaemonErrorDomain), code, QString::fromUtf8(text));
}
Json errorJson(const DaemonError& e) {
    Json j{{"domain", toStd(e.domain)}, {"code", e.code}, {"message", toStd(e.message)}};
    if (e.underlying) j["underlying"] = toStd(*e.underlying);
    return j;
}
}  // namespace

Json FakeSession::statusJson() const {
    Json j{{"id", toStd(id)}, {"status", status}};
    if (connectedDate) j["connected_date"] = connectedDate->toMSecsSinceEpoch();
    return j;
}

// Without announce the status changes silently and a client learns of it only by asking.
void FakeSession::setStatus(int s, bool announce) {
    status = s;
    if (!announce) return;
    Json ev = statusJson();
    ev["event"] = "status";
    emit owner->event(ev);
}

FakeDaemon::FakeDaemon() {
    personal = std::make_shared<FakeSession>(this, QStringLiteral("personal-1"), false);
    personal->config = Json{{"kind", "personal"}, {"enabled", false}, {"description", ""}, {"id", "personal-1"}};
}

std::shared_ptr<FakeSession> FakeDaemon::addSaved(const QString& bundleId) {
    // The counter is shared with saved configurations and keychain references, so a number given
    // to one is not given to another.
    auto s = std::make_shared<FakeSession>(this, QStringLiteral("tunnel-%1").arg(++next_), true);
    s->config = Json{{"kind", "tunnel"},
                     {"enabled", true},
                     {"description", ""},
                     {"id", toStd(s->id)},
                     {"protocol",
                      {{"provider_bundle_identifier", toStd(bundleId)},
                       {"server_address", ""},
                       {"disconnect_on_sleep", false},
                       {"provider_configuration", Json::object()}}}};
    tunnels.push_back(s);
    return s;
}

std::shared_ptr<FakeSession> FakeDaemon::find(const QString& id) const {
    if (id == personal->id) return personal;
    for (const auto& t : tunnels)
        if (t->id == id) return t;
    return nullptr;
}

// The parameters are taken by value, so they live in the coroutine's frame while it is suspended.
QCoro::Task<Json> FakeDaemon::request(QString method, Json params) {
    QString call = method;
    if (method == QLatin1String("configs.list")) call += QLatin1Char(' ') + textOf(params, "kind");
    if (method == QLatin1String("configs.save")) call += QLatin1Char(' ') + textOf(params.value("config", Json()), "kind");
    calls.append(call);
    // The longer name is tried first: a failure set for "configs.list tunnel" hits only that kind,
    // one set for "configs.list" hits both. The call has been logged by then, so failed requests
    // count too.
    if (auto f = failing.find(call); f != failing.end()) throw f->second;
    if (auto f = failing.find(method); f != failing.end()) throw f->second;

    if (method == QLatin1String("hello")) {
        if (hello == Hello::Refuse) throw daemonError(3, "refused");
        // Leaves the request pending until that signal fires, which is how the methods below stay
        // silent too.
        if (hello == Hello::Silent) co_await qCoro(&never_, &ClockSignal::fired);
        co_return Json{{"version", 1}};
    }
    if (method.startsWith(QLatin1String("keychain."))) co_return keychain(method, params);
    if (method == QLatin1String("traffic.block")) co_return Json{{"enabled", params.value("enabled", false)}};
    if (method == QLatin1String("configs.list")) {
        const bool tunnel = textOf(params, "kind") == QLatin1String("tunnel");
        Json out = Json::array();
        for (const auto& s : tunnel ? tunnels : std::vector<std::shared_ptr<FakeSession>>{personal}) {
            // A copy, so that the erase below leaves the stored configuration whole.
            Json c = s->config;
            // The WIDE password never leaves the daemon.
            if (c.contains("protocol") && c["protocol"].contains("provider_configuration"))
                c["protocol"]["provider_configuration"].erase("ovpn_password");
            out.push_back(c);
        }
        co_return out;
    }
    if (method == QLatin1String("configs.save")) {
        Json c = params.value("config", Json::object());
        const bool tunnel = textOf(c, "kind") == QLatin1String("tunnel");
        auto s = tunnel ? find(textOf(c, "id")) : personal;
        // An unknown or absent id makes a new tunnel. The id in the incoming configuration is then
        // overwritten with the session's own, and the rest replaces the old one whole, without
        // merging.
        if (!s) {
            s = std::make_shared<FakeSession>(this, QStringLiteral("tunnel-%1").arg(++next_), true);
            tunnels.push_back(s);
        }
        c["id"] = toStd(s->id);
        s->config = c;
        co_return Json{{"id", toStd(s->id)}};
    }
    // The methods from here on need an existing session, so an unknown method with an unknown id
    // gets this error and not the one at the end.
    const auto s = find(textOf(params, "id"));
    if (!s) throw DaemonError(QString::fromLatin1(kConfigErrorDomain), 13, QStringLiteral("no such configuration"));
    if (method == QLatin1String("connection.status")) co_return s->statusJson();
    if (method == QLatin1String("connection.start")) {
        // Counted before the planned error is thrown, so failed attempts show as well; the status
        // then stays as it was.
        ++s->startCalls;
        if (s->startError) throw *s->startError;
        s->setStatus(s->statusAfterStart);
        co_return Json::object();
    }
    if (method == QLatin1String("connection.stop")) {
        ++s->stopCalls;
        if (s->statusAfterStop) s->setStatus(*s->statusAfterStop);
        co_return Json::object();
    }
    if (method == QLatin1String("connection.last_error")) {
        if (!s->answersLastError) co_await qCoro(&never_, &ClockSignal::fired);
        co_return s->lastError ? Json{{"error", errorJson(*s->lastError)}} : Json::object();
    }
    if (method == QLatin1String("connection.message")) {
        const QByteArray message = QByteArray::fromStdString(params.value("message", std::string()));
        // Recorded before a refusal or a silence, so a test can see what was sent even when no
        // answer came.
        s->messages.append(message);
        if (s->refusesMessages) throw daemonError(1, "refused");
        if (!s->answersMessages) co_await qCoro(&never_, &ClockSignal::fired);
        if (message == "dns") co_return s->dnsAnswer ? Json{{"data", s->dnsAnswer->toStdString()}} : Json::object();
        co_return Json{{"data", s->providerAnswer.toStdString()}};
    }
    throw daemonError(1, "unknown method");
}

Json FakeDaemon::keychain(const QString& method, const Json& params) {
    const QString service = textOf(params, "service"), account = textOf(params, "account");
    const auto same = [&](const Item& i) { return i.service == service && i.account == account; };
    if (method == QLatin1String("keychain.delete")) {
        const auto before = items.size();
        std::erase_if(items, same);
        return Json{{"status", before == items.size() ? KeychainStore::kItemNotFound : KeychainStore::kSuccess}};
    }
    if (method == QLatin1String("keychain.add")) {
        // A forced status comes before the duplicate check and stores nothing. A duplicate leaves
        // the old secret in place.
        if (addStatus != KeychainStore::kSuccess) return Json{{"status", addStatus}};
        for (const auto& i : items)
            if (same(i)) return Json{{"status", KeychainStore::kDuplicateItem}};
        items.push_back({service, account, textOf(params, "secret").toUtf8(), QByteArray("ref-") + QByteArray::number(++next_)});
        return Json{{"status", KeychainStore::kSuccess}};
    }
    // Methods other than delete and add end up here as a lookup. It hands out the item's reference
    // and not its secret; copyWithoutData gives success with no reference.
    if (copyStatus) return Json{{"status", *copyStatus}};
    for (const auto& i : items)
        if (same(i)) {
            Json r{{"status", KeychainStore::kSuccess}};
            if (!copyWithoutData) r["ref"] = i.ref.toStdString();
            return r;
        }
    return Json{{"status", KeychainStore::kItemNotFound}};
}

int FakeDaemon::itemCount(const QString& account) const {
    int n = 0;
    for (const auto& i : items) n += i.account == account;
    return n;
}

QByteArray FakeDaemon::secretOf(const QString& account) const {
    for (const auto& i : items)
        if (i.account == account) return i.secret;
    return {};
}

}  // namespace tovar::test
