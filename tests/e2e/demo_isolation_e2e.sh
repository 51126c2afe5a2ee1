#!/usr/bin/env bash
# sudo scripts/demo, driven far enough to connect WIDE, then IKEv2, then PRX, through its own daemon: while the tunnel
# is up the demo's client namespace resolves through it (WIDE, IKEv2) or the PRX server carries the app's traffic
# check, and this machine's resolver file, routes, addresses and links are as they were; afterwards nothing of the
# run is left.
#   demo_isolation_e2e.sh SOURCE_DIR BUILD_DIR WINDOW_DRIVER USER PASSWORD   (root; exits 77 to skip)
set -euo pipefail
src="$1" build="$2" driver="$3" user="$4" password="$5"
if [ "$(id -u)" -ne 0 ]; then echo "SKIP: the demo network needs root"; exit 77; fi
for t in ip openvpn openssl swanctl nsenter /usr/lib/ipsec/charon; do
  command -v "$t" >/dev/null 2>&1 || [ -x "$t" ] || { echo "SKIP: $t is missing"; exit 77; }
done
ip netns add "mirprobe-$$" 2>/dev/null || { echo "SKIP: no network namespaces here"; exit 77; }
ip netns delete "mirprobe-$$"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/bin" "$scratch/run"
chmod 700 "$scratch/run"

host_state() {
  stat -L -c 'resolver inode %i' /etc/resolv.conf
  md5sum </etc/resolv.conf | sed 's/^/resolver bytes /'
}
host_state >"$scratch/before"

# The driver pings once the window shows the tunnel up: this stand-in looks at both sides right then.
cat >"$scratch/bin/ping" <<PING
#!/usr/bin/env bash
set -u
exec >"$scratch/while-up" 2>&1
id="\$(basename "\$(dirname "\$MIRANTO_TUNNELD_SOCKET")")"
dir="\$(cat "/run/miranto-demo/\$id.dir")"
daemon="\$(cat "\$dir/tunneld.pid")"
block="\$(sed -n 's/^local 10\\.\\([0-9]*\\)\\..*/\\1/p' "\$dir/server.ovpn")"
far="10.\$block.3.1"
echo "run \$id block \$block"
$(declare -f host_state)
host_state
echo "resolved by the demo: \$(nsenter -t "\$daemon" -n -m getent hosts demo.miranto.test | awk '{print \$1}')"
echo "demo route: \$(nsenter -t "\$daemon" -n ip -o route get "\$far" | grep -o 'dev [a-z0-9]*')"
nsenter -t "\$daemon" -n /bin/ping -c 1 -W 5 "\$far" >/dev/null && echo "demo ping ok"
echo "demo link: \$(nsenter -t "\$daemon" -n ip -o link show tovar-tun 2>/dev/null | grep -o 'tovar-tun' | head -1)"
echo "prx server connections: \$(grep -c 'inbound connection from' "\$dir/prx-server.log" 2>/dev/null)"
# Anything of the run on this machine: its block, its link names, a resolver of resolved naming the far end.
# The app (here the driver, and so this stand-in) runs in the demo's client namespace: this machine's network is
# the one of PID 1.
m() { nsenter -t 1 -n -- "\$@"; }
{ m ip -o addr; m ip -o route show table all; m ip -6 -o route show table all; m ip -o link; m ip rule
  command -v resolvectl >/dev/null && resolvectl dns 2>/dev/null; } |
  grep -E "10\\.\$block\\.|md[hn]\$id" | sed 's/^/on this machine: /'
exit 0
PING
chmod 755 "$scratch/bin/ping"

cat >"$scratch/app" <<APP
#!/bin/sh
export PATH="$scratch/bin:\$PATH" QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software
# A first start each time: nothing signed in yet.
export XDG_CONFIG_HOME="$scratch/config-\${DEMO_ROW%% *}" XDG_RUNTIME_DIR="$scratch/run"
# No session bus: the secure store falls back at once.
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
exec "$driver" "$user" "$password" \$DEMO_ROW 192.0.2.1
APP
chmod 755 "$scratch/app"

fail() { cat "$scratch/demo.log" >&2; [ -f "$scratch/while-up" ] && cat "$scratch/while-up" >&2; echo "FAIL: $row: $*" >&2; exit 1; }
check_run() {
  local row="$1" status="$2"
  [ "$status" -eq 0 ] || fail "scripts/demo ended with $status"
  grep -q '^connected ' "$scratch/demo.log" || fail "the demo did not connect"
  grep -q '^disconnected ' "$scratch/demo.log" || fail "the demo did not disconnect"
  grep -q '^demo: demo service on 127.0.0.1:[0-9]* and 127.0.0.1:[0-9]*$' "$scratch/demo.log" || fail "no demo service ports"
  [ -f "$scratch/while-up" ] || fail "the tunnel was never up"
  up="$scratch/while-up"
  run="$(sed -n 's/^run \([0-9a-f]*\) .*/\1/p' "$up")"
  block="$(sed -n 's/^run [0-9a-f]* block \([0-9]*\)$/\1/p' "$up")"
  [ -n "$run" ] && [ -n "$block" ] || fail "no run id"
  if [ "${row%% *}" = prx ]; then
    # The core answers DNS and sends private addresses around the tunnel: its device, the check it passed and
    # the server's log speak for it.
    grep -q '^connected 연결 성공' "$scratch/demo.log" || fail "the PRX tunnel's traffic check did not pass"
    grep -qx "demo link: tovar-tun" "$up" || fail "no PRX tun device in the demo's namespace"
    grep -q "^prx server connections: [1-9]" "$up" || fail "the demo's PRX server saw no connection"
  else
    grep -qx "resolved by the demo: 10.$block.3.1" "$up" || fail "the demo's namespace does not resolve through the tunnel"
    # OpenVPN routes by its tun device; IKEv2 by policy (or libipsec's device), which the ping shows.
    [ "${row%% *}" != wide ] || grep -q "^demo route: dev tun" "$up" || fail "the far end is not routed through the tunnel in the demo's namespace"
    grep -qx "demo ping ok" "$up" || fail "no ping through the tunnel"
  fi
  ! grep -q '^on this machine: ' "$up" || fail "the demo changed this machine's network"
  diff <(grep '^resolver ' "$up") "$scratch/before" >&2 || fail "this machine's resolver file changed while the tunnel was up"
  host_state | diff - "$scratch/before" >&2 || fail "this machine's resolver file changed"
  for ns in "mirdemo-$run" "mirdemoc-$run"; do ! ip netns list | grep -qw "$ns" || fail "namespace $ns is left"; done
  [ ! -e "/run/miranto-demo/$run" ] && [ ! -e "/run/miranto-demo/$run.dir" ] || fail "the run's records are left"
}

rows=("wide wide-kr-01" "ikev2 ike-kr-01")
if [ -x "$src/.tools/sing-box" ] || command -v sing-box >/dev/null 2>&1; then
  rows+=("prx sg-01-hy2")
else
  echo "demo isolation: no PRX core (scripts/setup builds it); the PRX row is left out"
fi
for row in "${rows[@]}"; do
  rm -f "$scratch/while-up"
  status=0
  DEMO_ROW="$row" DEMO_NO_BUILD=1 DEMO_APP="$scratch/app" BUILD_DIR="$build" timeout 240 "$src/scripts/demo" \
    >"$scratch/demo.log" 2>&1 || status=$?
  check_run "$row" "$status"
done
echo "demo isolation: OK"
