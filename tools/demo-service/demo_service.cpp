#include "demo_service.h"

#include "default_seed.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <set>
#include <sstream>

namespace demo {

namespace {

constexpr const char* kApiBase = "/api/v1/xray-app";

// The replace handler substitutes invalid UTF-8 instead of throwing, so a client's odd bytes that
// end up in the statistics cannot make the reply fail.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

void sendJson(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(dump(body), "application/json; charset=utf-8");
}

void sendDetail(httplib::Response& res, int status, const std::string& detail) {
    sendJson(res, status, Json{{"detail", detail}});
}

// The cast to unsigned char in the lambda matters, because std::isspace() is undefined for
// negative char values, which UTF-8 bytes can be. A string of blanks comes back empty.
std::string trim(std::string s) {
    auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    return s;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Texts and numbers alike, as the client sends them.
std::string textOf(const Json& v) {
    // The number 7 and the string " 7 " both become "7", so ids compare equal however they were
    // written. Null, booleans, fractions, arrays and objects give an empty string, which callers
    // treat as missing.
    if (v.is_string()) return trim(v.get<std::string>());
    if (v.is_number_integer()) return std::to_string(v.get<long long>());
    if (v.is_number_unsigned()) return std::to_string(v.get<unsigned long long>());
    return {};
}

// A blank or unusable "id" counts as absent and lets "server_id" take its place. The result is
// empty when neither gives a text.
std::string rowId(const Json& row) {
    auto id = row.contains("id") ? textOf(row["id"]) : std::string();
    if (id.empty() && row.contains("server_id")) id = textOf(row["server_id"]);
    return id;
}

// Folds aliases into one name so that grant overrides and seed rows can be compared: " HY2 " and
// "hysteria" both give "hysteria2". Unknown names pass through trimmed and in lower case.
std::string normalProtocol(const std::string& p) {
    auto s = lower(trim(p));
    if (s == "reality") return "vless";
    if (s == "hy2" || s == "hysteria") return "hysteria2";
    if (s == "ovpn") return "openvpn";
    return s;
}

// Each byte yields two digits, so randomHex(24) is 48 characters long. The generator is
// thread_local, which lets server threads call this without sharing its state.
std::string randomHex(std::size_t bytes) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) {
        // For 0x2f the high half picks '2' and the low half picks 'f'.
        auto b = static_cast<unsigned>(rng() & 0xff);
        out += digits[b >> 4];
        out += digits[b & 0xf];
    }
    return out;
}

std::string isoUtc(std::time_t t) {
    std::tm tm{};
    // gmtime_r() fills the caller's own struct, whereas gmtime() shares a static one between
    // threads.
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// Every string equal to `token` becomes `value`.
void replaceToken(Json& j, const char* token, const Json& value) {
    // The whole string has to match; a token inside a longer text is left alone. The value keeps
    // its JSON type, so a placeholder string can turn into a number.
    if (j.is_string() && j.get<std::string>() == token) {
        j = value;
    } else if (j.is_object() || j.is_array()) {
        for (auto& v : j) replaceToken(v, token, value);
    }
}

// Overwrites the key at each level of nested objects and tells whether it was found. Arrays are
// not searched, and a replaced value is not descended into.
bool setEverywhere(Json& j, const std::string& key, const Json& value) {
    bool found = false;
    if (j.is_object()) {
        for (auto& [k, v] : j.items()) {
            if (k == key) {
                v = value;
                found = true;
            } else {
                // The recursive call stands before "|| found" on purpose: the other way round, the
                // first hit would short-circuit the rest and leave later occurrences unchanged.
                found = setEverywhere(v, key, value) || found;
            }
        }
    }
    return found;
}

// Passwords never leave the service, not even through the admin interface.
Json redacted(Json j) {
    if (j.is_object()) {
        for (auto& [k, v] : j.items()) {
            // Matches by substring and without regard to case, so "userPassword" is masked too,
            // whatever type its value has. A null stays null, which shows that the field was sent
            // without a value.
            if (lower(k).find("password") != std::string::npos && !v.is_null()) {
                v = "***";
            } else {
                v = redacted(std::move(v));
            }
        }
    }
    return j;
}

bool pathMatches(const std::string& pattern, const std::string& path) {
    if (pattern.empty() || pattern == "*") return true;
    if (pattern.back() == '*') return path.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    return pattern == path;
}

// Returns the port in host byte order, or -1 when the descriptor is not an IP socket.
// closeConnection() relies on that, since it tries this on each open descriptor, plain files
// included.
int localPort(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return -1;
    if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    return -1;
}

int peerPort(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return -1;
    if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    return -1;
}

bool isLoopback(const std::string& addr) {
    // The last form is how an IPv4 loopback client appears on a dual-stack IPv6 socket.
    return addr == "127.0.0.1" || addr == "::1" || addr.rfind("127.", 0) == 0 || addr == "::ffff:127.0.0.1";
}

}  // namespace

// The built-in JSON supplies the data, while the credentials come from the two macros and replace
// whatever the JSON holds for them.
Json defaultSeed() {
    Json seed = Json::parse(kDefaultSeedJson);
    seed["account"]["username"] = TOVAR_DEMO_USERNAME;
    seed["account"]["password"] = TOVAR_DEMO_PASSWORD;
    return seed;
}

// Brings the seed into the shape the other methods count on: an account object with username,
// password and expires_at, and a servers array. findServer() and the login reply index these
// through const references, where nlohmann::json does not create a missing key, so they must exist
// from here on.
Service::Service(Json seed, Options options) : seed_(std::move(seed)), options_(std::move(options)) {
    if (!seed_.is_object()) seed_ = Json::object();
    auto& account = seed_["account"];
    if (!account.is_object()) account = Json::object();
    if (!account.contains("username")) account["username"] = TOVAR_DEMO_USERNAME;
    if (!account.contains("password")) account["password"] = TOVAR_DEMO_PASSWORD;
    if (!account.contains("expires_at")) {
        const int days = account.value("expires_in_days", 30);
        // The expiry is fixed once at construction. With the default of 30 days it lies 30 * 86400
        // = 2592000 seconds ahead.
        account["expires_at"] = isoUtc(std::time(nullptr) + static_cast<std::time_t>(days) * 86400);
    }
    if (!seed_["servers"].is_array()) seed_["servers"] = Json::array();

    for (const auto& entry : options_.grantOverrides) {
        auto dot = entry.find('.');
        auto eq = entry.find('=');
        // The first dot must come before the first equals sign. In "vless.port=443" they sit at 5
        // and 10, giving protocol "vless", key "port" and value "443"; further dots before the
        // equals sign belong to the key.
        if (dot == std::string::npos || eq == std::string::npos || eq < dot) {
            std::fprintf(stderr, "demo-service: ignoring --grant %s (expected protocol.key=value)\n", entry.c_str());
            continue;
        }
        const auto protocol = normalProtocol(entry.substr(0, dot));
        const auto key = entry.substr(dot + 1, eq - dot - 1);
        auto value = entry.substr(eq + 1);
        // "@name" takes the value from a file, byte for byte, so a final newline becomes part of
        // it. An unreadable file skips this override and leaves the grant as it was.
        if (!value.empty() && value[0] == '@') {
            std::ifstream in(value.substr(1), std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "demo-service: cannot read %s\n", value.c_str() + 1);
                continue;
            }
            value.assign(std::istreambuf_iterator<char>(in), {});
        }
        for (auto& entry : seed_["servers"]) {
            if (!entry.is_object() || !entry["grant"].is_object()) continue;
            if (normalProtocol(textOf(entry["row"]["protocol"])) != protocol) continue;
            // The value is stored as a JSON string even when it looks like a number. A key that
            // occurs nowhere in the grant is added at its top level.
            if (!setEverywhere(entry["grant"], key, value)) entry["grant"][key] = value;
        }
    }
}

