#!/usr/bin/env bash
# Installs the Debian packages that are missing: "run" for building and running the
# program, "package" for building its Debian package as well, "test" for the tests and
# the package, "bench" for the tests and the benchmarks. Uses sudo when not root.
set -euo pipefail

run_packages=(cmake g++ qt6-base-dev qtkeychain-qt6-dev libssl-dev fonts-liberation2 libgl-dev
              librsvg2-bin)
package_packages=(dpkg-dev file)
test_packages=(libgtest-dev libgmock-dev dbus gnome-keyring libsecret-tools python3-aiosmtpd
               sharutils iproute2 util-linux clang libclang-rt-14-dev openssl
               desktop-file-utils appstream lintian dovecot-core dovecot-pop3d)
# The competing tools the benchmarks run side by side with ours.
bench_packages=(fetchmail mpop curl msmtp)
# The POP3 benchmark's instruction counts (run_bench.py --callgrind).
bench_packages+=(valgrind)

wanted=("${run_packages[@]}")
case ${1:-run} in
  package) wanted+=("${package_packages[@]}") ;;
  test) wanted+=("${package_packages[@]}" "${test_packages[@]}") ;;
  bench) wanted+=("${package_packages[@]}" "${test_packages[@]}" "${bench_packages[@]}") ;;
esac

missing=()
for package in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
