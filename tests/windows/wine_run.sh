#!/usr/bin/env bash
# Runs a Windows program of the build under Wine, for ctest and the tests
# that drive the programs. Only inside scripts/windows.sh's test step: Wine
# maps every /dev/ttyS* to a COM port on its own, and /dev/ttyS0 is this
# machine's console, so that step covers each of them with an empty file in
# a private mount namespace first. Anywhere else this refuses to start.
set -euo pipefail
for tty in /dev/ttyS*; do
  if [ -e "$tty" ] && [ ! -f "$tty" ]; then
    echo "wine_run.sh: $tty is a real device here; run the Windows tests through scripts/windows.sh test" >&2
    exit 2
  fi
done
if [ -z "${WINEPREFIX:-}" ] || [ ! -d "$WINEPREFIX" ]; then
  echo "wine_run.sh: WINEPREFIX is not a prepared prefix; run the Windows tests through scripts/windows.sh test" >&2
  exit 2
fi
export WINEDEBUG=-all
exec "${PYXTON_WINE:-/usr/lib/wine/wine64}" "$@"
