#!/usr/bin/env bash
# The install tree as a package would ship it: its layout, the library found
# from the install tree, the launcher entry, the AppStream metadata and the units.
#   check-files.sh BUILD_DIR APP_ID
set -euo pipefail
build="$1" id="$2"
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null

for f in usr/bin/miranto usr/libexec/miranto-tunneld usr/lib/miranto/libApp.so \
         lib/systemd/system/miranto-tunneld.service lib/systemd/system/miranto-tunneld.socket \
         usr/lib/sysusers.d/miranto.conf "usr/share/applications/$id.desktop" \
         "usr/share/metainfo/$id.metainfo.xml" "usr/share/icons/hicolor/scalable/apps/$id.svg" \
         "usr/share/icons/hicolor/48x48/apps/$id.png" "usr/share/icons/hicolor/512x512/apps/$id.png"; do
  [ -e "$stage/$f" ] || fail "$f is not installed"
done
[ -e "$stage/usr/bin/MIRANTO" ] && fail "the build's executable name is installed too"
# Nothing of the build or the tests in the tree.
if find "$stage" -name '*_test' -o -name 'demo-service' -o -name 'render_icons' | grep -q .; then
  fail "a build tool or test is installed"
fi

# The installed host finds its private library next to itself, not in the build folder.
runpath="$(readelf -d "$stage/usr/bin/miranto" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')"
[ "$runpath" = "\$ORIGIN/../lib/miranto" ] || fail "RUNPATH is '$runpath'"
libapp="$(ldd "$stage/usr/bin/miranto" | sed -n 's/^\s*libApp.so => \(\S*\).*/\1/p')"
[ "$(realpath -m "$libapp")" = "$stage/usr/lib/miranto/libApp.so" ] || fail "libApp.so resolves to '$libapp'"
if ldd "$stage/usr/bin/miranto" "$stage/usr/libexec/miranto-tunneld" | grep -q 'not found'; then
  fail "an installed program misses a library"
fi

# The pinned PRX core, when the build carries one: it runs, and the copyright file names it.
if [ -f "$build/prx-core-bundled" ]; then
  want="sing-box version $(cat "$build/prx-core-bundled")"
  [ "$("$stage/usr/lib/miranto/sing-box" version | head -1)" = "$want" ] || fail "the bundled PRX core is not $want"
  grep -qx 'Files: usr/lib/miranto/sing-box' "$stage/usr/share/doc/miranto/copyright" || fail "the copyright file omits the PRX core"
  grep -q 'GNU General Public License' "$stage/usr/share/doc/miranto/copyright" || fail "the PRX core's licence is missing"
fi

# The icon PNGs are drawn at their size.
for s in 16 48 256; do
  file "$stage/usr/share/icons/hicolor/${s}x${s}/apps/$id.png" | grep -q "$s x $s" || fail "the ${s}px icon has another size"
done

desktop-file-validate "$stage/usr/share/applications/$id.desktop"
grep -qx "Icon=$id" "$stage/usr/share/applications/$id.desktop" || fail "the launcher names another icon"
grep -q '^Name\[ko\]=' "$stage/usr/share/applications/$id.desktop" || fail "no Korean name"
appstreamcli validate --no-net --explain "$stage/usr/share/metainfo/$id.metainfo.xml"
grep -q 'xml:lang="ko"' "$stage/usr/share/metainfo/$id.metainfo.xml" || fail "no Korean description"

# The units as the service manager reads them. The daemon's path inside the
# unit is the installed one, so verify against the staged root.
units="$stage/lib/systemd/system"
grep -qx "ExecStart=/usr/libexec/miranto-tunneld --group miranto" "$units/miranto-tunneld.service" || fail "ExecStart"
for want in SocketUser=root SocketGroup=miranto SocketMode=0660 ListenStream=/run/miranto/tunneld.sock; do
  grep -qx "$want" "$units/miranto-tunneld.socket" || fail "the socket lacks $want"
done
for want in RuntimeDirectory=miranto StateDirectory=miranto-tunneld ProtectSystem=strict ProtectHome=yes \
            PrivateTmp=yes NoNewPrivileges=yes; do
  grep -qx "$want" "$units/miranto-tunneld.service" || fail "the service lacks $want"
done
out="$(SYSTEMD_LOG_LEVEL=notice systemd-analyze verify --root="$stage" \
       /lib/systemd/system/miranto-tunneld.socket /lib/systemd/system/miranto-tunneld.service 2>&1 || true)"
# The staged root carries no systemd of its own: the targets it names are not ours to check.
bad="$(printf '%s\n' "$out" | grep -v -e '^$' \
       -e 'Unit \(sysinit\|sockets\|basic\|network\|shutdown\|multi-user\)\.target not found' || true)"
if [ -n "$bad" ]; then
  printf '%s\n' "$out" >&2
  fail "systemd-analyze verify complains"
fi
echo "packaging files: OK"
