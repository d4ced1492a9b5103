#!/usr/bin/env bash
# Builds the libraries the Windows build links, with MinGW-w64, into a cache
# outside the checkout.
#
#   scripts/windows-deps.sh libs          lhasa, z80ex, GoogleTest (a minute)
#   scripts/windows-deps.sh qt            Qt 6 Core/Gui/Widgets/Test (long)
#   scripts/windows-deps.sh all           both
#   scripts/windows-deps.sh --print-prefix
#
# Layout (PREFIX is what --print-prefix prints; cmake/mingw-w64-x86_64.cmake
# finds everything in it through PYXTON_WIN_DEPS):
#   PREFIX = ${XDG_CACHE_HOME:-$HOME/.cache}/pyxton/windows/<key>
#   PREFIX/qt      Qt (Qt6_DIR = PREFIX/qt/lib/cmake/Qt6), DLLs in PREFIX/qt/bin,
#                  plugins in PREFIX/qt/plugins
#   PREFIX/lhasa   lib/liblhasa.a, include/liblhasa-1.0/lhasa.h,
#                  lib/pkgconfig/liblhasa.pc
#   PREFIX/z80ex   lib/libz80ex.a, lib/libz80ex_dasm.a, include/z80ex/z80ex.h
#   PREFIX/gtest   lib/libgtest.a, libgtest_main.a, libgmock.a, libgmock_main.a,
#                  include/, lib/cmake/GTest
#   PREFIX/<part>.stamp  written last, holding the hash of the part's recipe
# The key changes with the toolchain file and the compiler; a part whose own
# recipe (its build function, or the Debian version it is built from) changes
# is rebuilt on its own. Sources, builds and the private apt state live under
# ${XDG_CACHE_HOME:-$HOME/.cache}/pyxton/windows too; nothing is written into
# the checkout or into the machine's apt setup. A source file the mirror does
# not serve can be put into ${XDG_CACHE_HOME:-$HOME/.cache}/pyxton/windows/downloads.
#
# Qt has no OpenGL, Vulkan, D-Bus, SQL, network, print support, concurrent,
# XML or tablet events. A Qt Widgets program needs beside it: Qt6Core.dll,
# Qt6Gui.dll, Qt6Widgets.dll (PREFIX/qt/bin), platforms/qwindows.dll and
# styles/qwindowsvistastyle.dll (from PREFIX/qt/plugins), libstdc++-6.dll and
# libgcc_s_seh-1.dll (/usr/lib/gcc/x86_64-w64-mingw32/12-posix),
# libwinpthread-1.dll (/usr/x86_64-w64-mingw32/lib), and zlib1.dll (same
# place) unless zlib is linked statically (ZLIB_USE_STATIC_LIBS=ON).
#
# Measured on a busy 8-core machine (load 20-30, the build at nice 10, -j6):
# Qt configure 4 min, build 90 min, 77 MB installed (the DLLs a program
# ships, plugins included, 35 MB); GoogleTest 1 min, lhasa under a minute;
# a run with everything cached under a second plus the package check. The
# whole cache with sources and apt lists is about 400 MB.
# Under Wine, Qt logs "EnableNonClientDpiScaling() failed" as critical once
# per window (Wine lacks the call); QtTest's own output is best sent to a
# file (-o file,txt), its exit status is the number of failures.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
toolchain=$repo/cmake/mingw-w64-x86_64.cmake
triple=x86_64-w64-mingw32
jobs=${PYXTON_WIN_JOBS:-6}

root=${XDG_CACHE_HOME:-$HOME/.cache}/pyxton/windows
key=$({
  echo layout-1
  cat "$toolchain"
  "$triple-g++-posix" -dumpfullversion 2>/dev/null || echo no-compiler
} | sha256sum | cut -c1-12)
prefix=$root/$key

say() { echo "windows-deps: $*" >&2; }
die() {
  echo "windows-deps: ERROR: $*" >&2
  exit 1
}

# The Debian version of a source package as installed on this machine: the
# Windows build then uses the same upstream code and Debian fixes as the
# Linux build, and Qt matches its host tools (moc, rcc, uic) exactly.
installed_source_version() {
  local v
  v=$(dpkg-query -W -f='${source:Version}' "$1" 2>/dev/null) || true
  [ -n "$v" ] || die "package $1 is not installed"
  echo "$v"
}

