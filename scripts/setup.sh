#!/usr/bin/env bash
# Installs every Debian and npm package the build and the tests need.
# Idempotent and quiet: it touches apt only when something is missing.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"

mapfile -t wanted < <(grep -v '^\s*#' "$here/packages.txt" | sed '/^\s*$/d')
missing=()
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Node.js and npm come from Debian only where the machine has none of its own.
if ! command -v npm >/dev/null 2>&1; then
  echo "setup: installing nodejs npm"
  ${SUDO:-} apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
fi

# npm test peers live in tests/node_modules (never linked into the programs).
if [ -f "$root/tests/package.json" ]; then
  if [ ! -d "$root/tests/node_modules" ] || [ "$root/tests/package.json" -nt "$root/tests/node_modules" ]; then
    echo "setup: installing npm test peers"
    (cd "$root/tests" && npm install --no-audit --no-fund --silent >/dev/null)
    touch "$root/tests/node_modules"
  fi
fi
