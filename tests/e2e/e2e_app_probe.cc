// A stand-in desktop app for the per-app routing test, copied under a new name for each role.
//   probe serve [PORT]   listens on a TCP port (PORT, or one the OS picks; printed) and the same UDP port,
//                        answers each peer with its own address (over TCP at connect and for every byte)
//   probe HOST PORT      prints "ready", waits for a line on stdin, then prints what HOST:PORT answers
//                        over TCP and then over UDP (as a resolver's query would travel), one per line
//   probe HOST PORT hold the same, with a TCP connection opened before "ready": first prints "held ADDRESS"
//                        when it still answers at "go", "ended" when it was ended meanwhile, "silent"
//                        when it went quiet
#include <arpa/inet.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace {

int serve(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(uint16_t(port));
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 16) != 0) return 1;
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    const int u = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (u < 0 || ::bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 1;
    if (::fork() == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // ends with the server
        if (::getppid() == 1) return 0;
        for (;;) {
            char in[64];
            sockaddr_in peer{};
            socklen_t pl = sizeof peer;
            if (::recvfrom(u, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&peer), &pl) < 0) continue;
            char text[INET_ADDRSTRLEN + 2] = {};
            ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
            std::strcat(text, "\n");
            ::sendto(u, text, std::strlen(text), 0, reinterpret_cast<sockaddr*>(&peer), pl);
        }
    }
    std::printf("%d\n", ntohs(a.sin_port));
    std::fflush(stdout);
    for (;;) {
        sockaddr_in peer{};
        socklen_t pl = sizeof peer;
        const int c = ::accept(s, reinterpret_cast<sockaddr*>(&peer), &pl);
        if (c < 0) continue;
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        if (::fork() == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            char text[INET_ADDRSTRLEN + 2] = {};
            ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
            std::strcat(text, "\n");
            char in[16];
            do {
                if (::send(c, text, std::strlen(text), MSG_NOSIGNAL) < 0) break;
            } while (::read(c, in, sizeof in) > 0);
            ::_exit(0);
        }
        ::close(c);
    }
}

// A line the peer sends, or empty; `silent` tells a time-out from an ended connection.
std::string readLine(int s, bool* silent = nullptr) {
    std::string got;
    char c = 0;
    ssize_t n = 0;
    while (got.size() < 64 && (n = ::read(s, &c, 1)) == 1 && c != '\n') got += c;
    if (silent) *silent = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    return c == '\n' ? got : std::string();
}

int fetch(const char* host, int port, bool hold) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    timeval tv{5, 0};
    if (::inet_pton(AF_INET, host, &a.sin_addr) != 1) return 64;
    int held = -1;
    bool endedEarly = false;
    if (hold) {
        held = ::socket(AF_INET, SOCK_STREAM, 0);
        ::setsockopt(held, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // A tunnel that comes up as this starts may move it at once, and end the connection it is opening.
        bool silent = false;
        if (::connect(held, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            if (errno != ECONNABORTED) return 3;
            endedEarly = true;
        } else if (readLine(held, &silent).empty()) {
            if (silent) return 3;
            endedEarly = true;
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    if (!std::getline(std::cin, line)) return 2;
    if (hold) {
        bool silent = false;
        const std::string again =
            !endedEarly && ::send(held, "q", 1, MSG_NOSIGNAL) == 1 ? readLine(held, &silent) : std::string();
        if (!again.empty())
            std::printf("held %s\n", again.c_str());
        else
            std::printf(silent ? "silent\n" : "ended\n");
        ::close(held);
    }
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::printf("unreachable\n");
        return 1;
    }
    char buf[64] = {};
    const ssize_t n = ::read(s, buf, sizeof buf - 1);
    std::printf("%s", n > 0 ? buf : "nothing\n");
    const int u = ::socket(AF_INET, SOCK_DGRAM, 0);
    ::setsockopt(u, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char got[64] = {};
    ssize_t m = -1;
    for (int i = 0; i < 3 && m <= 0; ++i) {  // a datagram may be lost; ask again
        ::sendto(u, "q", 1, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
        m = ::recv(u, got, sizeof got - 1, 0);
    }
    std::printf("%s", m > 0 ? got : "nothing\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && argc <= 3 && std::strcmp(argv[1], "serve") == 0) return serve(argc == 3 ? std::atoi(argv[2]) : 0);
    if (argc == 3) return fetch(argv[1], std::atoi(argv[2]), false);
    if (argc == 4 && std::strcmp(argv[3], "hold") == 0) return fetch(argv[1], std::atoi(argv[2]), true);
    return 64;
}