# --- private apt setup, for apt-get source only -----------------------------

aptdir=$root/apt

# The machine's Debian mirrors (comments left out), written as deb-src
# lines for bookworm.
write_source_list() {
  local uris mirror security
  uris=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.sources \
    /etc/apt/sources.list.d/*.list 2>/dev/null | sed 's/#.*//' |
    grep -oE 'https?://[^ ]+' || true)
  mirror=$(grep -E '/debian/?$' <<<"$uris" | head -1 || true)
  security=$(grep -E '/debian-security/?$' <<<"$uris" | head -1 || true)
  mirror=${mirror:-http://deb.debian.org/debian}
  security=${security:-http://deb.debian.org/debian-security}
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  {
    echo "deb-src [signed-by=$keyring] ${mirror%/} bookworm main"
    echo "deb-src [signed-by=$keyring] ${mirror%/} bookworm-updates main"
    echo "deb-src [signed-by=$keyring] ${security%/} bookworm-security main"
  } >"$aptdir/sources.list"
}

apt_private() {
  mkdir -p "$aptdir/sources.list.d" "$aptdir/lists/partial" "$aptdir/cache/archives/partial"
  [ -f "$aptdir/sources.list" ] || write_source_list
  # Downloads run as the calling user: apt's own _apt user cannot enter a
  # home directory.
  apt-get -q \
    -o Dir::Etc::sourcelist="$aptdir/sources.list" \
    -o Dir::Etc::sourceparts="$aptdir/sources.list.d" \
    -o Dir::State::Lists="$aptdir/lists" \
    -o Dir::Cache="$aptdir/cache" \
    -o APT::Sandbox::User="$(id -un)" \
    "$@"
}

# Files of a source package that the mirror did not serve can be put into
# this folder by hand; dpkg-source checks them against the signed .dsc.
manual_downloads=$root/downloads

# Unpacks Debian source package $1 at version $2 (Debian's patches applied)
# and prints the directory. Unpacked once, then reused.
fetch_source() {
  local pkg=$1 version=$2
  local dir=$root/src/$pkg-$version
  if [ -f "$dir/.unpacked" ]; then
    echo "$dir"
    return
  fi
  local tmp
  mkdir -p "$root/src"
  tmp=$(mktemp -d "$root/src/.fetch-$pkg.XXXXXX")
  say "fetching Debian source $pkg $version"
  # The lists are refreshed when missing or a day old, not on every miss:
  # a file the mirror lacks stays missing after an update.
  if [ -z "$(find "$aptdir/lists" -maxdepth 1 -name '*Sources*' -mmin -1440 2>/dev/null)" ]; then
    apt_private update >&2 || die "apt-get update with the deb-src list $aptdir/sources.list failed"
  fi
  (cd "$tmp" && apt_private source --download-only --only-source "$pkg=$version" >&2) || true
  local dsc=$tmp/${pkg}_${version#*:}.dsc
  [ -f "$dsc" ] || {
    rm -rf "$tmp"
    die "the mirror in $aptdir/sources.list has no source package $pkg $version"
  }
  # The files the .dsc lists after its Files: field.
  local f missing=()
  # shellcheck disable=SC2013 # file names hold no spaces
  for f in $(sed -n '/^Files:/,/^[^ ]/s/^ [0-9a-f]\{32\} [0-9]* //p' "$dsc"); do
    [ -f "$tmp/$f" ] && continue
    if [ -f "$manual_downloads/$f" ]; then
      cp "$manual_downloads/$f" "$tmp/"
    else
      missing+=("$f")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    rm -rf "$tmp"
    die "the mirror did not serve ${missing[*]} (source of $pkg $version).
  Put these files into $manual_downloads and run this again;
  they are checked against the signed $pkg .dsc before use."
  fi
  (cd "$tmp" && dpkg-source -x "$dsc" unpacked >&2) || die "dpkg-source could not unpack $pkg $version"
  rm -rf "$dir"
  mv "$tmp/unpacked" "$dir"
  rm -rf "$tmp"
  touch "$dir/.unpacked"
  echo "$dir"
}

# --- parts ----------------------------------------------------------------

cmake_cross() {
  cmake -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DPYXTON_WIN_DEPS="$prefix" \
    -DCMAKE_BUILD_TYPE=Release \
    "$@"
}

build_qt() { # $1 build dir, $2 staging dir (DESTDIR)
  local src
  src=$(fetch_source qt6-base "$(installed_source_version qt6-base-dev-tools)")
  # Qt 6.4 builds its DirectWrite font database only with Direct2D, but the
  # platform plugin asks for it whenever DirectWrite 3 is there: without
  # Direct2D, qwindows.dll does not link. The plugin is made to ask only
  # when Direct2D is on; otherwise it keeps its default, GDI font database.
  local plugin=$src/src/plugins/platforms/windows/qwindowsintegration.cpp
  sed -i 's/^#if QT_CONFIG(directwrite3)$/#if QT_CONFIG(directwrite3) \&\& QT_CONFIG(direct2d)/' "$plugin"
  [ "$(grep -c '^#if QT_CONFIG(directwrite3) && QT_CONFIG(direct2d)$' "$plugin")" -eq 2 ] ||
    die "$plugin does not read as the DirectWrite fix expects"
  local t0=$SECONDS
  # Debian's repack keeps the bundled code Windows needs (freetype, harfbuzz,
  # libpng, pcre2, zlib); there is no system copy of them for MinGW here.
  cmake_cross -S "$src" -B "$1" \
    -DCMAKE_INSTALL_PREFIX="$prefix/qt" \
    -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DBUILD_SHARED_LIBS=ON \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_vulkan=OFF \
    -DFEATURE_dbus=OFF -DFEATURE_sql=OFF -DFEATURE_network=OFF \
    -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF \
    -DFEATURE_tabletevent=OFF -DFEATURE_testlib=ON \
    -DFEATURE_icu=OFF -DFEATURE_glib=OFF -DFEATURE_zstd=OFF \
    -DFEATURE_jpeg=OFF -DFEATURE_direct2d=OFF -DFEATURE_pdf=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF \
    -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF \
    -DFEATURE_system_png=OFF -DFEATURE_pkg_config=OFF -DFEATURE_androiddeployqt=OFF
  say "qt: configured in $((SECONDS - t0)) s"
  t0=$SECONDS
  nice -n 10 cmake --build "$1" -j "$jobs"
  say "qt: built in $((SECONDS - t0)) s"
  DESTDIR=$2 cmake --install "$1" >/dev/null
}

build_lhasa() {
  local src
  src=$(fetch_source lhasa "$(installed_source_version liblhasa-dev)")
  rm -rf "$1" && cp -a "$src" "$1"
  (
    cd "$1"
    [ -x configure ] || autoreconf -fi >/dev/null
    ./configure -q --host="$triple" --prefix="$prefix/lhasa" \
      --enable-static --disable-shared \
      CC="$triple-gcc-posix" AR="$triple-gcc-ar-posix" RANLIB="$triple-gcc-ranlib-posix" CFLAGS=-O2
    # Only the library: the lha program and the tests are not needed.
    make -s -j "$jobs" -C lib
    make -s -C lib install DESTDIR="$2"
    make -s install-pkgconfigDATA DESTDIR="$2"
  )
  # libtool's archive records paths of the staging area; the .a is enough.
  rm -f "$2$prefix"/lhasa/lib/*.la
}

build_z80ex() {
  local src
  src=$(fetch_source z80ex "$(installed_source_version libz80ex-dev)")
  cmake_cross -S "$src" -B "$1" -DCMAKE_INSTALL_PREFIX="$prefix/z80ex"
  cmake --build "$1" -j "$jobs"
  DESTDIR=$2 cmake --install "$1" >/dev/null
  # Upstream builds a DLL beside each static library; only the static ones
  # are kept, so nothing else has to travel with the program.
  local out=$2$prefix/z80ex
  rm -rf "${out:?}/bin" "$out"/lib*/*.dll.a
  # The headers sit in include/z80ex/ as on Debian, whatever upstream does.
  if [ ! -f "$out/include/z80ex/z80ex.h" ] && [ -f "$out/include/z80ex.h" ]; then
    mkdir -p "$out/include/z80ex"
    mv "$out"/include/*.h "$out/include/z80ex/"
  fi
  [ -f "$out/include/z80ex/z80ex.h" ] && ls "$out"/lib*/libz80ex.a >/dev/null
}

build_gtest() {
  local version
  version=$(installed_source_version libgtest-dev)
  [ -f /usr/src/googletest/CMakeLists.txt ] || die "/usr/src/googletest is missing (package googletest)"
  cmake_cross -S /usr/src/googletest -B "$1" -DCMAKE_INSTALL_PREFIX="$prefix/gtest" \
    -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -DBUILD_SHARED_LIBS=OFF \
    -Dgtest_disable_pthreads=OFF -DPYXTON_GTEST_VERSION="$version"
  cmake --build "$1" -j "$jobs"
  DESTDIR=$2 cmake --install "$1" >/dev/null
}

# A part's recipe: its build function, the helper that configures it and
# the Debian version it is built from. How sources are fetched, comments and
# the layout of this file do not count.
part_hash() {
  local part=$1 versions
  case $part in
    qt) versions=$(installed_source_version qt6-base-dev-tools) ;;
    lhasa) versions=$(installed_source_version liblhasa-dev) ;;
    z80ex) versions=$(installed_source_version libz80ex-dev) ;;
    gtest) versions=$(installed_source_version libgtest-dev) ;;
  esac
  {
    echo "$key $versions"
    declare -f "build_$part" cmake_cross
  } | sha256sum | cut -c1-16
}

