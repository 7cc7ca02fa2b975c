#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test through ctest: once in a
# normal build, then the fuzz targets for a bounded time, then once more under
# AddressSanitizer and UndefinedBehaviorSanitizer. Test servers run inside a private network
# namespace, the secret store is a real gnome-keyring in a private D-Bus session.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
"$root/scripts/install-deps.sh" test

build() { # build DIR [cmake options...]
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -DVP_BUILD_BENCH=OFF "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

run_ctest() { # run_ctest DIR
  "$root/scripts/in-test-sandbox.sh" ctest --test-dir "$1" --output-on-failure -j "$jobs" --timeout 300
}

build "$root/build-test"
run_ctest "$root/build-test"
# What the normal build installs, its Debian package, and the installed program's start.
"$root/scripts/check-install.sh" "$root/build-test"

if [ -d "$root/tests/fuzz" ]; then
  CC=clang CXX=clang++ build "$root/build-fuzz" -DVP_FUZZ_ONLY=ON
  "$root/scripts/run-fuzzers.sh" "$root/build-fuzz" "${FUZZ_SECONDS:-20}"
fi

# The sanitizer run goes last, so its ctest summary closes the output.
build "$root/build-asan" -DVP_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest "$root/build-asan"

