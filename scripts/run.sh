#!/usr/bin/env bash
# Installs what is missing, builds a Release, lays out the program folder dist/ with the
# programs side by side, and starts the configurator from it. Any arguments go to the
# configurator, e.g. `bash scripts/run.sh --port /dev/pts/3`. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display: neither DISPLAY nor WAYLAND_DISPLAY is set, so the configurator cannot open its window (try: xvfb-run -a bash scripts/run.sh)." >&2
    exit 1
fi

bash scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)"
# The programs are shipped side by side in one folder; MASTER, PROJECTS and the settings
# file appear beside them when the configurator first starts.
cmake --install build/release --prefix dist >/dev/null
exec dist/fwrodedadire "$@"