# Builds a part unless its stamp says the installed copy matches the recipe.
# The build installs into a staging directory that replaces the part only
# when everything succeeded; the stamp comes last.
ensure_part() {
  local part=$1 hash
  hash=$(part_hash "$part")
  local stamp=$prefix/$part.stamp
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$hash" ]; then
    return
  fi
  # Two runs at once (the test command and a hand-started one) build a
  # part once: the second waits for the first and finds its stamp.
  local lock
  mkdir -p "$root"
  exec {lock}>"$root/$part.lock"
  if ! flock -n "$lock"; then
    say "waiting for another run that is building $part"
    flock "$lock"
  fi
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$hash" ]; then
    return
  fi
  say "building $part for Windows (recipe $hash)"
  local work=$root/build/$part-$hash
  local stage=$work.stage
  mkdir -p "$work" "$prefix"
  rm -rf "$stage"
  local t0=$SECONDS
  # A subshell of its own keeps `set -e` in force inside the build.
  local rc=0
  set +e
  (
    set -e
    "build_$part" "$work" "$stage"
  )
  rc=$?
  set -e
  if [ "$rc" -ne 0 ]; then
    rmdir "$work" 2>/dev/null || die "$part failed to build; its build directory is $work"
    die "$part failed"
  fi
  [ -d "$stage$prefix/$part" ] || die "$part installed nothing into $stage$prefix/$part"
  rm -f "$stamp"
  rm -rf "${prefix:?}/$part"
  mv "$stage$prefix/$part" "$prefix/$part"
  echo "$hash" >"$stamp"
  rm -rf "$work" "$stage"
  say "$part done in $((SECONDS - t0)) s: $prefix/$part ($(du -sh "$prefix/$part" | cut -f1))"
}

