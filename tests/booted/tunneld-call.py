#!/usr/bin/env python3
# One request to miranto-tunneld over its socket, as the calling user; prints the reply.
#   tunneld-call.py METHOD [PARAMS_JSON]
import json, socket, struct, sys

def call(method, params):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(30)
    s.connect("/run/miranto/tunneld.sock")
    body = json.dumps({"id": 1, "method": method, "params": params}).encode()
    s.sendall(struct.pack(">I", len(body)) + body)
    buf = b""
    while True:
        while len(buf) >= 4:
            n = struct.unpack(">I", buf[:4])[0]
            if len(buf) < 4 + n:
                break
            msg = json.loads(buf[4:4 + n])
            buf = buf[4 + n:]
            if msg.get("id") == 1:
                return msg
        chunk = s.recv(65536)
        if not chunk:
            return {"closed": True}
        buf += chunk

print(json.dumps(call(sys.argv[1], json.loads(sys.argv[2]) if len(sys.argv) > 2 else {}), ensure_ascii=False))
