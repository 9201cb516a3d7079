#!/usr/bin/env bash
# The main job: builds both programs and runs them.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target nox-import convoy-server executor
build/release/server/nox-import --help
build/release/executor/executor --help
