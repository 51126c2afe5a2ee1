#!/bin/sh
# Runs inside the throw-away root of check-install.sh.
set -eu
s="$1" id="$2" probe="$3"
fail() { echo "FAIL: $*" >&2; exit 1; }
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8

# A desktop user who installs with sudo.
useradd --create-home "$probe"

# The state before: every file of the root that differs from the machine's.
snapshot() {
  (cd "$s/upper" && {
    find . \( -type f -o -type l -o -type c \) -printf '%p %m %u:%g %y %l\n'
    find . -type f -exec md5sum {} + | awk '{ print $2 " md5 " $1 }'
  } | sort) >"$1"
}
snapshot /tmp/before

SUDO_USER="$probe" apt-get install -y -q --no-install-recommends "$s/miranto.deb" >/tmp/apt-install.log 2>&1 ||
  { cat /tmp/apt-install.log >&2; fail "apt install"; }

getent group miranto >/dev/null || fail "no group miranto"
id -nG "$probe" | tr ' ' '\n' | grep -qx miranto || fail "the installing user is not in the group"
[ "$(getent group miranto | cut -d: -f3)" -lt 1000 ] || fail "miranto is not a system group"
[ -L /etc/systemd/system/sockets.target.wants/miranto-tunneld.socket ] || fail "the socket unit is not enabled"
for f in /usr/bin/miranto /usr/libexec/miranto-tunneld /usr/lib/miranto/libApp.so \
         /lib/systemd/system/miranto-tunneld.service /lib/systemd/system/miranto-tunneld.socket \
         /usr/lib/sysusers.d/miranto.conf /usr/share/applications/"$id".desktop \
         /usr/share/metainfo/"$id".metainfo.xml /usr/share/icons/hicolor/scalable/apps/"$id".svg; do
  [ -e "$f" ] || fail "$f is missing after the install"
done
if ldd /usr/bin/miranto /usr/libexec/miranto-tunneld | grep -q 'not found'; then fail "a library is missing"; fi
/usr/libexec/miranto-tunneld --help >/dev/null || fail "the daemon does not run"

# Removed, the configuration (group, state) stays for a later install; purged, nothing stays.
apt-get remove -y -q miranto >/tmp/apt-remove.log 2>&1 || { cat /tmp/apt-remove.log >&2; fail "apt remove"; }
[ ! -e /usr/bin/miranto ] || fail "the app stays after remove"
apt-get purge -y -q miranto >/tmp/apt-purge.log 2>&1 || { cat /tmp/apt-purge.log >&2; fail "apt purge"; }
! getent group miranto >/dev/null || fail "the group stays after purge"
! dpkg-query -W miranto >/dev/null 2>&1 || fail "dpkg still knows the package"

snapshot /tmp/after
# What apt and dpkg keep about any package they handled (logs, caches, their database).
bookkeeping='^\./var/(lib/dpkg/(status|status-old|available|lock|lock-frontend|triggers/[^/]+|info/format)|log/(dpkg\.log|alternatives\.log|apt/[^/]+)|cache/(apt|debconf|ldconfig)/.*|lib/apt/.*|cache/man/.*) '
# Caches that other packages' triggers rebuild over the whole folder (mailcap
# from every desktop file): they may change, but must not name us any more.
caches='^\./(usr/share/(applications/mimeinfo\.cache|icons/hicolor/icon-theme\.cache)|etc/mailcap) '
for c in /usr/share/applications/mimeinfo.cache /usr/share/icons/hicolor/icon-theme.cache /etc/mailcap; do
  if [ -e "$c" ] && grep -q "$id" "$c"; then fail "$c still names the app"; fi
done
left="$(comm -13 /tmp/before /tmp/after | grep -Ev "$bookkeeping" | grep -Ev "$caches" || true)"
# Backups made by the tools that edit /etc/group are as old as the machine's; content is compared below.
left="$(printf '%s\n' "$left" | grep -Ev '^\./etc/(group|gshadow|passwd|shadow)- ' | grep -v '^$' || true)"
if [ -n "$left" ]; then
  printf 'left behind:\n%s\n' "$left" >&2
  fail "the purge left files behind"
fi
echo "install and purge: no file left behind"
