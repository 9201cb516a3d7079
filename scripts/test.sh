#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs every test.
#   scripts/test.sh            # debug build, all tests
#   PRESET=asan scripts/test.sh
#   scripts/test.sh -L unit    # extra arguments go to ctest
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
preset="${PRESET:-debug}"
jobs="$(nproc)"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs"
ctest --preset "$preset" -j "$jobs" "$@"
