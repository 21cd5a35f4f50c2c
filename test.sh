#!/usr/bin/env bash
# Checks the format of every C and C++ file, builds the Release configuration
# run.sh uses and everything with AddressSanitizer and UndefinedBehaviorSanitizer
# (the first with warnings as errors), runs the ThreadSanitizer pass and every test.
set -euo pipefail
cd "$(dirname "$0")"

# What the commands below use: the build (cmake, g++, ninja, GoogleTest, Google
# Benchmark) and the tests' independent oracles (Python modules, PROJ's cct,
# GeographicLib, gpsdecode, the time-zone data) and the format check.
PACKAGES=(cmake g++ ninja-build libgtest-dev libbenchmark-dev python3 python3-crcmod python3-numpy
          python3-erfa python3-scipy proj-bin libgeographiclib-dev geographiclib-tools gpsd-clients tzdata
          python3-nmea2 gpsd zlib1g-dev python3-canmatrix libmbedtls-dev python3-pyftpdlib openssl gzip
          clang-format picocom socat)
missing=()
for p in "${PACKAGES[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -eq 0 ]; then
        SUDO=""
    elif command -v sudo >/dev/null 2>&1; then
        SUDO="sudo"
    else
        echo "test.sh: missing packages: ${missing[*]}; install them as root with: apt-get install ${missing[*]}" >&2
        exit 1
    fi
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

BUILD=${BUILD_DIR:-build-asan}
JOBS=$(nproc)

# Every C and C++ file under version control follows .clang-format.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' | xargs -0 -r clang-format --dry-run --Werror
fi

# The Release build run.sh makes, in its build folder, with warnings as errors:
# the system tests start these programs through run.sh, so they find them built
# (under run.sh's build lock: a run.sh started meanwhile waits for it).
mkdir -p build-run
(
    flock 9
    cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=Release -DRCV_BENCH=OFF -DRCV_WERROR=ON >/dev/null
    cmake --build build-run -j "$JOBS" --target hal_module mainapp_sim
) 9>build-run/.build.lock

# What waits on the clock and what keeps the processors busy run side by side.
# The system cases (the shipped programs in real time) start as soon as run.sh's
# build exists and run at the normal priority; the test programs run at the
# lowest (nice 19), and the two sanitizer builds only on what is left of the
# processors (SCHED_IDLE), so neither starves a receiver whose rates a case
# judges, nor the ThreadSanitizer pass, which runs beside the second build.
# With arguments (a subset of the suite) everything runs in one ctest, after
# the builds, as before.
IDLE=(chrt --idle 0)
"${IDLE[@]}" true 2>/dev/null || IDLE=(nice -n 19)
BG_PIDS=()
BG_LOGS=()
# Starts a command in a process group of its own, its output kept for the end.
start_beside() {
    local log=$1
    shift
    setsid "$@" >"$log" 2>&1 &
    BG_PIDS+=($!)
    BG_LOGS+=("$log")
}
# Waits for what runs beside and shows its output; fails if any of it failed.
finish_beside() {
    local status=0 i
    for i in "${!BG_PIDS[@]}"; do
        wait "${BG_PIDS[$i]}" || status=1
        echo "---- ${BG_LOGS[$i]} ----"
        cat "${BG_LOGS[$i]}"
    done
    BG_PIDS=()
    return "$status"
}
stop_beside() {
    local i
    for i in "${!BG_PIDS[@]}"; do
        kill -TERM -- "-${BG_PIDS[$i]}" 2>/dev/null || true
        wait "${BG_PIDS[$i]}" 2>/dev/null || true
        cat "${BG_LOGS[$i]}" 2>/dev/null || true
    done
}
trap stop_beside EXIT
SPLIT=0
[ $# -eq 0 ] && SPLIT=1
if [ $SPLIT -eq 1 ]; then
    start_beside build-run/system-cases.log ctest --test-dir build-run -L system --output-on-failure -j "$JOBS"
fi

# ThreadSanitizer pass over the programs that test concurrent use of shared state,
# and over module-level programs (the module's tasks in the test process, the
# MainApp stand-in beside it).
TSAN_TESTS=(runtime_test_trace ptl_test_asc_codec gnss_test_coord gnss_test_models gnss_test_gtime ins_test_igt_config
            gnss_test_pntpos hal_test_lock_order_e2e hal_test_shell_tasks hal_test_nav_e2e hal_test_spp_e2e
            hal_test_startup hal_test_ins_timed_e2e)
cmake -S . -B "$BUILD-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRCV_TSAN=ON -DRCV_BENCH=OFF
"${IDLE[@]}" cmake --build "$BUILD-tsan" -j "$JOBS" --target "${TSAN_TESTS[@]}"
TSAN_RUN=(env "TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1}" nice -n 19 ctest --test-dir "$BUILD-tsan" --output-on-failure
          -j "$JOBS" -R "^($(IFS='|'; echo "${TSAN_TESTS[*]}"))\$")
if [ $SPLIT -eq 1 ]; then
    start_beside "$BUILD-tsan/tsan-pass.log" "${TSAN_RUN[@]}"
else
    "${TSAN_RUN[@]}"
fi

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRCV_SANITIZE=ON -DRCV_BENCH=OFF
"${IDLE[@]}" cmake --build "$BUILD" -j "$JOBS"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
if [ $SPLIT -eq 1 ]; then
    # Two test programs per processor: more than half of their time is spent
    # waiting (on the clock, on the oracles' processes, on their clients).
    status=0
    nice -n 19 ctest --test-dir "$BUILD" --output-on-failure -j $((JOBS * 2)) -LE system || status=$?
    finish_beside || status=1
    exit "$status"
fi
cd "$BUILD"
ctest --output-on-failure -j "$JOBS" "$@"
