// demo-service: the stand-in VPN service for demos and tests on one machine.
#include "demo_service.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <pthread.h>
#include <string>
#include <thread>

namespace {

void usage() {
    std::puts(
        "usage: demo-service [--port N]... [--listen ADDRESS] [--admin-port N] [--seed FILE] [--state-dir DIR]\n"
        "                    [--token-ttl SECONDS] [--grant PROTOCOL.KEY=VALUE]... [--quiet]\n"
        "                    [--exit-on-stdin-eof]\n"
        "  --listen ADDRESS     where the API bases listen (127.0.0.1 unless given)\n"
        "  --port N             an API base on 127.0.0.1:N (give it twice: primary and secondary;\n"
        "                       0 lets the system pick; default 47801 and 47802)\n"
        "  --admin-port N       the loopback admin interface (default 0: picked by the system)\n"
        "  --seed FILE          account, catalogue and grants (default: the built-in seed)\n"
        "  --state-dir DIR      writes DIR/ports.json; nothing is written anywhere else\n"
        "  --token-ttl SECONDS  token lifetime sent as expires_in (default 3600)\n"
        "  --grant P.K=V        sets key K in every grant of protocol P (V=@FILE reads a file),\n"
        "                       e.g. --grant openvpn.profile=@client.ovpn --grant ikev2.server_address=127.0.0.1\n"
        "  --quiet              no line per request\n"
        "  --exit-on-stdin-eof  stop when standard input closes (tests)\n"
        "Prints 'READY {\"ports\":[...],\"admin\":N}' once every port listens.");
}

// Accepts the text only if strtol consumes all of it and the result lies between 0 and 65535000,
// so "80x" fails at the x and an empty string fails too. A number too large for long is clamped by
// strtol and then fails the upper bound, which also keeps the cast to int lossless. On failure out
// is left untouched. Port options still need their own check against 65535.
bool parseInt(const char* s, int& out) {
    char* end = nullptr;
    long v = std::strtol(s, &end, 10);
    if (!s[0] || *end || v < 0 || v > 65535 * 1000L) return false;
    out = static_cast<int>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    demo::Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Captures i by reference, so taking a value also moves the loop past it: with "--port
        // 5000" at positions 1 and 2, i becomes 2 here and the loop goes on at 3. A missing value
        // ends the process with status 2.
        auto next = [&](const char* what) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "demo-service: %s needs a value\n", what);
                std::exit(2);
            }
            return argv[++i];
        };
        int n = 0;
        if (a == "--port") {
            // The comma operator discards the fprintf result, so main returns 2, the status for
            // bad usage; failures with the seed file or at start return 1.
            if (!parseInt(next("--port"), n) || n > 65535) return std::fprintf(stderr, "demo-service: bad port\n"), 2;
            options.ports.push_back(n);
        } else if (a == "--listen") {
            options.listenAddress = next("--listen");
        } else if (a == "--admin-port") {
            if (!parseInt(next("--admin-port"), n) || n > 65535)
                return std::fprintf(stderr, "demo-service: bad admin port\n"), 2;
            options.adminPort = n;
        } else if (a == "--seed") {
            options.seedFile = next("--seed");
        } else if (a == "--state-dir") {
            options.stateDir = next("--state-dir");
        } else if (a == "--token-ttl") {
            // parseInt lets 0 through, so the lower bound is checked here.
            if (!parseInt(next("--token-ttl"), n) || n < 1)
                return std::fprintf(stderr, "demo-service: bad token lifetime\n"), 2;
            options.tokenTtlSec = n;
        } else if (a == "--grant") {
            options.grantOverrides.emplace_back(next("--grant"));
        } else if (a == "--quiet") {
            options.quiet = true;
        } else if (a == "--exit-on-stdin-eof") {
            options.exitOnStdinEof = true;
        } else if (a == "-h" || a == "--help") {
            usage();
            return 0;
        } else {
            std::fprintf(stderr, "demo-service: unknown option %s\n", a.c_str());
            usage();
            return 2;
        }
    }

    demo::Json seed;
    if (options.seedFile.empty()) {
        seed = demo::defaultSeed();
    } else {
        std::ifstream in(options.seedFile, std::ios::binary);
        if (!in) return std::fprintf(stderr, "demo-service: cannot read %s\n", options.seedFile.c_str()), 1;
        std::string text{std::istreambuf_iterator<char>(in), {}};
        // With exceptions turned off, malformed text gives a discarded value instead of a throw.
        // Valid JSON that isn't an object, such as an array, is refused by the same check.
        seed = demo::Json::parse(text, nullptr, false);
        if (seed.is_discarded() || !seed.is_object())
            return std::fprintf(stderr, "demo-service: %s is not a JSON object\n", options.seedFile.c_str()), 1;
    }

    // A peer that hangs up mid-answer must not kill the service.
    std::signal(SIGPIPE, SIG_IGN);
    // Every thread inherits the blocked mask; one thread waits for the signals.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Has to come before the service starts its threads: one created earlier would keep the
    // signals unblocked, and SIGTERM could then end the process without stop() being called.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    demo::Service service(std::move(seed), options);
    if (!service.start()) return 1;
    // Detached because sigwait may never return when the run ends through standard input, and a
    // join would then hang. The captured reference stays valid because main leaves through _Exit,
    // which doesn't destroy service.
    std::thread([&service, stopSignals] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        service.stop();
    }).detach();
    service.wait();
    // _Exit doesn't promise to flush stdio buffers, so output still held for a pipe or file could
    // be lost without this.
    std::fflush(stdout);
    // Workers may still sit in keep-alive waits; nothing is left to save.
    std::_Exit(0);
}
