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

# Another package installed on the machine meanwhile: not ours, so it must not count below.
printf '# another package\n' >/etc/ld.so.conf.d/zz-foreign-probe.conf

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
# Only what is ours counts: a path the package ships, a path its maintainer scripts touch, or a path or
# file naming it. Whatever else changed (other packages installed on the machine meanwhile rebuild
# /etc/ld.so.cache, alternatives, caches) is not the package's doing.
dpkg-deb -c "$s/miranto.deb" | awk '{ print $6 }' | sed -e 's|^\./|/|' -e 's|/$||' | grep -v '^$' >/tmp/shipped
scripts_touch='^/(etc/(group|gshadow|passwd|shadow|subgid|subuid)-?|etc/systemd/system/.*|var/lib/systemd/deb-systemd-(helper|user-helper)-.*|var/lib/miranto-tunneld(/.*)?|run/miranto(/.*)?)$'
ours() {
  while IFS= read -r line; do
    path="/${line#./}"; path="${path%% *}"
    if grep -qxF "$path" /tmp/shipped || printf '%s\n' "$path" | grep -Eq "$scripts_touch" ||
       printf '%s\n' "$path" | grep -qi -e miranto -e "$id" ||
       { [ -f "$path" ] && grep -qi -e miranto -e "$id" "$path"; }; then
      printf '%s\n' "$line"
    fi
  done
}
# The filter on made-up lines first: a leftover of ours stays, a change of someone else's goes.
kept="$(printf '%s\n' './var/lib/miranto-tunneld/tunnels.json 600 root:root f ' './etc/ld.so.cache 644 root:root f ' \
        './usr/share/doc/miranto/changelog.gz md5 0' | ours)"
[ "$kept" = "$(printf '%s\n' './var/lib/miranto-tunneld/tunnels.json 600 root:root f ' './usr/share/doc/miranto/changelog.gz md5 0')" ] ||
  fail "the filter of leftovers is wrong: $kept"
for c in /usr/share/applications/mimeinfo.cache /usr/share/icons/hicolor/icon-theme.cache /etc/mailcap; do
  if [ -e "$c" ] && grep -q "$id" "$c"; then fail "$c still names the app"; fi
done
# What apt and dpkg keep about every package they handled (logs, their database) names us by design.
bookkeeping='^\./var/(lib/dpkg/(status|status-old|available|lock|lock-frontend|triggers/[^/]+|info/format)|log/(dpkg\.log|alternatives\.log|apt/[^/]+)|cache/(apt|debconf|ldconfig)/.*|lib/apt/.*|cache/man/.*) '
left="$(comm -13 /tmp/before /tmp/after | grep -Ev "$bookkeeping" | ours || true)"
# Backups made by the tools that edit /etc/group are as old as the machine's; their content is checked
# through the files themselves.
left="$(printf '%s\n' "$left" | grep -Ev '^\./etc/(group|gshadow|passwd|shadow)- ' | grep -v '^$' || true)"
if [ -n "$left" ]; then
  printf 'left behind:\n%s\n' "$left" >&2
  fail "the purge left files behind"
fi
cp /tmp/shipped "$s/shipped"
echo "install and purge: no file left behind"
