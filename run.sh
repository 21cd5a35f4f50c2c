#!/usr/bin/env bash
# Builds the module and starts it on the simulated board together with the
# MainApp stand-in (installs what is missing with apt-get on a Debian machine).
# A board reboot (exit status 3) starts both again; HalExit, Ctrl-C, SIGTERM or
# SIGHUP ends all.
set -euo pipefail
cd "$(dirname "$0")"

# picocom and socat: the serial-port terminal and the control-socket client README names.
PACKAGES=(cmake g++ ninja-build libgtest-dev libbenchmark-dev libmbedtls-dev zlib1g-dev picocom socat)
missing=()
for p in "${PACKAGES[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -eq 0 ]; then
        SUDO=""
    elif command -v sudo >/dev/null 2>&1; then
        SUDO="sudo"
    else
        echo "run.sh: missing packages: ${missing[*]}; install them as root with: apt-get install ${missing[*]}" >&2
        exit 1
    fi
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

BUILD=${BUILD_DIR:-build-run}
# Runs started side by side configure and build one after the other (the lock is
# the build directory's own file; test.sh takes it too).
mkdir -p "$BUILD"
(
    flock 9
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRCV_BENCH=OFF >/dev/null
    cmake --build "$BUILD" --target hal_module mainapp_sim -j "$(nproc)"
) 9>"$BUILD/.build.lock"

export RCV_ROOT=${RCV_ROOT:-$PWD/rcvroot}
if ! mkdir -p "$RCV_ROOT"/{ram0,tffs0,tffs1,sd0a,vxnfs,run} 2>/dev/null || ! chmod 700 "$RCV_ROOT" 2>/dev/null ||
    [ ! -w "$RCV_ROOT/run" ]; then
    echo "run.sh: the data root $RCV_ROOT cannot be made or written; set RCV_ROOT to a directory of yours." >&2
    exit 1
fi
# One receiver per data root: while one runs on it (its module holds
# run/receiver.lock), a second start leaves the root's files alone and stops.
if ! { flock -n 9; } 9>>"$RCV_ROOT/run/receiver.lock"; then
    holder=$(sed -n 1p "$RCV_ROOT/run/receiver.lock" 2>/dev/null || true)
    echo "run.sh: the data root $RCV_ROOT is in use by ${holder:-another receiver}; stop that receiver first, or give this one its own RCV_ROOT." >&2
    exit 1
fi
# The configuration file start-up falls back to while the board's file store has
# none (a SAVECONFIG stores the receiver's own): ICOM1, the TCP server users
# connect to, on RCV_ICOM1_PORT (6666) answering commands (modes AUTO), the other
# network ports off.
RCV_ICOM1_PORT=${RCV_ICOM1_PORT:-6666}
# ICOM1 answers every command without a login: its TCP servers listen on the
# loopback address unless the user names another (0.0.0.0 for every address).
export RCV_NET_LISTEN_ADDRESS=${RCV_NET_LISTEN_ADDRESS:-127.0.0.1}
printf '[Port]\nnet_1_config = TCP :%s\nnet_1_mode = AUTO AUTO\nnet_2_config = DISABLED\nnet_3_config = DISABLED\nnet_4_config = DISABLED\n' \
    "$RCV_ICOM1_PORT" >"$RCV_ROOT/tffs1/cnf.ini"

# The GNSS scenario behind the simulated basebands: a navigation block (the
# 65,880-byte NavBlock image), the receiver's ECEF position and the board's BeiDou
# start time ("week,second"; the scenario starts at the block's first toe, so the
# default start puts the clock there).  RCV_SIM_SCENARIO_NAV= (empty) runs without.
export RCV_SIM_SCENARIO_NAV=${RCV_SIM_SCENARIO_NAV-$PWD/tests/gnss/data/pntpos/nav.bin}
export RCV_SIM_SCENARIO_POS=${RCV_SIM_SCENARIO_POS:--2244907.763911,4706547.002970,3660586.527572}
export RCV_SIM_BDT_START=${RCV_SIM_BDT_START:-944,345586}
# A real sky: the ionosphere and troposphere, the satellites' group delays and the
# navigation messages on the air (each turned off with 0).
export RCV_SIM_SCENARIO_ATMOSPHERE=${RCV_SIM_SCENARIO_ATMOSPHERE:-1}
export RCV_SIM_SCENARIO_GROUP_DELAYS=${RCV_SIM_SCENARIO_GROUP_DELAYS:-1}
export RCV_SIM_SCENARIO_NAV_MESSAGES=${RCV_SIM_SCENARIO_NAV_MESSAGES:-1}
# The vehicle the board rides (the sky, the IMU chip and the MainApp stand-in's
# truth all follow it): "stationary", "straight SPEED [HEADING]", "circle RADIUS
# SPEED [HEADING]" or "heave AMPLITUDE PERIOD [SPEED [HEADING]]" from the
# scenario's position and start time.  The IMU chip is attached once an IMU type
# is configured (SETINSTYPE, SAVECONFIG and a restart).
export RCV_SIM_TRAJECTORY=${RCV_SIM_TRAJECTORY:-stationary}
# Its ephemerides become the stored navigation file's backup (the block, then the
# 16-byte save time, here the block's toe): with no copy in the file store the
# start-up restores it and hands it to MainApp and both decoders, as after a warm
# restart.
if [ -n "$RCV_SIM_SCENARIO_NAV" ] && [ -r "$RCV_SIM_SCENARIO_NAV" ]; then
    { cat "$RCV_SIM_SCENARIO_NAV"; printf '\x80\x19\xc4\x65\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00'; } \
        >"$RCV_ROOT/tffs1/eph.dat"
fi

sim=""
# The stand-in ends within 2 s of SIGTERM; one that does not is killed.
stop_sim() {
    [ -n "$sim" ] || return 0
    kill "$sim" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$sim" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$sim" 2>/dev/null || true
    wait "$sim" 2>/dev/null || true
    sim=""
}
trap 'stop_sim' EXIT
trap '' INT  # Ctrl-C reaches the module, which stops cleanly
module=""
trap '[ -n "$module" ] && kill -TERM "$module" 2>/dev/null' TERM HUP

while true; do
    # A run beside that builds in the same directory (its start) finishes linking first.
    { flock -s 8; } 8>"$BUILD/.build.lock"
    "$BUILD/apps/mainapp_sim" --root "$RCV_ROOT" &
    sim=$!
    status=0
    "$BUILD/apps/hal_module" --root "$RCV_ROOT" --pty COM2 <&0 &  # keeps the terminal as its input
    module=$!
    # wait returns early when a trapped signal comes: wait again for the module's end.
    while true; do
        wait "$module" && status=0 || status=$?
        kill -0 "$module" 2>/dev/null || break
    done
    module=""
    stop_sim
    if [ "$status" -ne 3 ]; then exit "$status"; fi
    cause=$(sed -n 's/^reboot, .*cause: //p' "$RCV_ROOT/board/events.log" 2>/dev/null | tail -n 1)
    echo "board rebooted${cause:+ (cause: $cause)}: starting the module again"
done
