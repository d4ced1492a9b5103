# Installs the Debian packages Pyxton needs, only those that are missing.
# Sourced by the run and test scripts.

pyxton_packages=(
  cmake ninja-build g++ pkgconf
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev fonts-dejavu-core
  clang libclang-rt-14-dev
  xvfb xauth xdotool libx11-dev
  liblhasa-dev zlib1g-dev libz80ex-dev qt6-multimedia-dev sox
  clang-format clang-tidy dpkg-dev file
  help2man lintian libz80ex-dev pasmo ccache
  gcc-avr avr-libc libsimavr-dev
)

ensure_packages() {
  local missing=() p
  for p in "${pyxton_packages[@]}" "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Every run builds from a fresh tree (CI clones anew), so the compiler's own
# cache, kept outside the checkout, is what makes a second run quick. Paths are
# hashed relative to the checkout so that a clone elsewhere still hits.
use_compiler_cache() {
  command -v ccache >/dev/null || return 0
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/pyxton/ccache}"
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
  export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-8G}"
}
