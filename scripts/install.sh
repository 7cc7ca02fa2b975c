#!/usr/bin/env bash
# Builds the Debian package of Velmora Postvane and installs it through apt, which
# brings in what it depends on; "Velmora Postvane" then shows in the desktop's menu.
# `sudo apt-get remove velmora-postvane` takes it away again. Uses sudo when not root.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-package
"$root/scripts/install-deps.sh" package

# Debian's own compiler and linker flags (hardening included), as its packages get.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=None -DVP_BUILD_TESTS=OFF -DVP_BUILD_BENCH=OFF \
  "-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$build" -j "$(nproc)"
rm -rf "$build/deb"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$build/deb"

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
packages=("$build"/deb/*.deb)
"${sudo[@]}" apt-get install -y "${packages[@]}"
