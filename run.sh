#!/usr/bin/env bash
# Builds the module and starts it on the simulated board together with the
# MainApp stand-in (installs what is missing with apt-get on a Debian machine).
# A board reboot (exit status 3) starts both again; HalExit or Ctrl-C ends all.
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(cmake g++ ninja-build libgtest-dev libbenchmark-dev)
missing=()
for p in "${PACKAGES[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
    SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

BUILD=${BUILD_DIR:-build-run}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRCV_BENCH=OFF >/dev/null
cmake --build "$BUILD" --target hal_module mainapp_sim -j "$(nproc)"

export RCV_ROOT=${RCV_ROOT:-$PWD/rcvroot}
# ICOM1, the TCP server users connect to, answers commands (input and output mode AUTO).
export RCV_CNF_MODE_ICOM1=${RCV_CNF_MODE_ICOM1:-AUTO AUTO}
mkdir -p "$RCV_ROOT"/{ram0,tffs0,tffs1,sd0a,vxnfs,run}
chmod 700 "$RCV_ROOT"

sim=""
stop_sim() { [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null; sim=""; }
trap 'stop_sim' EXIT
trap '' INT  # Ctrl-C reaches the module, which stops cleanly

while true; do
    "$BUILD/apps/mainapp_sim" --root "$RCV_ROOT" &
    sim=$!
    status=0
    "$BUILD/apps/hal_module" --root "$RCV_ROOT" --pty COM2 || status=$?
    stop_sim
    if [ "$status" -ne 3 ]; then exit "$status"; fi
    echo "board rebooted: starting the module again"
done
