#!/usr/bin/env bash
# Installs the Debian package with apt into a copy-on-write view of this
# machine's root (an overlay in a private mount namespace, entered with chroot),
# checks what the maintainer scripts did, purges it, and checks that nothing
# was left behind. The machine itself is never touched.
#   check-install.sh BUILD_DIR APP_ID          (root; exits 77 to skip)
set -euo pipefail
build="$(cd "$1" && pwd)" id="$2"
here="$(cd "$(dirname "$0")" && pwd)"
if [ "$(id -u)" -ne 0 ]; then echo "SKIP: the install check needs root (overlay mount and chroot)"; exit 77; fi
for t in cpack unshare chroot dpkg-deb apt-get; do
  command -v "$t" >/dev/null || { echo "SKIP: $t is missing"; exit 77; }
done

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/pkg" "$scratch/upper" "$scratch/work" "$scratch/root"

# The package, built from this build folder's install rules.
(cd "$scratch/pkg" && cpack --config "$build/CPackConfig.cmake" -B "$scratch/pkg" >cpack.log 2>&1) || {
  cat "$scratch/pkg/cpack.log" >&2; echo "FAIL: cpack" >&2; exit 1; }
deb="$(ls "$scratch"/pkg/miranto_*.deb)"
case "$(basename "$deb")" in
  miranto_*_"$(dpkg --print-architecture)".deb) ;;
  *) echo "FAIL: unexpected package name $(basename "$deb")" >&2; exit 1 ;;
esac
# No errors; warnings are shown (README, "Install", lists the kept ones and why).
if command -v lintian >/dev/null; then
  # Its cache database goes to TMPDIR and stays there: into the scratch folder with it.
  mkdir "$scratch/lintian"
  TMPDIR="$scratch/lintian" lintian --fail-on error "$deb" || { echo "FAIL: lintian" >&2; exit 1; }
fi
cp "$deb" "$scratch/miranto.deb"
install -m 755 "$here/check-install-inside.sh" "$scratch/inside.sh"

# A package manager half-way through on this machine would show through the overlay as an interrupted
# dpkg: start between its runs, and take a copy of its database into the overlay, so that what it does
# later is not seen there.
for _ in $(seq 600); do
  lslocks -r -n -o PATH 2>/dev/null | grep -Eqx '/var/lib/dpkg/lock(-frontend)?' || break
  sleep 0.5
done

probe="miranto-probe-$$"
unshare --mount --propagation private -- sh -ec '
  s="$1"
  mount -t overlay overlay -o "lowerdir=/,upperdir=$s/upper,workdir=$s/work" "$s/root"
  cp -a /var/lib/dpkg/. "$s/root/var/lib/dpkg/"
  mount -t proc proc "$s/root/proc"
  mount -t tmpfs tmpfs "$s/root/run"
  mount -t tmpfs tmpfs "$s/root/tmp"
  mount --rbind /dev "$s/root/dev"
  mkdir "$s/root/run/check"
  mount --bind "$s" "$s/root/run/check"
  exec chroot "$s/root" /run/check/inside.sh /run/check "$2" "$3"
' sh "$scratch" "$id" "$probe"

# Folders the purge left: in the overlay's upper layer but not on the machine below it, and ours (shipped
# by the package or naming it; the probe user's home came before the install). Folders that others made
# on the machine meanwhile are not the package's doing.
dirs="$(cd "$scratch/upper" && find . -mindepth 1 -type d | while read -r d; do
  p="/${d#./}"
  [ -e "$p" ] && continue
  if grep -qxF "$p" "$scratch/shipped" || printf '%s\n' "$p" | grep -qi -e miranto -e "$id" ||
     printf '%s\n' "$p" | grep -Eq '^/(etc/systemd/system|var/lib/systemd/deb-systemd-)'; then echo "$d"; fi
done | grep -Ev "^\./(tmp|home/$probe)(/|\$)" || true)"
if [ -n "$dirs" ]; then
  printf 'folders left behind:\n%s\n' "$dirs" >&2
  echo "FAIL: the purge left folders behind" >&2
  exit 1
fi
echo "install and purge: OK"
