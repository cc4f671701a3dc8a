#!/usr/bin/env bash
# Installs what is missing, configures and builds into build/ (incremental).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
preset=default
[ "${CI:-}" = "true" ] && preset=ci
if [ ! -f build/CMakeCache.txt ]; then
  cmake --preset "$preset"
fi
cmake --build build -j2
