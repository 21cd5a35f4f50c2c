#!/bin/bash
# Builds an RTCM fuzz target with clang (libFuzzer, AddressSanitizer, UBSan) and runs it on a copy of
# its committed seed corpus (tests/gnss/fuzz/corpus for RTCM 3, corpus_rtcm2 for RTCM 2), in one process.
# Usage: tests/gnss/fuzz/build_and_run.sh [seconds] [build dir] [rtcm3|rtcm2|rinex_file|rinex_stream|nmea|solution]
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
secs=${1:-60}
build=${2:-$root/build-fuzz}
codec=${3:-rtcm3}
case "$codec" in
  rtcm3) srcs=("$root"/gnss/rtcm3_*.cpp); corpus=$root/tests/gnss/fuzz/corpus ;;
  rtcm2) srcs=("$root"/gnss/rtcm2*.cpp "$root"/gnss/rtcm3_*.cpp); corpus=$root/tests/gnss/fuzz/corpus_rtcm2 ;;
  rinex_file|rinex_stream|nmea|solution)
    srcs=("$root"/gnss/rinex*.cpp "$root"/gnss/solution_*.cpp "$root"/gnss/nmea_parse.cpp)
    corpus=$root/tests/gnss/fuzz/corpus_$codec ;;
  *) echo "unknown codec $codec (rtcm3, rtcm2, rinex_file, rinex_stream, nmea or solution)" >&2; exit 2 ;;
esac
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRCV_SANITIZE=ON -DRCV_BENCH=OFF >/dev/null
cmake --build "$build" --target gnss -j${RCV_FUZZ_BUILD_JOBS:-3}
libs=()
for l in gnss runtime platform; do libs+=("$build/$l/lib$l.a"); done
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$root" \
  "$root/tests/gnss/fuzz/fuzz_$codec.cpp" "${srcs[@]}" \
  "${libs[@]}" -lpthread -lrt -lm -o "$build/fuzz_$codec"
work=$(mktemp -d)
cp "$corpus"/* "$work/"
"$build/fuzz_$codec" -max_total_time="$secs" -max_len=4096 -print_final_stats=1 "$work"
echo "corpus grown in $work"
