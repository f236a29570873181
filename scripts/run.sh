#!/bin/sh
# Sets up, builds and starts Zelvixora. Installs packages only when one is
# missing and builds only the program and the simulator. With no counter
# attached, the counter simulator is started first as COM0 and stopped when
# the window closes.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${BUILD_DIR:-$ROOT/build}
"$ROOT/scripts/install-deps.sh" run
BUILD_DIR="$BIN" BUILD_TARGETS="zelvixora zelvix-sim" "$ROOT/scripts/build.sh"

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
SIM_LOG=""
cleanup() {
    if [ -n "$SIM_PID" ]; then
        kill "$SIM_PID" 2>/dev/null || true
        wait "$SIM_PID" 2>/dev/null || true
    fi
    if [ -n "$SIM_LOG" ]; then rm -f "$SIM_LOG"; fi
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

# Outside a desktop session there is no session bus, and the first program
# to ask for one would start a bus that outlives the window; this one ends
# with it.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ ! -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ]; then
    dbus-run-session -- "$BIN/app/zelvixora"
else
    "$BIN/app/zelvixora"
fi
