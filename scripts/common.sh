# Shared by the project's scripts: set-up of the machine and of a build.
# Source it; it stops the calling script on the first failure.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=$(nproc 2>/dev/null || echo 2)

# What a build of the libraries, the programs and the examples needs; the
# README's requirements quote this list (a test compares them).
BUILD_PACKAGES=(cmake g++ make pkg-config libcli11-dev nlohmann-json3-dev robin-map-dev libsodium-dev)
# What the test suite (scripts/test --quick) needs beyond the build.
TEST_PACKAGES=(libgtest-dev libgmock-dev)
# The trust tests sign their fixtures with minisign while they build.
TEST_PACKAGES+=(minisign)
# Building the Debian packages needs dpkg-shlibdeps and file; the install
# tests check them with lintian.
TEST_PACKAGES+=(dpkg-dev file lintian)
# dpkg-buildpackage builds them with debhelper (debian/rules); the API
# reference in them needs the packages of DOCS_PACKAGES.
TEST_PACKAGES+=(debhelper)
# The API reference (scripts/docs; the tests build it too). Its filters of
# the guides run with python3.
DOCS_PACKAGES=(doxygen python3)
TEST_PACKAGES+=("${DOCS_PACKAGES[@]}")
# What the hardening stages of scripts/test add: valgrind, clang's fuzzer
# runtime, and the fresh Debian root in which the README's commands run.
HARDENING_PACKAGES=(valgrind clang libclang-rt-dev mmdebstrap)
# scripts/bench runs Google Benchmark and draws its chart with matplotlib;
# it signs a library with minisign for the catalog's rows.
BENCH_PACKAGES=(libbenchmark-dev python3 python3-matplotlib minisign)

# Each step says how long the script has run, so a log shows what each
# stage costs.
step() { printf '\n==> [%02d:%02d] %s\n' $((SECONDS / 60)) $((SECONDS % 60)) "$*"; }
fail() { printf '\nerror: %s\n' "$*" >&2; exit 1; }
trap 'fail "command failed (exit $?): $BASH_COMMAND"' ERR

# install_packages PACKAGE...: those that are missing.
install_packages() {
  local missing=() package wanted=("$@")
  for package in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' \
      || missing+=("$package")
  done
  if [ ${#missing[@]} -eq 0 ]; then
    step "All required packages are installed"
    return
  fi
  [ "$(id -u)" -eq 0 ] || fail "missing packages (${missing[*]}); run as root or install them"
  step "Installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
}

# configure_and_build BUILD_DIR [cmake options...]
configure_and_build() {
  local dir=$1; shift
  step "Configuring $dir"
  cmake -S "$ROOT" -B "$dir" "$@"
  step "Building $dir"
  cmake --build "$dir" -j "$JOBS"
}
