#!/usr/bin/env bash
# Runs every libFuzzer target in a build folder for a bounded time each, starting from
# the target's seed inputs in tests/fuzz/corpus/<target>/ where there are any.
set -euo pipefail
dir=$1 seconds=$2
root=$(cd "$(dirname "$0")/.." && pwd)
shopt -s nullglob
# Inputs that crash a target are kept in the build folder, never in the source tree.
artifacts="$dir/fuzz-artifacts"
mkdir -p "$artifacts"
for fuzzer in "$dir"/tests/fuzz/fuzz_*; do
  [ -x "$fuzzer" ] || continue
  name=$(basename "$fuzzer")
  corpus=$(mktemp -d)
  seeds=("$root/tests/fuzz/corpus/$name"/*)
  [ ${#seeds[@]} -eq 0 ] || cp "${seeds[@]}" "$corpus/"
  echo "Fuzzing $name for ${seconds}s"
  "$fuzzer" -artifact_prefix="$artifacts/$name-" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$corpus" 2>&1 | tail -n 5
  rm -rf "$corpus"
done