// stop() comes first so that requests sleeping in a fault delay wake up; otherwise the joins below
// would wait for those delays to run out. The retired threads must be joined as well, because the
// handlers of the servers they own still use this object.
Service::~Service() {
    stop();
    for (auto& b : bases_) {
        if (b.server) b.server->stop();
        if (b.thread.joinable()) b.thread.join();
    }
    if (admin_) admin_->stop();
    if (adminThread_.joinable()) adminThread_.join();
    for (auto& t : retired_)
        if (t.joinable()) t.join();
}

// Lists ports in base order. It takes mutex_ itself, so call it without holding the lock, as
// start() and writeStateFile() do.
std::vector<int> Service::ports() const {
    std::lock_guard lock(mutex_);
    std::vector<int> out;
    for (const auto& b : bases_) out.push_back(b.port);
    return out;
}

// Binds first and publishes the server in its slot afterwards, so a failed bind returns false and
// leaves the slot untouched. Port 0 lets the system choose. It locks mutex_ itself, and the slot
// must already exist in bases_.
bool Service::startBase(int index, int port) {
    auto server = std::make_unique<httplib::Server>();
    // Headers and body go out in separate writes; with Nagle's rule the body waits
    // for the client's delayed ACK, some 40 ms per request.
    server->set_tcp_nodelay(true);
    // An idle connection holds a worker for at most two seconds, which also limits how long a
    // stopped server lingers before its thread can be joined.
    server->set_keep_alive_timeout(2);
    server->set_read_timeout(10);
    // Request bodies are limited to 1 << 20 = 1048576 bytes.
    server->set_payload_max_length(1 << 20);
    // The handler keeps the index and not a reference to the base, so state is looked up afresh
    // under the lock for each request. One handler takes every path, since routing is done in
    // routeApi().
    auto handler = [this, index](const httplib::Request& req, httplib::Response& res) { routeApi(index, req, res); };
    server->Get(".*", handler);
    server->Post(".*", handler);
    server->Put(".*", handler);
    server->Delete(".*", handler);
    server->Patch(".*", handler);
    int bound = port;
    if (port == 0) {
        bound = server->bind_to_any_port(options_.listenAddress);
        if (bound < 0) return false;
    } else if (!server->bind_to_port(options_.listenAddress, port)) {
        return false;
    }
    // Taken before the unique_ptr is moved away. The server object stays at the same address when
    // ownership passes to the base and later to a retired thread, so the listening thread can go
    // on using this pointer.
    auto* raw = server.get();
    {
        std::lock_guard lock(mutex_);
        auto& b = bases_[static_cast<std::size_t>(index)];
        // The port actually bound is kept, so a base that began with port 0 returns on the same
        // port after going down.
        b.port = bound;
        b.down = false;
        b.server = std::move(server);
        // The slot's thread must be empty here, because assigning over a joinable std::thread
        // terminates the process. stopBase() meets this by moving the old handle out.
        b.thread = std::thread([raw] { raw->listen_after_bind(); });
    }
    // stop() is a no-op until the loop runs, so a "down" right after this call
    // would otherwise leave the port listening.
    for (int i = 0; i < 2000 && !raw->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

// Takes the server out of its slot under the lock but stops it outside, since running handlers
// need mutex_ to finish. The port stays recorded for a later startBase().
void Service::stopBase(int index) {
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        auto& b = bases_[static_cast<std::size_t>(index)];
        // Set before the server stops, so that a request on a surviving keep-alive connection
        // already sees the base as down.
        b.down = true;
        server = std::move(b.server);
        thread = std::move(b.thread);
    }
    // Requests held in sleepInterruptible() check the down flag again and give up their delay.
    wake_.notify_all();
    if (!server) return;
    // stop() closes the listening socket at once, so new connections are refused;
    // the workers finish their keep-alive waits in the background.
    server->stop();
    std::lock_guard lock(mutex_);
    // The listening thread still uses the server, so it is joined before the server is destroyed.
    // The destructor collects these threads.
    retired_.emplace_back([s = std::move(server), t = std::move(thread)]() mutable {
        if (t.joinable()) t.join();
        s.reset();
    });
}

// Starts the bases, then the admin listener, then announces the ports. A false return can leave
// earlier listeners running; the destructor shuts them down.
bool Service::start() {
    auto ports = options_.ports;
    if (ports.empty()) ports = {47801, 47802};
    // Sized before the first listener starts, because handlers index bases_ from their own threads
    // and a later resize would move its elements.
    bases_.resize(ports.size());
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (!startBase(static_cast<int>(i), ports[i])) {
            std::fprintf(stderr, "demo-service: cannot listen on %s:%d\n", options_.listenAddress.c_str(), ports[i]);
            return false;
        }
    }
    admin_ = std::make_unique<httplib::Server>();
    admin_->set_tcp_nodelay(true);
    admin_->set_keep_alive_timeout(2);
    auto adminHandler = [this](const httplib::Request& req, httplib::Response& res) { routeAdmin(req, res); };
    admin_->Get(".*", adminHandler);
    admin_->Post(".*", adminHandler);
    admin_->Delete(".*", adminHandler);
    if (options_.adminPort == 0) {
        // The admin interface is bound to loopback whatever listenAddress says. A failed bind
        // gives a negative port on either branch, which the check below catches.
        adminPort_ = admin_->bind_to_any_port("127.0.0.1");
    } else {
        adminPort_ = admin_->bind_to_port("127.0.0.1", options_.adminPort) ? options_.adminPort : -1;
    }
    if (adminPort_ < 0) {
        std::fprintf(stderr, "demo-service: cannot listen on the admin port %d\n", options_.adminPort);
        return false;
    }
    adminThread_ = std::thread([this] { admin_->listen_after_bind(); });
    for (int i = 0; i < 2000 && !admin_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    Json ready{{"ports", Json::array()}, {"admin", adminPort_}};
    for (int p : this->ports()) ready["ports"].push_back(p);
    // The file is written before the READY line, so a process that waits for that line can read
    // the file at once.
    writeStateFile();
    {
        // The bases are already serving, so the lock keeps their log lines from mixing with this
        // one. The flush is needed because stdout is block-buffered when it goes to a pipe.
        std::lock_guard lock(logMutex_);
        std::printf("READY %s\n", dump(ready).c_str());
        std::fflush(stdout);
    }
    return true;
}

void Service::wait() {
    // Ties the service's life to whoever holds the other end of stdin: read() returns 0 at end of
    // file and a negative value on error, and both lead to stop(). Input that does arrive is
    // discarded.
    if (options_.exitOnStdinEof) {
        std::thread([this] {
            char buf[256];
            while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
            }
            stop();
        }).detach();
    }
    std::unique_lock lock(mutex_);
    // The predicate covers a stop() that came before this call, spurious wakeups, and the
    // notifications stopBase() sends for a single base.
    wake_.wait(lock, [this] { return stopping_; });
}

