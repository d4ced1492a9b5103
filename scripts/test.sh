#!/usr/bin/env bash
# Builds Pyxton and runs every test: plain, under ThreadSanitizer and under
# AddressSanitizer+UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages

jobs=$(nproc)
for preset in default tsan asan; do
  echo "== $preset =="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
