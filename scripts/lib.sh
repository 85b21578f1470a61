# Shared by the scripts: configure once, build with Ninja.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${VELMORIX_JOBS:-$(nproc)}"

# ccache keys use paths relative to the checkout, so a clone in another
# folder (CI's) hits what this one compiled. The working directory is left
# out of the key: it differs per clone and only feeds debug information.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"

# The sanitizer build every test runs in; scripts/test and scripts/build-times
# configure it alike.
test_cmake_args=(-DCMAKE_BUILD_TYPE=Debug -DVELMORIX_SANITIZE=ON -DVELMORIX_BUILD_TESTS=ON)

configure() { # <build dir> <cmake args…>
  local dir="$1"; shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$root" -B "$dir" -G Ninja "$@"
  else
    cmake "$dir" "$@" >/dev/null
  fi
}

configure_and_build() { # <build dir> <cmake args…>
  local dir="$1"; shift
  configure "$dir" "$@"
  cmake --build "$dir" -j "$jobs"
}
