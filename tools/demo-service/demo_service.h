#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace demo {

using Json = nlohmann::ordered_json;
using SteadyTime = std::chrono::steady_clock::time_point;

struct Options {
    std::vector<int> ports;  // one listener per API base, all serving the same state
    std::string listenAddress = "127.0.0.1";  // of the API bases; the admin port stays on loopback
    int adminPort = 0;
    std::string seedFile;
    std::string stateDir;  // the only place the service writes to
    int tokenTtlSec = 3600;
    // "protocol.key=value" (value "@file" reads the file): replaces the key in every grant of that protocol.
    std::vector<std::string> grantOverrides;
    bool quiet = false;
    bool exitOnStdinEof = false;
};

// A fault injected through the admin interface.
struct Fault {
    int id = 0;
    int base = -1;       // -1: every base
    std::string method;  // empty: every method
    std::string path;    // path below the API base; "*" matches all, a trailing "*" a prefix
    int status = 0;      // 0: no fixed answer
    Json body;
    int delayMs = 0;
    bool close = false;  // drop the connection without an answer
    long long bodyBytes = 0;  // a JSON answer of this many bytes instead of body
    bool chunked = false;     // send it without a length
    std::string contentType;  // of a text body; text/html by default
    int remaining = -1;  // -1: unlimited
};

struct Token {
    std::string username;
    std::string deviceId;
    std::string deviceName;
    std::string platform;
    SteadyTime expires;
};

struct Session {
    std::string id;
    std::string username;
    std::string deviceId;
    std::string deviceName;
    std::string serverId;
    std::string protocol;
    std::string connectionMode;
    std::string connectedAt;
    int heartbeats = 0;
};

class Service {
public:
    Service(Json seed, Options options);
    ~Service();

    // Binds every listener; false with a message on stderr when a port is taken.
    bool start();
    // Blocks until stop() or (with exitOnStdinEof) the end of standard input.
    void wait();
    void stop();

    std::vector<int> ports() const;
    int adminPort() const { return adminPort_; }

private:
    struct Base {
        int port = 0;
        bool down = false;
        std::unique_ptr<httplib::Server> server;
        std::thread thread;
        std::map<std::string, int> requests;
    };

    bool startBase(int index, int port);
    void stopBase(int index);
    void routeApi(int base, const httplib::Request& req, httplib::Response& res);
    void handleApi(int base, const std::string& method, const std::string& path, const httplib::Request& req,
                   httplib::Response& res);
    void routeAdmin(const httplib::Request& req, httplib::Response& res);
    void serveUpdate(const httplib::Request& req, httplib::Response& res);

    std::optional<Token> authorise(const httplib::Request& req, httplib::Response& res);
    Json grantFor(const Json& entry, const std::string& sessionId) const;
    const Json* findServer(const std::string& id) const;
    std::optional<Fault> takeFault(int base, const std::string& method, const std::string& path);
    bool sleepInterruptible(int base, int ms);
    void closeConnection(int base, const httplib::Request& req);
    void logLine(int base, const std::string& method, const std::string& target, const std::string& outcome);
    void writeStateFile();
    Json stats() const;
    void resetLocked();

    Json seed_;
    Options options_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::vector<Base> bases_;
    std::unique_ptr<httplib::Server> admin_;
    std::thread adminThread_;
    int adminPort_ = 0;
    std::vector<std::thread> retired_;  // listen threads of bases taken down, joined at the end

    std::vector<Fault> faults_;
    int nextFaultId_ = 1;
    std::map<std::string, Token> tokens_;
    std::map<std::string, Session> sessions_;
    std::map<std::string, int> requests_;
    std::map<std::string, Json> lastBodies_;
    std::map<std::string, bool> lastHadAuth_;  // whether a bearer header came, never its value
    Json heartbeats_ = Json::array();
    int loginCount_ = 0;
    std::uint64_t counter_ = 0;
    std::mutex logMutex_;
};

// The built-in seed with the demo account of this build.
Json defaultSeed();

}  // namespace demo