// Merely sets the flag and wakes the waiters. The flag is set under mutex_ so that a waiter cannot
// miss it between testing the predicate and going to sleep.
void Service::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
}

// Does nothing without a state directory.
void Service::writeStateFile() {
    if (options_.stateDir.empty()) return;
    ::mkdir(options_.stateDir.c_str(), 0700);
    Json state{{"ports", Json::array()}, {"admin", adminPort_}, {"pid", static_cast<int>(::getpid())}};
    for (int p : ports()) state["ports"].push_back(p);
    // Written under a temporary name in the same directory and then renamed, which replaces the
    // target atomically on POSIX. A reader sees the old file or the complete new one, not a
    // half-written one.
    const auto tmp = options_.stateDir + "/ports.json.tmp";
    const auto final = options_.stateDir + "/ports.json";
    {
        // The inner scope closes the stream, and so flushes it, before the rename.
        std::ofstream out(tmp, std::ios::trunc);
        out << dump(state) << "\n";
    }
    std::rename(tmp.c_str(), final.c_str());
}

// Uses a lock of its own, so slow console output does not hold up the service state. The quiet
// option silences these lines but not the READY line.
void Service::logLine(int base, const std::string& method, const std::string& target, const std::string& outcome) {
    if (options_.quiet) return;
    std::lock_guard lock(logMutex_);
    std::printf("b%d %s %s -> %s\n", base, method.c_str(), target.c_str(), outcome.c_str());
    std::fflush(stdout);
}

