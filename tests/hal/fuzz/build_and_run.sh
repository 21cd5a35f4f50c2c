#!/bin/bash
# Builds the command-layer fuzz target with clang (libFuzzer, AddressSanitizer, UBSan) and runs it on
# a copy of the committed corpus.  Usage: tests/hal/fuzz/build_and_run.sh [seconds] [build dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
secs=${1:-600}
build=${2:-$root/build-fuzz}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRCV_SANITIZE=ON -DRCV_BENCH=OFF -DRCV_FUZZ=ON >/dev/null
cmake --build "$build" --target fuzz_command -j3
work=$(mktemp -d)
cp "$root"/tests/hal/fuzz/corpus/* "$work/"
(cd "$(mktemp -d)" && "$build/tests/hal/fuzz/fuzz_command" -jobs=1 -max_total_time="$secs" -max_len=9000 \
  -print_final_stats=1 "$work")
echo "corpus grown in $work"
