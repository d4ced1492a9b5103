#!/usr/bin/env bash
# Builds Pyxton, checks the code (scripts/lint.sh) and runs every test:
# plain, under ThreadSanitizer, under AddressSanitizer+UBSan, and the
# libFuzzer targets for a bounded time (PYXTON_FUZZ_SECONDS each, 30 by
# default); then the Windows build, tested under Wine (scripts/windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages
use_compiler_cache

jobs=$(nproc)
lint_failed=0
for preset in default tsan asan; do
  echo "== $preset =="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  if [ "$preset" = default ]; then
    # Format and clang-tidy; clang-tidy reads this build's compile commands.
    # A finding fails the run, but only after every test has had its say.
    bash scripts/lint.sh || lint_failed=1
  fi
  ctest --preset "$preset" -j "$jobs"
done

echo "== fuzz =="
cmake --preset fuzz -DPYXTON_FUZZ_SECONDS="${PYXTON_FUZZ_SECONDS:-30}" >/dev/null
cmake --build --preset fuzz -j "$jobs"
ctest --preset fuzz -j 3

# The Windows build under Wine: pyxton-play and pyxton-convert always, the
# window only once Qt for Windows is cached (it says when it is skipped).
echo "== windows =="
bash scripts/windows.sh

if [ "$lint_failed" -ne 0 ]; then
  echo "lint: findings above (scripts/lint.sh)" >&2
  exit 1
fi
