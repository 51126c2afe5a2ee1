#!/usr/bin/env python3
"""Small servers for the PRX end-to-end test, each stopped by the test (or when its stdin closes;
with PRX_SERVERS_UNTIL_KILLED=1 in the environment, only by a signal, as the demo network runs them).

  tls ADDR PORT CERT KEY      TLS 1.3 only, one thread per connection: any HTTP request gets 204, kept alive.
                              Serves as the Reality handshake target and as the far host's HTTPS.
  echo ADDR PORT              TCP and UDP on one port: each line or datagram is answered with
                              "seen-from <peer address>", so the test knows which way it came.
  probe tcp|udp ADDR PORT [S]  one line or datagram to an echo server; prints its answer, exit 1 without
                              (after S seconds, 5 unless given).
Every peer is logged on stdout as "peer <kind> <address>".
"""
import os
import socket
import socketserver
import ssl
import sys
import threading
import time


def log(kind, addr):
    print("peer %s %s" % (kind, addr[0]), flush=True)


class Threaded(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True


def tls_server(addr, port, cert, key):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_3
    ctx.load_cert_chain(cert, key)

    class Handler(socketserver.BaseRequestHandler):
        def handle(self):
            log("tls", self.client_address)
            # Small records (tickets, then the reply) are not held for an ACK, as on a web host.
            self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            try:
                with ctx.wrap_socket(self.request, server_side=True) as s:
                    s.settimeout(10)
                    data = b""
                    # Kept open for the next request, as a web host does: over Hysteria2 the pinned core
                    # loses a reply whose connection closes right behind it.
                    while True:
                        while b"\r\n\r\n" not in data:
                            chunk = s.recv(4096)
                            if not chunk:
                                return
                            data += chunk
                        data = data.split(b"\r\n\r\n", 1)[1]
                        # The core takes a delay of 0 ms for a failure; a path inside one machine can be that fast.
                        time.sleep(0.005)
                        s.sendall(b"HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n")
            except (OSError, ssl.SSLError):
                pass

    return Threaded((addr, port), Handler)


def echo_servers(addr, port):
    class Handler(socketserver.StreamRequestHandler):
        def handle(self):
            log("tcp", self.client_address)
            for _ in self.rfile:
                self.wfile.write(("seen-from %s\n" % self.client_address[0]).encode())

    tcp = Threaded((addr, port), Handler)
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind((addr, port))

    def serve_udp():
        while True:
            _, peer = udp.recvfrom(2048)
            log("udp", peer)
            udp.sendto(("seen-from %s\n" % peer[0]).encode(), peer)

    threading.Thread(target=serve_udp, daemon=True).start()
    return tcp


def probe(kind, addr, port, wait=5.0):
    try:
        if kind == "tcp":
            with socket.create_connection((addr, port), timeout=wait) as s:
                s.sendall(b"probe\n")
                print(s.makefile().readline().strip())
        else:
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                s.settimeout(wait)
                s.sendto(b"probe\n", (addr, port))
                print(s.recvfrom(2048)[0].decode().strip())
    except OSError as e:
        print("failed %s" % e)
        sys.exit(1)


def main():
    if sys.argv[1] == "probe":
        return probe(sys.argv[2], sys.argv[3], int(sys.argv[4]), *map(float, sys.argv[5:6]))
    kind, addr, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    server = tls_server(addr, port, sys.argv[4], sys.argv[5]) if kind == "tls" else echo_servers(addr, port)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("READY", flush=True)
    if os.environ.get("PRX_SERVERS_UNTIL_KILLED") == "1":
        threading.Event().wait()
    sys.stdin.read()  # the test's end closes it


if __name__ == "__main__":
    main()
