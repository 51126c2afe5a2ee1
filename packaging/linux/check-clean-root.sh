#!/usr/bin/env bash
# The package on a clean Debian 12: a minimal root made with mmdebstrap from
# Debian's archive, where apt must find every dependency the package declares;
# the app must start (offscreen) and the daemon run; the purge must take the
# package's files and group away again.
#   check-clean-root.sh BUILD_DIR            (root; exits 77 to skip)
set -euo pipefail
build="$(cd "$1" && pwd)"
if [ "$(id -u)" -ne 0 ]; then echo "SKIP: the clean-root check needs root"; exit 77; fi
for t in mmdebstrap cpack unshare chroot; do
  command -v "$t" >/dev/null || { echo "SKIP: $t is missing"; exit 77; }
done
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/pkg"
(cd "$scratch/pkg" && cpack --config "$build/CPackConfig.cmake" -B "$scratch/pkg" >cpack.log 2>&1) || {
  cat "$scratch/pkg/cpack.log" >&2; echo "FAIL: cpack" >&2; exit 1; }
if ! mmdebstrap --quiet --variant=apt --mode=root bookworm "$scratch/root" >"$scratch/mmdebstrap.log" 2>&1; then
  tail -5 "$scratch/mmdebstrap.log"
  echo "SKIP: no clean root could be made (is Debian's archive reachable?)"; exit 77
fi
cp "$scratch"/pkg/miranto_*.deb "$scratch/root/root/miranto.deb"
cp /etc/resolv.conf "$scratch/root/etc/resolv.conf"
[ ! -f "$build/prx-core-bundled" ] || cp "$build/prx-core-bundled" "$scratch/root/root/prx-core-bundled"
cat >"$scratch/root/root/check.sh" <<'INSIDE'
#!/bin/sh
set -eu
fail() { echo "FAIL: $*" >&2; exit 1; }
export DEBIAN_FRONTEND=noninteractive
apt-get update -q >/dev/null
useradd --create-home desk
SUDO_USER=desk apt-get install -y -q --no-install-recommends /root/miranto.deb >/root/install.log 2>&1 ||
  { tail -30 /root/install.log >&2; fail "apt cannot install the package on a clean root"; }
id -nG desk | tr ' ' '\n' | grep -qx miranto || fail "the installing user is not in the group"
[ -L /etc/systemd/system/sockets.target.wants/miranto-tunneld.socket ] || fail "the socket unit is not enabled"
/usr/libexec/miranto-tunneld --help >/dev/null || fail "the daemon does not run"
if [ -f /root/prx-core-bundled ]; then
  want="sing-box version $(cat /root/prx-core-bundled)"
  [ "$(/usr/lib/miranto/sing-box version | head -1)" = "$want" ] || fail "the bundled PRX core does not run as $want"
fi
# The app with what the package pulled in: no missing library, QML module or plug-in.
mkdir -m 700 /tmp/run
rc=0
HOME=/tmp XDG_RUNTIME_DIR=/tmp/run QT_QPA_PLATFORM=offscreen timeout 10 /usr/bin/miranto >/tmp/app.log 2>&1 || rc=$?
if [ "$rc" -ne 124 ] || grep -Eiq 'not installed|cannot load|could not|error' /tmp/app.log; then
  cat /tmp/app.log >&2; fail "the app did not keep running (exit $rc)"
fi
apt-get purge -y -q miranto >/root/purge.log 2>&1 || { cat /root/purge.log >&2; fail "apt purge"; }
! getent group miranto >/dev/null || fail "the group stays after purge"
left="$(find /usr /etc /var/lib /lib -path '*miranto*' 2>/dev/null || true)"
[ -z "$left" ] || { printf '%s\n' "$left" >&2; fail "the purge left the package's files behind"; }
echo "clean root: install, start and purge OK"
INSIDE
chmod +x "$scratch/root/root/check.sh"
unshare --mount --propagation private -- sh -ec '
  r="$1"
  mount -t proc proc "$r/proc"
  mount --rbind /dev "$r/dev"
  mount -t tmpfs tmpfs "$r/run"
  mount -t tmpfs tmpfs "$r/tmp"
  exec chroot "$r" /root/check.sh
' sh "$scratch/root"
