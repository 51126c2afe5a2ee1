# Sends test packets through a guard table inside private network namespaces and counts what leaves.
# argv: the nft script, then a JSON list of probes; prints one JSON list of results, one per probe:
# how many of its packets left by the outside link (lan0) and by the tunnel (tun0).
# Layout: this process's own namespace is the machine (lan0 outside, tun0 the tunnel, veths whose far ends sit
# in a child namespace, so nothing ever leaves); that child is also a container the machine forwards for.
import ctypes
import json
import os
import socket
import subprocess
import sys

script, probes = sys.argv[1], json.loads(sys.argv[2])


CLONE_NEWNET = 0x40000000
libc = ctypes.CDLL(None, use_errno=True)


def unshare_net():
    if libc.unshare(CLONE_NEWNET) != 0:
        raise OSError(ctypes.get_errno(), "unshare")


def sh(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)


# Asked of the kernel, not /sys: that shows the namespace it was mounted in.
def link(dev, *extra):
    out = subprocess.run(["ip", "-j", *extra, "link", "show", "dev", dev], check=True, capture_output=True).stdout
    return json.loads(out)[0]


# What left by each link after the guard, probes only (UDP and TCP: the links' own ICMPv6 chatter is not counted).
COUNT = """table inet probe_count {
 chain post {
  type filter hook postrouting priority 300; policy accept;
  oifname "lan0" meta l4proto { udp, tcp } counter
  oifname "tun0" meta l4proto { udp, tcp } counter
 }
}
"""


def counts():
    out = subprocess.run(["nft", "-j", "list", "table", "inet", "probe_count"], check=True, capture_output=True).stdout
    found = []
    for item in json.loads(out)["nftables"]:
        for e in item.get("rule", {}).get("expr", []):
            if "counter" in e:
                found.append(e["counter"]["packets"])
    return found


def send(p):
    family = socket.AF_INET6 if ":" in p["dst"] else socket.AF_INET
    kind = socket.SOCK_STREAM if p.get("proto") == "tcp" else socket.SOCK_DGRAM
    s = socket.socket(family, kind)
    s.setblocking(False)
    if p.get("via"):
        s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, p["via"].encode())
    if p.get("mark"):
        s.setsockopt(socket.SOL_SOCKET, socket.SO_MARK, p["mark"])
    # One copy out, none looped back to this host (that copy passes postrouting too).
    if family == socket.AF_INET6:
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_LOOP, 0)
    else:
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)
    to = (p["dst"], p["port"])
    if family == socket.AF_INET6 and p.get("via"):
        to = (p["dst"], p["port"], 0, socket.if_nametoindex(p["via"]))
    try:
        if kind == socket.SOCK_STREAM:
            s.connect_ex(to)
        else:
            s.sendto(b"probe", to)
    except OSError:
        pass
    s.close()


def mac(dev):
    return link(dev)["address"]


unshare_net()
# Every link is a veth whose far end lives in the child's namespace, which forwards nothing back.
for cmd in [
    "ip link set lo up",
    "ip link add lan0 type veth peer name lan0p", "ip link set lan0 up",
    "ip addr add 192.0.2.2/32 dev lan0", "ip -6 addr add fd00::2/128 dev lan0 nodad",
    "ip route add 192.0.2.1 dev lan0", "ip -6 route add fd00::1 dev lan0",
    "ip route add default via 192.0.2.1 dev lan0", "ip -6 route add default via fd00::1 dev lan0",
    "ip route add 239.0.0.0/8 dev lan0",
    "ip link add tun0 type veth peer name tun0p", "ip link set tun0 up", "ip addr add 10.9.0.2/24 dev tun0",
    "ip link add veth0 type veth peer name veth1", "ip link set veth0 up",
    "ip addr add 172.31.9.1/24 dev veth0", "ip -6 addr add fd01::1/64 dev veth0 nodad",
    "sysctl -qw net.ipv4.ip_forward=1", "sysctl -qw net.ipv6.conf.all.forwarding=1",
]:
    sh(*cmd.split())
for cmd in [f"ip neigh add 192.0.2.1 lladdr {mac('lan0p')} dev lan0", f"ip neigh add fd00::1 lladdr {mac('lan0p')} dev lan0",
            f"ip neigh add 10.9.0.5 lladdr {mac('tun0p')} dev tun0"]:
    sh(*cmd.split())
subprocess.run(["nft", "-f", "-"], input=(script + "\n" + COUNT).encode(), check=True)

# The container and the far ends: a namespace of its own, told by the parent when its links are there.
ready_r, ready_w = os.pipe()
go_r, go_w = os.pipe()
child = os.fork()
if child == 0:
    os.close(ready_r)
    os.close(go_w)
    unshare_net()
    os.write(ready_w, b"1")
    router = os.read(go_r, 17).decode()
    # Neighbours known up front: nothing waits for an answer, so each send is done when it returns.
    for cmd in ["ip link set lo up", "ip link set lan0p up", "ip link set tun0p up",
                "ip link set veth1 up", "ip addr add 172.31.9.2/24 dev veth1",
                "ip -6 addr add fd01::2/64 dev veth1 nodad", f"ip neigh add 172.31.9.1 lladdr {router} dev veth1",
                f"ip neigh add fd01::1 lladdr {router} dev veth1", "ip route add default via 172.31.9.1",
                "ip -6 route add default via fd01::1"]:
        sh(*cmd.split())
    os.write(ready_w, b"1")
    # Each probe waits for the machine's go, so the machine counts one at a time.
    for p in probes:
        os.read(go_r, 1)
        if p.get("forwarded"):
            send(p)
        os.write(ready_w, b"1")
    os._exit(0)
os.close(ready_w)
os.close(go_r)
os.read(ready_r, 1)
for dev in ["lan0p", "tun0p", "veth1"]:
    sh("ip", "link", "set", dev, "netns", str(child))
os.write(go_w, mac("veth0").encode())
os.read(ready_r, 1)

results = []
for p in probes:
    before = counts()
    if not p.get("forwarded"):
        send(p)
    os.write(go_w, b"1")
    os.read(ready_r, 1)
    after = counts()
    results.append({"lan0": after[0] - before[0], "tun0": after[1] - before[1]})
os.waitpid(child, 0)
print(json.dumps(results))