// Returns true when the full delay has passed, and false when the service is stopping or this base
// went down. The mutex is released while waiting, so other requests go on. A wakeup meant for
// another base fails the predicate and the wait continues with the time left.
bool Service::sleepInterruptible(int base, int ms) {
    std::unique_lock lock(mutex_);
    const auto gone = [this, base] { return stopping_ || bases_[static_cast<std::size_t>(base)].down; };
    wake_.wait_for(lock, std::chrono::milliseconds(ms), gone);
    return !gone();
}

// Ends the client's connection without a proper HTTP reply, by shutting down its socket underneath
// the server. It takes mutex_ briefly, so callers must not hold it.
void Service::closeConnection(int base, const httplib::Request& req) {
    int port = 0;
    {
        std::lock_guard lock(mutex_);
        port = bases_[static_cast<std::size_t>(base)].port;
    }
    // The request carries no socket; find it by its two ports. shutdown() (not
    // close()) so that the server still owns and closes the descriptor.
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return;
    while (auto* e = ::readdir(dir)) {
        char* end = nullptr;
        long fd = std::strtol(e->d_name, &end, 10);
        // Skips "." and "..", which are not descriptor numbers.
        if (end == e->d_name || *end != '\0') continue;
        // The local port picks this base and the peer port picks the client's connection. The
        // listening socket has no peer, so it gives -1 and is left alone.
        if (localPort(static_cast<int>(fd)) == port && peerPort(static_cast<int>(fd)) == req.remote_port)
            ::shutdown(static_cast<int>(fd), SHUT_RDWR);
    }
    ::closedir(dir);
}

// Faults are tried in the order they were added and the first match wins. A negative base or an
// empty method matches everything. A match uses up one count even if the request is later cut off
// during its delay.
std::optional<Fault> Service::takeFault(int base, const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->base >= 0 && it->base != base) continue;
        if (!it->method.empty() && it->method != method) continue;
        if (!pathMatches(it->path, path)) continue;
        // Copied before the erase below, which invalidates the iterator.
        Fault f = *it;
        // With remaining 2, the first match leaves 1 and the second reaches 0 and removes the
        // fault, so exactly two requests are hit. A negative count is not decremented and lasts
        // until the faults are cleared.
        if (it->remaining > 0 && --it->remaining == 0) faults_.erase(it);
        return f;
    }
    return std::nullopt;
}

