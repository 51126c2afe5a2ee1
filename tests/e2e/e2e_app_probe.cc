// A stand-in desktop app for the per-app routing test, copied under a new name for each role.
//   probe serve          listens on an OS-picked TCP port (printed) and the same UDP port, answers each
//                        peer with its own address
//   probe HOST PORT      prints "ready", waits for a line on stdin, then prints what HOST:PORT answers
//                        over TCP and then over UDP (as a resolver's query would travel), one per line
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace {

int serve() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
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
        char text[INET_ADDRSTRLEN + 2] = {};
        ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        std::strcat(text, "\n");
        [[maybe_unused]] auto n = ::write(c, text, std::strlen(text));
        ::close(c);
    }
}

int fetch(const char* host, int port) {
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    if (!std::getline(std::cin, line)) return 2;
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    timeval tv{5, 0};
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::inet_pton(AF_INET, host, &a.sin_addr) != 1 || ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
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
    if (argc == 2 && std::strcmp(argv[1], "serve") == 0) return serve();
    if (argc == 3) return fetch(argv[1], std::atoi(argv[2]));
    return 64;
}