usage() {
  sed -n '2,9p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

tools=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev
  dpkg-dev autoconf automake libtool make debian-archive-keyring)

# One dpkg-query for all of them keeps a cached run quick; deps.sh installs
# whatever is missing.
ensure_tools() {
  local installed
  installed=$(dpkg-query -W -f='${db:Status-Abbrev}\n' "${tools[@]}" 2>/dev/null | grep -c '^ii') || true
  [ "$installed" -eq ${#tools[@]} ] && return
  # shellcheck source=scripts/deps.sh disable=SC1091
  . "$here/deps.sh"
  ensure_packages "${tools[@]}"
}

failed=()
# Builds each part named, going on past a failure so the others are there;
# the exit status reports any that failed.
build_parts() {
  local part rc
  for part in "$@"; do
    set +e
    (ensure_part "$part")
    rc=$?
    set -e
    [ "$rc" -eq 0 ] || failed+=("$part")
  done
  if [ ${#failed[@]} -gt 0 ]; then
    die "not built: ${failed[*]} (see the messages above)"
  fi
}

[ $# -eq 1 ] || usage
case $1 in
  --print-prefix) echo "$prefix" ;;
  libs)
    ensure_tools
    build_parts gtest lhasa z80ex
    ;;
  qt)
    ensure_tools
    build_parts qt
    ;;
  all)
    ensure_tools
    build_parts gtest lhasa z80ex qt
    ;;
  *) usage ;;
esac
