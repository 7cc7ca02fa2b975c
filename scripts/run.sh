#!/usr/bin/env bash
# Builds Velmora Postvane and starts it. The program moves into its working folder,
# where it keeps all of its files (VELMORA_HOME, by default ~/VelmoraPostvane).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" run
cmake -S "$root" -B "$root/build" -DVP_BUILD_TESTS=OFF -DVP_BUILD_BENCH=OFF >/dev/null
cmake --build "$root/build" --target velmora-postvane -j "$(nproc)"
exec "$root/build/app/velmora-postvane"