// The order is fixed: record the request, refuse it if the base is down, apply a fault, then give
// the real answer. Faulted requests therefore still appear in the statistics.
void Service::routeApi(int base, const httplib::Request& req, httplib::Response& res) {
    const std::string method = req.method;
    std::string path = req.path;
    const std::string prefix = kApiBase;
    // The character after the prefix must be a slash or the end of the path, so a longer name that
    // merely begins with the prefix is not taken for the API.
    const bool api = path.compare(0, prefix.size(), prefix) == 0 &&
                     (path.size() == prefix.size() || path[prefix.size()] == '/');
    // API paths lose the prefix, so "/api/v1/xray-app/me" becomes "/me" in fault patterns and in
    // keys such as "GET /me". Other paths keep their full form.
    const std::string rel = api ? path.substr(prefix.size()) : path;
    const std::string key = method + " " + rel;

    {
        std::lock_guard lock(mutex_);
        auto& b = bases_[static_cast<std::size_t>(base)];
        // Requests reaching a base that is down are not counted, since the client gets no answer
        // to them.
        if (!b.down) {
            ++requests_[key];
            ++b.requests[key];
            lastHadAuth_[key] = req.has_header("Authorization");
            if (!req.body.empty()) {
                Json body = Json::parse(req.body, nullptr, false);
                // Bodies are masked before they are stored, so the statistics hold no plain
                // password fields from a login. A request without a body leaves the previous entry
                // for its key in place.
                lastBodies_[key] = body.is_discarded() ? Json(std::string("<not json>")) : redacted(std::move(body));
            }
        }
    }
    bool down = false;
    {
        std::lock_guard lock(mutex_);
        down = bases_[static_cast<std::size_t>(base)].down;
    }
    if (down) {  // a keep-alive connection that outlived its listener
        closeConnection(base, req);
        logLine(base, method, req.target, "closed (base down)");
        return;
    }

    if (auto fault = takeFault(base, method, rel)) {
        // The delay comes before the other effects. A fault with a delay alone, neither close nor
        // status, falls through to the normal answer, just later.
        if (fault->delayMs > 0 && !sleepInterruptible(base, fault->delayMs)) {
            closeConnection(base, req);
            logLine(base, method, req.target, "closed (stopped while delayed)");
            return;
        }
        if (fault->close) {
            closeConnection(base, req);
            logLine(base, method, req.target, "closed (fault)");
            return;
        }
        if (fault->status > 0) {
            if (fault->bodyBytes > 0) {
                // The wrapper around the padding takes 10 characters, so size - 10 filler
                // characters make the body exactly as long as asked: 100 means 90 fillers. The
                // minimum of 12 keeps the subtraction from wrapping around.
                const auto size = static_cast<std::size_t>(std::max<long long>(fault->bodyBytes, 12));
                // Shared ownership is needed because the library calls the content provider after
                // this function has returned.
                auto text = std::make_shared<std::string>("{\"pad\":\"" + std::string(size - 10, 'x') + "\"}");
                res.status = fault->status;
                // Sends at most 64 KiB per call, and the library calls again with the advanced
                // offset. A body of 150000 bytes goes out as 65536, 65536 and 18928.
                const auto provide = [text](std::size_t offset, httplib::DataSink& sink) {
                    const std::size_t n = std::min<std::size_t>(64 * 1024, text->size() - offset);
                    return sink.write(text->data() + offset, n);
                };
                // A chunked reply announces no length, so the provider itself has to signal the
                // end with sink.done(). In the other branch the library knows the size and stops
                // there.
                if (fault->chunked) {
                    res.set_chunked_content_provider("application/json", [text, provide](std::size_t offset, httplib::DataSink& sink) {
                        if (offset >= text->size()) {
                            sink.done();
                            return true;
                        }
                        return provide(offset, sink);
                    });
                } else {
                    res.set_content_provider(text->size(), "application/json",
                                             [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                                 return provide(offset, sink);
                                             });
                }
            } else if (fault->body.is_string()) {
                // A string body goes out as raw text and not as a quoted JSON string, which allows
                // replies that are not JSON at all.
                res.status = fault->status;
                res.set_content(fault->body.get<std::string>(),
                                fault->contentType.empty() ? "text/html; charset=utf-8" : fault->contentType.c_str());
            } else if (fault->body.is_null()) {
                res.status = fault->status;
            } else {
                sendJson(res, fault->status, fault->body);
            }
            logLine(base, method, req.target, std::to_string(fault->status) + " (fault)");
            return;
        }
    }

    if (!api) {
        serveUpdate(req, res);
    } else {
        handleApi(base, method, rel, req, res);
    }
    logLine(base, method, req.target, std::to_string(res.status));
}

// Answers for paths outside the API prefix and needs no token. A seed without an "update" entry
// gives an empty object with status 200.
void Service::serveUpdate(const httplib::Request& req, httplib::Response& res) {
    if (req.method == "GET" && (req.path == "/updates/version.json" || req.path == "/version.json")) {
        std::lock_guard lock(mutex_);
        sendJson(res, 200, seed_.value("update", Json::object()));
        return;
    }
    sendDetail(res, 404, "Not Found");
}

// On failure the 401 reply is already written and the caller just returns. On success the token is
// returned as a copy, which stays valid after the lock is released even if the tokens are revoked
// meanwhile. It locks mutex_, so call it before taking the lock.
std::optional<Token> Service::authorise(const httplib::Request& req, httplib::Response& res) {
    const auto header = req.get_header_value("Authorization");
    const std::string scheme = "bearer ";
    // The scheme is compared without regard to case, and a header that holds nothing after "Bearer
    // " is refused.
    if (header.size() <= scheme.size() || lower(header.substr(0, scheme.size())) != scheme) {
        sendDetail(res, 401, "인증 정보가 없습니다.");
        return std::nullopt;
    }
    const auto token = trim(header.substr(scheme.size()));
    std::lock_guard lock(mutex_);
    auto it = tokens_.find(token);
    if (it == tokens_.end()) {
        sendDetail(res, 401, "인증이 만료되었습니다. 다시 로그인해 주세요.");
        return std::nullopt;
    }
    // An expired token is removed when it is next presented. The steady clock keeps its lifetime
    // independent of changes to the system time.
    if (std::chrono::steady_clock::now() >= it->second.expires) {
        tokens_.erase(it);
        sendDetail(res, 401, "인증이 만료되었습니다. 다시 로그인해 주세요.");
        return std::nullopt;
    }
    return it->second;
}

// Returns a pointer into seed_, so the caller must hold mutex_ for as long as it uses the result.
// Ids are compared as text, and the first match wins.
const Json* Service::findServer(const std::string& id) const {
    for (const auto& entry : seed_["servers"])
        if (entry.is_object() && rowId(entry.value("row", Json::object())) == id) return &entry;
    return nullptr;
}

Json Service::grantFor(const Json& entry, const std::string& sessionId) const {
    // Works on a copy, so the placeholder stays in the seed for the next session.
    Json grant = entry.value("grant", Json());
    replaceToken(grant, "$SESSION_ID", sessionId);
    return grant;
}

