#!/usr/bin/env bash
# Pyxton for Windows, cross-built here and tested under Wine.
#
#   scripts/windows.sh          build, make the zip, run the tests under Wine
#   scripts/windows.sh build    build and make build/windows/pyxton-windows-x64.zip
#   scripts/windows.sh test     run the tests under Wine of what is built
#
# The libraries Debian has no Windows build of (lhasa, z80ex, GoogleTest, Qt)
# come from scripts/windows-deps.sh, into a cache outside the checkout that
# every later run reuses. Qt takes most of an hour on two cores, so this
# script never builds it: `scripts/windows-deps.sh qt` does, once, and until
# then the window (pyxton.exe) is left out of the build, the zip and the
# tests, which say so. pyxton-play and pyxton-convert are always built and
# tested.
#
# Wine maps every /dev/ttyS* to a COM port by itself, and /dev/ttyS0 is this
# machine's console: the tests run in a private mount namespace (root) in
# which each /dev/ttyS* is an empty file, with a Wine prefix of their own,
# made once per run; the only port they use is COM7, mapped onto the
# pseudo-terminal each test makes.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

build=$repo/build/windows
host=$repo/build/default
zip=$build/pyxton-windows-x64.zip
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
port=COM7

qt_ready() {
  [ -f "$(bash scripts/windows-deps.sh --print-prefix)/qt.stamp" ]
}

do_build() {
  . scripts/deps.sh
  ensure_packages g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64
  echo "== windows: libraries (cached after the first run) =="
  # libz80ex may be missing (its source cannot always be fetched): the build
  # then has no .ay machine. The others it cannot do without.
  bash scripts/windows-deps.sh libs || true
  local prefix part
  prefix=$(bash scripts/windows-deps.sh --print-prefix)
  for part in lhasa gtest; do
    if [ ! -f "$prefix/$part.stamp" ]; then
      echo "== windows: FAILED: $part for Windows could not be built (above) ==" >&2
      exit 1
    fi
  done
  if [ ! -f "$prefix/z80ex.stamp" ]; then
    echo "== windows: libz80ex for Windows is not available: this build cannot play .ay songs =="
  fi
  local app=OFF
  if qt_ready; then
    app=ON
  else
    echo "== windows: Qt for Windows is not built yet (scripts/windows-deps.sh qt):"
    echo "== windows: the window (pyxton.exe) is LEFT OUT of this build and the zip, and its test is SKIPPED =="
  fi
  cmake --preset windows -DPYXTON_BUILD_APP=$app >/dev/null
  cmake --build --preset windows -j "$(nproc)"
  make_zip "$app"
}

