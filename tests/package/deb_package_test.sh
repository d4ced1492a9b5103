#!/usr/bin/env bash
# Makes the Debian package from a build folder into a temporary folder and
# checks what it holds and declares. Installs nothing.
#   deb_package_test.sh CMAKE BUILD_DIR VERSION "prog1;prog2;..."
set -euo pipefail

cmake=$1
build=$2
version=$3
IFS=';' read -r -a programs <<<"$4"

work=$(mktemp -d /tmp/pyxton-deb-test-XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

if ! "$(dirname "$cmake")/cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack did not make the package" >&2
  exit 1
fi
shopt -s nullglob
debs=("$work"/*.deb)
if [ ${#debs[@]} -ne 1 ]; then
  echo "FAIL: expected one .deb in $work, found ${#debs[@]}" >&2
  exit 1
fi
deb=${debs[0]}

files=$(dpkg-deb -c "$deb" | awk '{print $6}')
expected=(./usr/share/applications/pyxton.desktop ./usr/share/icons/hicolor/scalable/apps/pyxton.svg)
for program in "${programs[@]}"; do
  [ -n "$program" ] && expected+=("./usr/bin/$program")
done
for path in "${expected[@]}"; do
  grep -qxF "$path" <<<"$files" || fail "$path is not in the package"
done
# Only what a user runs or sees: no test programs, benchmarks or libraries.
while read -r path; do
  case "$path" in
  ./usr/ | ./usr/bin/ | ./usr/bin/pyxton* | ./usr/share/ | ./usr/share/applications/ | ./usr/share/applications/pyxton.desktop) ;;
  ./usr/share/icons/ | ./usr/share/icons/hicolor/ | ./usr/share/icons/hicolor/scalable/ | ./usr/share/icons/hicolor/scalable/apps/) ;;
  ./usr/share/icons/hicolor/scalable/apps/pyxton.svg | ./usr/share/doc/* | ./usr/share/man/* | ./usr/share/pyxton/*) ;;
  *) fail "unexpected file in the package: $path" ;;
  esac
done <<<"$files"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = pyxton ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', the project's is $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is '$(field Architecture)'"
[ "$(field Section)" = sound ] || fail "Section is '$(field Section)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
depends=$(field Depends)
# The package names alone, one a line.
needs=$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/ .*//')
# Computed from the binaries: the C and C++ runtimes always, Qt for the window.
for library in libc6 libstdc++6; do
  grep -qxF "$library" <<<"$needs" || fail "Depends lacks $library: '$depends'"
done
if printf '%s\n' "${programs[@]}" | grep -qx pyxton; then
  grep -qxF libqt6widgets6 <<<"$needs" || fail "Depends lacks libqt6widgets6: '$depends'"
fi

# Every program has its manual page, and the documentation folder holds what
# Debian asks of it.
for program in "${programs[@]}"; do
  [ -n "$program" ] || continue
  grep -qxF "./usr/share/man/man1/$program.1.gz" <<<"$files" || fail "no manual page for $program"
done
for path in ./usr/share/doc/pyxton/copyright ./usr/share/doc/pyxton/changelog.gz; do
  grep -qxF "$path" <<<"$files" || fail "$path is not in the package"
done

# Debian's own checker: no error and no warning. An override, should one
# ever be needed, lives beside this script with its reason written in it.
if command -v lintian >/dev/null; then
  lintian --fail-on none --no-tag-display-limit "$deb" >"$work/lintian.log" 2>&1 || true
  if grep -E '^[EW]: ' "$work/lintian.log" >&2; then
    fail "lintian reports the errors and warnings above"
  fi
else
  echo "lintian is not installed: Debian's checks were left out" >&2
fi

if [ "$failures" -ne 0 ]; then
  echo "package: $deb" >&2
  dpkg-deb -I "$deb" >&2
  exit 1
fi
echo "ok: $(basename "$deb")"
