#!/bin/bash
# Builds the navigation-message fuzz target with clang (libFuzzer, AddressSanitizer, UBSan) and runs
# it on a copy of its committed seed corpus (tests/rcv/fuzz/navmsg_corpus), in one process.
# Usage: tests/rcv/fuzz/build_and_run_navmsg.sh [seconds] [build dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
secs=${1:-60}
build=${2:-$root/build-fuzz}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRCV_SANITIZE=ON -DRCV_BENCH=OFF >/dev/null
cmake --build "$build" --target rcv nav gnss source stream ipc runtime platform -j${RCV_FUZZ_BUILD_JOBS:-3}
libs=()
for l in rcv nav source stream ipc gnss runtime platform; do libs+=("$build/$l/lib$l.a"); done
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$root" \
  -I"$build/nav/generated" "$root/tests/rcv/fuzz/fuzz_navmsg.cpp" "$root"/rcv/kavex.cpp "$root"/rcv/checknav.cpp \
  "$root"/nav/*.cpp "${libs[@]}" "${libs[@]}" -lpthread -lrt -lm -o "$build/fuzz_navmsg"
work=$(mktemp -d)
cp "$root"/tests/rcv/fuzz/navmsg_corpus/* "$work/"
"$build/fuzz_navmsg" -max_total_time="$secs" -max_len=4240 -print_final_stats=1 "$work"
echo "corpus grown in $work"
