// Decoding a 5,000-row server list answer into rows, against a plain parse of
// the same text in the same run. The ratio is the figure to watch.
#include "core/json.h"
#include "data/api/api_client.h"
#include "data/api/json_utils.h"
#include "data/api/models/vpn_server.h"

#include <nlohmann/json.hpp>

#ifdef TOVAR_HAVE_GBENCH
#include <benchmark/benchmark.h>
#endif

#include <chrono>
#include <cstdio>
#include <string>

namespace {

// Builds one answer text up front and runs two lambdas over it: one goes through
// ApiClient::decode, firstPresent, asMapList and VpnServer::fromJson, the other only parses. Both
// read the same string by reference and run for the same number of rounds, so their total times
// can be divided directly. The round count is found by doubling against the client path, after
// each path has run once untimed.
constexpr int kRows = 5000;

std::string serverListAnswer() {
    tovar::Json rows = tovar::Json::array();
    const char* regions[] = {"SG", "KR", "HK", "JP", "US"};
    const char* protocols[] = {"hysteria2", "vless", "ikev2", "openvpn", "HY2"};
    for (int i = 0; i < kRows; ++i) {
        tovar::Json r;
        if (i % 3 == 0) {
            r["server_id"] = 1000 + i;  // numeric ids and the second key, as the service sends them
            r["server_name"] = "서버 " + std::to_string(i);
        } else {
            r["id"] = "srv-" + std::to_string(i);
            r["name"] = "싱가포르 " + std::to_string(i);
        }
        // Protocol and region share the index i % 5, so their pairs are fixed: hysteria2 comes
        // with SG, vless with KR.
        r["protocol"] = protocols[i % 5];
        r["region"] = regions[i % 5];
        r["status"] = "available";
        // Fields change type on different cycles. Row 0 carries the count "0" and the port "443"
        // as strings and a null latency; row 1 carries all three as numbers.
        r["active_count"] = i % 7 == 0 ? tovar::Json(std::to_string(i % 60)) : tovar::Json(i % 60);
        r["host_active_count"] = i % 90;
        // Even rows lack the key altogether, which is a different case from the explicit null of
        // latency_ms.
        if (i % 2) r["max_users"] = 100;
        r["server_address"] = "10." + std::to_string(i % 250) + ".0." + std::to_string(i % 200);
        r["server_port"] = i % 4 == 0 ? tovar::Json("443") : tovar::Json(8443);
        r["transport"] = i % 2 ? "tcp" : "udp";
        r["server_sort"] = i;
        r["latency_ms"] = i % 11 == 0 ? tovar::Json(nullptr) : tovar::Json(20 + i % 300);
        rows.push_back(std::move(r));
    }
    return tovar::dumpJson(tovar::Json{{"servers", rows}});
}

template <typename T>
void keep(const T& v) {
#ifdef TOVAR_HAVE_GBENCH
    benchmark::DoNotOptimize(v);
#else
    static volatile const void* sink;
    sink = &v;
#endif
}

// Returns the time of the whole batch, not a mean; callers divide by the rounds.
template <typename F>
double secondsFor(int iterations, F&& f) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations; ++i) f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    const std::string text = serverListAnswer();
    const auto decodeAndRead = [&text] {
        const tovar::Json decoded = tovar::ApiClient::decode(tovar::Json(text));
        const tovar::Json& list = tovar::json_utils::firstPresent(decoded, {"servers", "items", "available_servers"});
        int n = 0;
        for (const tovar::Json& row : tovar::json_utils::asMapList(list)) {
            const tovar::VpnServer s = tovar::VpnServer::fromJson(row);
            n += s.id.isEmpty() ? 0 : 1;
            keep(s);
        }
        // A row whose id was not read under either key would leave n at 4999, and timing such a
        // decode would mean nothing.
        if (n != kRows) std::abort();
    };
    const auto plainParse = [&text] {
        const nlohmann::json j = nlohmann::json::parse(text);
        keep(j);
    };

    decodeAndRead();  // warm up
    plainParse();
    // Enough rounds for about a second of the slower path.
    int rounds = 1;
    while (secondsFor(rounds, decodeAndRead) < 0.25 && rounds < 1 << 16) rounds *= 2;
    // If 16 rounds take 0.15 s and 32 take 0.3 s, the loop stops at 32 and 128 rounds are
    // measured.
    rounds *= 4;
    const double client = secondsFor(rounds, decodeAndRead);
    const double parse = secondsFor(rounds, plainParse);

    const double rows = double(kRows) * rounds;
    std::printf("api_decode: %d rows, %.1f KiB answer, %d rounds\n", kRows, text.size() / 1024.0, rounds);
    std::printf("  decode + VpnServer rows : %12.0f rows/s  (%.3f ms per answer)\n", rows / client,
                client * 1000 / rounds);
    std::printf("  nlohmann::json::parse   : %12.0f rows/s  (%.3f ms per answer)\n", rows / parse,
                parse * 1000 / rounds);
    std::printf("  ratio (client / parse time): %.2f\n", client / parse);
    return 0;
}
