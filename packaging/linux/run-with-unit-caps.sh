#!/usr/bin/env bash
# Runs a command with only the capabilities the daemon's unit grants
# (CapabilityBoundingSet) and NoNewPrivileges, as the service manager would.
# The e2e tests run this way show that OpenVPN, charon and the PRX path work
# within the unit's set.
#   run-with-unit-caps.sh UNIT_FILE COMMAND...      (root; exits 77 to skip)
set -euo pipefail
unit="$1"; shift
if [ "$(id -u)" -ne 0 ]; then echo "SKIP: needs root"; exit 77; fi
command -v setpriv >/dev/null || { echo "SKIP: setpriv is missing"; exit 77; }
caps="$(sed -n 's/^CapabilityBoundingSet=//p' "$unit" | tr ' ' '\n' | sed -n 's/^CAP_\(.*\)/+\L\1/p' | paste -sd, -)"
[ -n "$caps" ] || { echo "FAIL: no CapabilityBoundingSet in $unit" >&2; exit 1; }
grep -qx 'NoNewPrivileges=yes' "$unit" || { echo "FAIL: the unit lost NoNewPrivileges" >&2; exit 1; }
echo "capabilities: $caps"
exec setpriv --no-new-privs --bounding-set "-all,$caps" -- "$@"
