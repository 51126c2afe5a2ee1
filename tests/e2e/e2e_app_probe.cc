// A stand-in desktop app for the per-app routing test, copied under a new name for each role.
//   probe serve          listens on an OS-picked port (printed), answers each peer with its own address
//   probe HOST PORT      prints "ready", waits for a line on stdin, then prints what HOST:PORT answers
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "serve") == 0) return serve();
    if (argc == 3) return fetch(argv[1], std::atoi(argv[2]));
    return 64;
}