// Login and support need no token. After them unknown paths get 404 before the token is checked,
// and the method is checked after it, so a wrong method without a token gives 401 and not 405.
void Service::handleApi(int /*base*/, const std::string& method, const std::string& path, const httplib::Request& req,
                        httplib::Response& res) {
    static const std::regex sessionAction(R"(^/sessions/([^/]+)/(disconnect|heartbeat)$)");
    std::smatch m;

    if (path == "/auth/login") {
        if (method != "POST") return sendDetail(res, 405, "Method Not Allowed");
        // With exceptions turned off, malformed input yields a discarded value, which is tested
        // next.
        Json body = Json::parse(req.body, nullptr, false);
        if (body.is_discarded() || !body.is_object())
            return sendDetail(res, 422, "요청 본문이 올바른 JSON 이 아닙니다.");
        const auto username = body.contains("username") && body["username"].is_string()
                                  ? body["username"].get<std::string>() : std::string();
        const auto password = body.contains("password") && body["password"].is_string()
                                  ? body["password"].get<std::string>() : std::string();
        const auto deviceId = textOf(body.value("device_id", Json()));
        const auto platform = lower(textOf(body.value("platform", Json())));
        if (username.empty() || password.empty() || deviceId.empty())
            return sendDetail(res, 422, "아이디, 비밀번호와 기기 정보가 필요합니다.");
        std::lock_guard lock(mutex_);
        const auto& accepted = seed_["login"].value("accepted_platforms", Json::array());
        // An empty list accepts every platform. The client's value was lowered above, so entries
        // in the seed must be in lower case to match. This check precedes the credentials, so an
        // unsupported platform gives 422 even with a wrong password.
        if (!accepted.empty() &&
            std::find(accepted.begin(), accepted.end(), Json(platform)) == accepted.end())
            return sendDetail(res, 422, "지원하지 않는 플랫폼입니다: " + platform);
        const auto& account = seed_["account"];
        if (username != account.value("username", "") || password != account.value("password", ""))
            return sendDetail(res, 401, "아이디 또는 비밀번호가 올바르지 않습니다.");
        ++loginCount_;
        const auto token = randomHex(24);
        // The expiry is worked out when the token is issued, so a later change of the lifetime
        // affects new tokens alone. The device is remembered for the session calls.
        tokens_[token] = Token{username, deviceId, textOf(body.value("device_name", Json())), platform,
                               std::chrono::steady_clock::now() + std::chrono::seconds(options_.tokenTtlSec)};
        // Two different limits are reported: expires_in is the token's life in seconds, expires_at
        // the end of the account.
        return sendJson(res, 200,
                        Json{{"access_token", token},
                             {"token_type", "bearer"},
                             {"expires_in", options_.tokenTtlSec},
                             {"expires_at", account["expires_at"]},
                             {"max_devices", account.value("max_devices", 3)},
                             {"latest_version", seed_.value("update", Json::object()).value("version", "")},
                             {"username", username}});
    }

    if (path == "/config/support") {
        if (method != "GET") return sendDetail(res, 405, "Method Not Allowed");
        std::lock_guard lock(mutex_);
        return sendJson(res, 200, seed_.value("support", Json::object()));
    }

    const bool known = path == "/servers/available" || path == "/me" || path == "/sessions/active" ||
                       path == "/sessions/connect" || path == "/config/bypass-lists" ||
                       std::regex_match(path, m, sessionAction);
    if (!known) return sendDetail(res, 404, "Not Found");

    auto token = authorise(req, res);
    if (!token) return;

    if (path == "/servers/available") {
        if (method != "GET") return sendDetail(res, 405, "Method Not Allowed");
        std::lock_guard lock(mutex_);
        // Rows are copied out, so filling in the port below does not alter the seed. Each base can
        // thus report its own port.
        Json rows = Json::array();
        for (const auto& entry : seed_["servers"])
            if (entry.is_object() && entry.contains("row")) rows.push_back(entry["row"]);
        // Rows with no server of their own point at the base that answers, so a latency probe finds a listener.
        replaceToken(rows, "$API_PORT", req.local_port);
        return sendJson(res, 200, Json{{"servers", rows}});
    }
    if (path == "/me") {
        if (method != "GET") return sendDetail(res, 405, "Method Not Allowed");
        std::lock_guard lock(mutex_);
        // A set, because the reply counts distinct devices and not sessions.
        std::set<std::string> devices;
        for (const auto& [id, s] : sessions_)
            if (s.username == token->username) devices.insert(s.deviceId);
        const auto& account = seed_["account"];
        return sendJson(res, 200,
                        Json{{"data",
                              {{"username", token->username},
                               {"expires_at", account["expires_at"]},
                               {"max_devices", account.value("max_devices", 3)},
                               {"active_devices", devices.size()}}}});
    }
    if (path == "/sessions/active") {
        if (method != "GET") return sendDetail(res, 405, "Method Not Allowed");
        std::lock_guard lock(mutex_);
        Json list = Json::array();
        for (const auto& [id, s] : sessions_) {
            if (s.username != token->username) continue;
            // "is_current" compares devices: it marks a session of the device that logged in with
            // this token.
            list.push_back(Json{{"session_id", s.id},
                                {"device_id", s.deviceId},
                                {"device_name", s.deviceName},
                                {"protocol", s.protocol},
                                {"server_id", s.serverId},
                                {"connected_at", s.connectedAt},
                                {"is_current", s.deviceId == token->deviceId}});
        }
        return sendJson(res, 200, Json{{"sessions", list}});
    }
    if (path == "/config/bypass-lists") {
        if (method != "GET") return sendDetail(res, 405, "Method Not Allowed");
        std::lock_guard lock(mutex_);
        return sendJson(res, 200, seed_.value("bypass", Json::object()));
    }
    if (path == "/sessions/connect") {
        if (method != "POST") return sendDetail(res, 405, "Method Not Allowed");
        Json body = Json::parse(req.body, nullptr, false);
        if (body.is_discarded() || !body.is_object())
            return sendDetail(res, 422, "요청 본문이 올바른 JSON 이 아닙니다.");
        const auto serverId = textOf(body.value("server_id", Json()));
        const auto deviceId = textOf(body.value("device_id", Json()));
        if (serverId.empty() || deviceId.empty()) return sendDetail(res, 422, "server_id 와 device_id 가 필요합니다.");
        std::lock_guard lock(mutex_);
        const Json* entry = findServer(serverId);
        if (!entry) return sendDetail(res, 404, "서버를 찾을 수 없습니다.");
        if (!(*entry).value("grant", Json()).is_object())
            return sendDetail(res, 400, "이 서버는 현재 접속할 수 없습니다.");
        // Counts the user's other devices, leaving out the one connecting, so a device can
        // reconnect at the limit. With a limit of 3 and A, B and C connected, A sees two others
        // and passes, while D sees three and gets 403.
        std::set<std::string> others;
        for (const auto& [id, s] : sessions_)
            if (s.username == token->username && s.deviceId != deviceId) others.insert(s.deviceId);
        const int maxDevices = seed_["account"].value("max_devices", 3);
        if (static_cast<int>(others.size()) >= maxDevices)
            return sendDetail(res, 403,
                              "동시 접속 가능한 기기 수(" + std::to_string(maxDevices) + "대)를 초과했습니다.");
        // One session per device: a new connection replaces the old one.
        std::erase_if(sessions_, [&](const auto& kv) {
            return kv.second.username == token->username && kv.second.deviceId == deviceId;
        });
        Session s;
        // The counter makes each id unique within the process, and it survives a reset, so an old
        // id is not issued again.
        s.id = "sess-" + std::to_string(++counter_) + "-" + randomHex(4);
        s.username = token->username;
        s.deviceId = deviceId;
        // The name is known from login alone, so it stays empty when the request names another
        // device than the token's.
        s.deviceName = token->deviceId == deviceId ? token->deviceName : std::string();
        s.serverId = serverId;
        s.protocol = textOf(body.value("protocol", Json()));
        // The client's choice is kept as sent; the fallback from the server row is normalised.
        if (s.protocol.empty()) s.protocol = normalProtocol(textOf((*entry)["row"].value("protocol", Json())));
        s.connectionMode = textOf(body.value("connection_mode", Json()));
        s.connectedAt = isoUtc(std::time(nullptr));
        sessions_[s.id] = s;
        return sendJson(res, 200, grantFor(*entry, s.id));
    }
    if (std::regex_match(path, m, sessionAction)) {
        if (method != "POST") return sendDetail(res, 405, "Method Not Allowed");
        const std::string id = m[1];
        const std::string action = m[2];
        std::lock_guard lock(mutex_);
        auto it = sessions_.find(id);
        // Another user's session gets the same answer as a missing one.
        if (it == sessions_.end() || it->second.username != token->username)
            return sendDetail(res, 404, "세션을 찾을 수 없습니다.");
        if (action == "disconnect") {
            sessions_.erase(it);
            return sendJson(res, 200, Json{{"ok", true}});
        }
        ++it->second.heartbeats;
        // One entry per heartbeat with the running count, so the list keeps the order in which
        // they arrived.
        heartbeats_.push_back(Json{{"session_id", id}, {"device_id", it->second.deviceId}, {"count", it->second.heartbeats}});
        return sendJson(res, 200, Json{{"ok", true}, {"session_id", id}});
    }
    sendDetail(res, 404, "Not Found");
}

