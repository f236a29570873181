#!/bin/sh
# Sets up, builds and starts Zelvixora. With no counter attached, the
# counter simulator is started first as COM0 and stopped when the window closes.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/scripts/install-deps.sh"
"$ROOT/scripts/build.sh"
BIN="$ROOT/build"

counter_attached() {
    for dev in /dev/ttyUSB* /dev/ttyACM*; do
        [ -e "$dev" ] && return 0
    done
    for link in "$HOME"/.zelvixora/COM*; do
        [ -e "$link" ] && return 0
    done
    return 1
}

SIM_PID=""
cleanup() {
    if [ -n "$SIM_PID" ]; then
        kill "$SIM_PID" 2>/dev/null || true
        wait "$SIM_PID" 2>/dev/null || true
    fi
}
trap cleanup EXIT INT TERM

if ! counter_attached; then
    echo "No counter attached: starting the simulator as COM0."
    SIM_LOG=$(mktemp)
    "$BIN/sim/zelvix-sim" --com 0 --noise 2 >"$SIM_LOG" 2>&1 &
    SIM_PID=$!
    # Wait until the simulator says its link is in place.
    for _ in $(seq 50); do
        [ -s "$SIM_LOG" ] && break
        kill -0 "$SIM_PID" 2>/dev/null || break
        sleep 0.1
    done
    cat "$SIM_LOG"
fi

"$BIN/app/zelvixora"