# The release: the programs, the DLLs they load, the README and the licence,
# in one folder named after the release.
make_zip() {
  local app=$1 stage=$build/zip/pyxton-windows-x64
  rm -rf "$build/zip" "$zip"
  mkdir -p "$stage"
  local programs=(pyxton-play.exe pyxton-convert.exe)
  [ "$app" = ON ] && programs=(pyxton.exe "${programs[@]}")
  for program in "${programs[@]}"; do
    cp "$build/bin/$program" "$stage/"
  done
  cp "$build"/bin/*.dll "$stage/"
  for plugins in platforms styles; do
    [ -d "$build/bin/$plugins" ] && cp -r "$build/bin/$plugins" "$stage/"
  done
  # The compiler's runtime comes with its debugging symbols: 23 MB of the zip.
  find "$stage" -name '*.dll' -exec x86_64-w64-mingw32-strip --strip-unneeded {} +
  # Windows readers expect CR LF in text files.
  sed 's/$/\r/' README.md >"$stage/README.txt"
  sed 's/$/\r/' LICENSE >"$stage/LICENSE.txt"
  (cd "$build/zip" && cmake -E tar cf "$zip" --format=zip pyxton-windows-x64)
  echo "== windows: $zip =="
}

do_test() {
  [ -x "$build/bin/pyxton-play.exe" ] || { echo "windows.sh: nothing built; run scripts/windows.sh build" >&2; exit 1; }
  [ "$(id -u)" -eq 0 ] || { echo "windows.sh: the Wine tests need root for their mount namespace" >&2; exit 1; }
  # The Linux programs and the tests that drive the Windows ones.
  cmake --preset default >/dev/null
  cmake --build --preset default -j "$(nproc)" --target pyxton-convert windows_host_tests device_timing_bench
  unshare --mount --propagation private bash "$repo/scripts/windows.sh" --inside
}

# In the private namespace from here on.
inside() {
  local work=$build/wine
  rm -rf "$work"
  mkdir -p "$work"
  : >"$work/no-device"
  local tty
  for tty in /dev/ttyS*; do
    [ -e "$tty" ] && mount --bind "$work/no-device" "$tty"
  done
  export WINEPREFIX=$work/prefix WINEDEBUG=-all
  # No Mono or Gecko installer prompts: nothing here needs them.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  trap '"$wineserver" -k 2>/dev/null || true' EXIT
  echo "== windows: a Wine prefix for this run =="
  "$wine" wineboot -i >/dev/null 2>&1
  # COM7 is a link the tests point at their own pseudo-terminal; Wine reads
  # its ports when its server starts.
  ln -s /dev/null "$work/$port"
  "$wine" reg add 'HKLM\Software\Wine\Ports' /v "$port" /d "$work/$port" /f >/dev/null
  "$wineserver" -k
  "$wineserver" -w

  local failed=0
  echo "== windows: the cross-built tests under Wine =="
  ctest --preset windows -j 4 || failed=1
  echo "== windows: the programs under Wine, driven from Linux =="
  local ay_machine=1
  grep -q '^PYXTON_AY_MACHINE:INTERNAL=OFF' "$build/CMakeCache.txt" && ay_machine=0
  PYXTON_WINE_RUN=$repo/tests/windows/wine_run.sh PYXTON_WINDOWS_BIN=$build/bin \
    PYXTON_WINE_PORT=$port PYXTON_WINE_PORT_LINK=$work/$port \
    PYXTON_LINUX_CONVERT=$host/apps/pyxton-convert/pyxton-convert PYXTON_WINDOWS_AY_MACHINE=$ay_machine \
    "$host/tests/windows/host/windows_host_tests" --gtest_filter='-WindowUnderWine.*' || failed=1
  if [ -x "$build/bin/pyxton.exe" ]; then
    echo "== windows: the window under Wine and Xvfb, driven from Linux =="
    # Wine's desktop lives as long as its server and stays on the display it
    # was made for: the console tests above made it with none, and a window
    # shown on that desktop never reaches the test's X server. A server of
    # its own for the window, then.
    "$wineserver" -k 2>/dev/null || true
    "$wineserver" -w
    PYXTON_WINE_RUN=$repo/tests/windows/wine_run.sh PYXTON_WINDOWS_BIN=$build/bin \
      PYXTON_WINE_PORT=$port PYXTON_WINE_PORT_LINK=$work/$port \
      "$host/tests/windows/host/windows_host_tests" --gtest_filter='WindowUnderWine.*' || failed=1
  else
    echo "== windows: SKIPPED the window under Wine: pyxton.exe is not built (Qt for Windows not cached) =="
  fi
  echo "== windows: board-end timing, Linux and Windows under Wine =="
  bench_timing "$work" || failed=1
  return $failed
}

bench_timing() {
  local work=$1 seconds=${PYXTON_WINDOWS_BENCH_SECONDS:-10}
  echo "-- linux pyxton-play"
  "$host/bench/device_timing_bench" --program pyxton-play --seconds "$seconds" --phases idle \
    --binary "$host/apps/pyxton-play/pyxton-play" | sed 's/^/linux_/'
  echo "-- windows pyxton-play.exe under Wine"
  "$host/bench/device_timing_bench" --program pyxton-play --seconds "$seconds" --phases idle \
    --binary "$build/bin/pyxton-play.exe" --wine "$repo/tests/windows/wine_run.sh" \
    --wine-port "$port" --wine-port-link "$work/$port" | sed 's/^/wine_/'
}

case "${1:-all}" in
  build) do_build ;;
  test) do_test ;;
  all)
    do_build
    do_test
    ;;
  --inside) inside ;;
  *)
    echo "usage: scripts/windows.sh [build|test]" >&2
    exit 2
    ;;
esac