// Reads shared state without locking, so the caller must hold mutex_, as routeAdmin() does.
Json Service::stats() const {
    Json out;
    out["bases"] = Json::array();
    for (std::size_t i = 0; i < bases_.size(); ++i) {
        const auto& b = bases_[i];
        out["bases"].push_back(Json{{"index", i}, {"port", b.port}, {"down", b.down}, {"requests", b.requests}});
    }
    out["requests"] = requests_;
    out["last_bodies"] = lastBodies_;
    out["last_had_auth"] = lastHadAuth_;
    out["heartbeats"] = heartbeats_;
    out["sessions"] = Json::array();
    for (const auto& [id, s] : sessions_)
        out["sessions"].push_back(Json{{"session_id", s.id},
                                       {"device_id", s.deviceId},
                                       {"server_id", s.serverId},
                                       {"protocol", s.protocol},
                                       {"connection_mode", s.connectionMode},
                                       {"heartbeats", s.heartbeats}});
    out["logins"] = loginCount_;
    out["tokens"] = tokens_.size();
    out["faults"] = faults_.size();
    out["token_ttl"] = options_.tokenTtlSec;
    return out;
}

// The caller must hold mutex_. The seed, the token lifetime, the session counter and the down
// flags are left as they are; routeAdmin() restarts downed bases afterwards.
void Service::resetLocked() {
    faults_.clear();
    tokens_.clear();
    sessions_.clear();
    requests_.clear();
    lastBodies_.clear();
    lastHadAuth_.clear();
    heartbeats_ = Json::array();
    loginCount_ = 0;
    for (auto& b : bases_) b.requests.clear();
}

