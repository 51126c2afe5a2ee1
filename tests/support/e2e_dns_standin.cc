// A tiny DNS server and client for the e2e namespaces.
//   serve <listen address> <IPv4 answer> <log file> [name]: answers every A query (or only those
//     for name; other names get "no such name") with the address, anything else with an empty
//     answer, and logs "<name> <type>" per query it gets.
//   query <server> <name>: prints the A answer of server, exit 1 without one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

namespace {
// The question's name as text and the offset just past the question; 0 when malformed.
size_t parseQuestion(const unsigned char* p, size_t n, std::string* name, int* type) {
    size_t i = 12;
    while (i < n && p[i] != 0) {
        const size_t len = p[i];
        if (len > 63 || i + 1 + len >= n) return 0;
        if (!name->empty()) *name += '.';
        name->append(reinterpret_cast<const char*>(p + i + 1), len);
        i += 1 + len;
    }
    if (i + 5 > n) return 0;
    *type = (p[i + 1] << 8) | p[i + 2];
    return i + 5;
}

int serve(const char* listen, const char* answer, const char* logPath, const char* only) {
    in_addr a{}, l{};
    if (inet_pton(AF_INET, answer, &a) != 1 || inet_pton(AF_INET, listen, &l) != 1) return 2;
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(53);
    sa.sin_addr = l;
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        perror("bind");
        return 2;
    }
    FILE* log = fopen(logPath, "a");
    if (!log) return 2;
    if (!only) alarm(900);  // never outlives a test run
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        unsigned char q[512], r[600];
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        const ssize_t n = recvfrom(fd, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n < 12) continue;
        std::string name;
        int type = 0;
        const size_t end = parseQuestion(q, size_t(n), &name, &type);
        if (!end) continue;
        std::fprintf(log, "%s %d\n", name.c_str(), type);
        std::fflush(log);
        std::memcpy(r, q, end);
        r[2] = 0x81;
        r[3] = 0x80;
        r[6] = r[7] = r[8] = r[9] = r[10] = r[11] = 0;
        size_t len = end;
        const bool known = !only || strcasecmp(name.c_str(), only) == 0;
        if (!known) r[3] = 0x83;
        if (type == 1 && known) {
            r[7] = 1;
            const unsigned char rr[] = {0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0, 0, 0, 4};
            std::memcpy(r + len, rr, sizeof rr);
            len += sizeof rr;
            std::memcpy(r + len, &a, 4);
            len += 4;
        }
        sendto(fd, r, len, 0, reinterpret_cast<sockaddr*>(&from), fl);
    }
}

int query(const char* server, const char* name) {
    in_addr s{};
    if (inet_pton(AF_INET, server, &s) != 1) return 2;
    unsigned char q[300] = {0x4d, 0x52, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
    size_t len = 12;
    std::string n(name);
    size_t start = 0;
    while (start < n.size()) {
        size_t dot = n.find('.', start);
        if (dot == std::string::npos) dot = n.size();
        if (dot - start > 63 || len + dot - start + 6 > sizeof q) return 2;
        q[len++] = static_cast<unsigned char>(dot - start);
        std::memcpy(q + len, n.data() + start, dot - start);
        len += dot - start;
        start = dot + 1;
    }
    const unsigned char tail[] = {0, 0, 1, 0, 1};
    std::memcpy(q + len, tail, sizeof tail);
    len += sizeof tail;
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    timeval tv{1, 500000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(53);
    sa.sin_addr = s;
    if (sendto(fd, q, len, 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0) return 1;
    unsigned char r[600];
    const ssize_t got = recv(fd, r, sizeof r, 0);
    if (got < ssize_t(len) + 16 || r[0] != q[0] || r[1] != q[1] || r[7] == 0) return 1;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, r + got - 4, text, sizeof text);
    std::printf("%s\n", text);
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    if ((argc == 5 || argc == 6) && std::strcmp(argv[1], "serve") == 0)
        return serve(argv[2], argv[3], argv[4], argc == 6 ? argv[5] : nullptr);
    if (argc == 4 && std::strcmp(argv[1], "query") == 0) return query(argv[2], argv[3]);
    std::fprintf(stderr, "usage: serve <listen> <answer> <log> [name] | query <server> <name>\n");
    return 2;
}
