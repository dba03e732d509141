#!/usr/bin/env bash
# Installs what is missing, builds a Release, lays out the program folder dist/ with the
# programs side by side, makes a sample firmware image when there is none, starts the
# simulated gateway and then the configurator from dist/ with the simulator's port in its
# Update Device wizard; closing the configurator stops the simulator too. Any arguments go
# to the configurator, e.g. `bash scripts/run.sh --port /dev/ttyUSB0`. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display: neither DISPLAY nor WAYLAND_DISPLAY is set, so the configurator cannot open its window (try: xvfb-run -a bash scripts/run.sh)." >&2
    exit 1
fi

bash scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
# The programs are shipped side by side in one folder; MASTER, PROJECTS and the settings
# file appear beside them when the configurator first starts.
cmake --install build/release --prefix dist >/dev/null

# A sample firmware image, so that the whole road can be tried without a device: random
# bytes, not a real firmware. An image that is already there is left alone.
sample_firmware=dist/MASTER/sim52813.sim
sample_firmware_size=131072
if [ ! -e "$sample_firmware" ]; then
    mkdir -p dist/MASTER
    head -c "$sample_firmware_size" /dev/urandom >"$sample_firmware"
    echo "Made a sample firmware image of random bytes: $sample_firmware"
fi

# The simulated gateway on a pseudo-terminal, paced like the real serial line. Its standard
# input is a pipe from this script, so it also ends when this script dies.
sim_baud=115200
sim_start_timeout_tenths=100
run_dir=$(mktemp -d)
sim_pid=
stop_simulator() {
    if [ -n "$sim_pid" ]; then
        kill -TERM "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    rm -rf "$run_dir"
}
trap stop_simulator EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
coproc SIM { exec dist/sim_gateway --baud "$sim_baud" >"$run_dir/port" 2>"$run_dir/errors"; }
sim_pid=$SIM_PID
sim_in=${SIM[1]}
sim_out=${SIM[0]}
port=
for _ in $(seq "$sim_start_timeout_tenths"); do
    if [ "$(wc -l <"$run_dir/port")" -ge 1 ]; then
        port=$(head -n 1 "$run_dir/port")
        break
    fi
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$port" ]; then
    echo "The simulated gateway did not start:" >&2
    cat "$run_dir/errors" >&2
    exit 1
fi
echo "Simulated gateway on $port ($sim_baud baud); choose it in the Update Device wizard."

# Neither the configurator nor the updater it starts keeps the simulator's pipe open.
status=0
dist/fwrodedadire --port "$port" "$@" {sim_in}>&- {sim_out}<&- || status=$?
exit "$status"