void Service::routeAdmin(const httplib::Request& req, httplib::Response& res) {
    if (!isLoopback(req.remote_addr)) return sendDetail(res, 403, "loopback only");
    static const std::regex baseAction(R"(^/admin/bases/(\d+)/(down|up)$)");
    std::smatch m;
    const std::string& path = req.path;
    // A missing body counts as an empty object, so actions without parameters can be posted bare.
    Json body = req.body.empty() ? Json::object() : Json::parse(req.body, nullptr, false);
    if (body.is_discarded()) return sendDetail(res, 400, "body is not JSON");

    if (req.method == "GET" && path == "/admin/health") return sendJson(res, 200, Json{{"ok", true}});
    if (req.method == "GET" && path == "/admin/stats") {
        std::lock_guard lock(mutex_);
        return sendJson(res, 200, stats());
    }
    if (req.method == "POST" && path == "/admin/faults") {
        if (!body.is_object()) return sendDetail(res, 400, "a fault is an object");
        Fault f;
        // A missing or non-integer base becomes -1, which takeFault() reads as every base.
        f.base = body.contains("base") && body["base"].is_number_integer() ? body["base"].get<int>() : -1;
        f.method = body.value("method", "");
        f.path = body.value("path", "*");
        f.status = body.value("status", 0);
        f.body = body.value("body", Json());
        f.delayMs = body.value("delay_ms", 0);
        f.close = body.value("close", false);
        f.remaining = body.value("times", -1);
        f.bodyBytes = body.value("body_bytes", 0LL);
        f.chunked = body.value("chunked", false);
        f.contentType = body.value("content_type", "");
        // Zero is refused because takeFault() decrements positive counts alone, so a fault stored
        // with 0 would go on matching without end.
        if (f.remaining == 0) return sendDetail(res, 400, "times must be positive or -1");
        std::lock_guard lock(mutex_);
        f.id = nextFaultId_++;
        faults_.push_back(f);
        return sendJson(res, 200, Json{{"id", f.id}});
    }
    if (req.method == "DELETE" && path == "/admin/faults") {
        std::lock_guard lock(mutex_);
        faults_.clear();
        return sendJson(res, 200, Json{{"ok", true}});
    }
    if (req.method == "POST" && std::regex_match(path, m, baseAction)) {
        const auto index = std::stoul(m[1]);
        int port = 0;
        bool down = false;
        {
            // The state is copied and the lock released, because stopBase() and startBase() take
            // mutex_ themselves.
            std::lock_guard lock(mutex_);
            if (index >= bases_.size()) return sendDetail(res, 404, "no such base");
            port = bases_[index].port;
            down = bases_[index].down;
        }
        if (m[2] == "down") {
            // Repeating "down" or "up" changes nothing and still answers ok.
            if (!down) stopBase(static_cast<int>(index));
        } else if (down && !startBase(static_cast<int>(index), port)) {
            return sendDetail(res, 500, "cannot listen again on " + std::to_string(port));
        }
        return sendJson(res, 200, Json{{"ok", true}, {"port", port}});
    }
    if (req.method == "GET" && path == "/admin/account") {
        // The seeded demo account, documented in the README, for test fixtures.
        std::lock_guard lock(mutex_);
        const auto& account = seed_["account"];
        return sendJson(res, 200, Json{{"username", account.value("username", "")},
                                       {"password", account.value("password", "")}});
    }
    if (req.method == "POST" && path == "/admin/reset") {
        // The downed bases are collected under the lock but restarted after it is released, since
        // startBase() locks too. The first port that cannot be bound ends the loop with 500, after
        // the state has already been cleared.
        std::vector<int> downBases;
        {
            std::lock_guard lock(mutex_);
            resetLocked();
            for (std::size_t i = 0; i < bases_.size(); ++i)
                if (bases_[i].down) downBases.push_back(static_cast<int>(i));
        }
        wake_.notify_all();
        for (int i : downBases) {
            int port = 0;
            {
                std::lock_guard lock(mutex_);
                port = bases_[static_cast<std::size_t>(i)].port;
            }
            if (!startBase(i, port)) return sendDetail(res, 500, "cannot listen again on " + std::to_string(port));
        }
        return sendJson(res, 200, Json{{"ok", true}});
    }
    if (req.method == "POST" && path == "/admin/tokens/revoke") {
        std::lock_guard lock(mutex_);
        // Sessions stay in place, so after a new login the client finds them again.
        tokens_.clear();
        return sendJson(res, 200, Json{{"ok", true}});
    }
    if (req.method == "POST" && path == "/admin/token-ttl") {
        if (!body.is_object() || !body.contains("seconds") || !body["seconds"].is_number_integer())
            return sendDetail(res, 400, "expected {\"seconds\": n}");
        std::lock_guard lock(mutex_);
        // Read at each login under the same lock. With 0, new tokens have expired by the time they
        // are first used.
        options_.tokenTtlSec = body["seconds"].get<int>();
        return sendJson(res, 200, Json{{"ok", true}});
    }
    sendDetail(res, 404, "Not Found");
}

}  // namespace demo
