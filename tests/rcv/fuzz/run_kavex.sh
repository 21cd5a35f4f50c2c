#!/bin/bash
# Builds the framed raw-stream fuzz target with clang (libFuzzer, AddressSanitizer, UBSan) and runs
# it on the format-16 seeds of the raw-format corpus (without their format byte), in one process.
# Usage: tests/rcv/fuzz/run_kavex.sh [seconds] [build dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
secs=${1:-60}
build=${2:-$root/build-fuzz}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRCV_SANITIZE=ON -DRCV_BENCH=OFF >/dev/null
cmake --build "$build" --target nav source stream ipc gnss runtime platform -j${RCV_FUZZ_BUILD_JOBS:-3}
libs=()
for l in nav source stream ipc gnss runtime platform; do libs+=("$build/$l/lib$l.a"); done
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$root" \
  "$root/tests/rcv/fuzz/fuzz_kavex.cpp" "$root"/rcv/*.cpp \
  "${libs[@]}" -lpthread -lrt -lm -o "$build/fuzz_kavex"
work=$(mktemp -d)
for f in "$root"/tests/rcv/fuzz/corpus/kavex_*; do tail -c +2 "$f" > "$work/$(basename "$f")"; done
"$build/fuzz_kavex" -max_total_time="$secs" -max_len=40000 -print_final_stats=1 "$work"
echo "corpus grown in $work"
