#!/bin/bash
# Builds the RTCM 3 fuzz target with clang (libFuzzer, AddressSanitizer, UBSan) and runs it on a copy of
# the committed seed corpus.  Usage: tests/gnss/fuzz/build_and_run.sh [seconds] [build dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
secs=${1:-60}
build=${2:-$root/build-fuzz}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRCV_SANITIZE=ON -DRCV_BENCH=OFF >/dev/null
cmake --build "$build" --target gnss -j4
libs=()
for l in gnss runtime platform; do libs+=("$build/$l/lib$l.a"); done
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$root" \
  "$root/tests/gnss/fuzz/fuzz_rtcm3.cpp" "$root"/gnss/rtcm3_*.cpp \
  "${libs[@]}" -lpthread -lrt -lm -o "$build/fuzz_rtcm3"
work=$(mktemp -d)
cp "$root"/tests/gnss/fuzz/corpus/* "$work/"
"$build/fuzz_rtcm3" -max_total_time="$secs" -max_len=4096 -print_final_stats=1 "$work"
echo "corpus grown in $work"
