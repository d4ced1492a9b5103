#!/usr/bin/env bash
# Builds Pyxton and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages
use_compiler_cache

cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
exec ./build/default/apps/pyxton/pyxton "$@"
