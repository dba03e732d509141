#!/usr/bin/env bash
# Remakes the documentation's screenshots in docs/screenshots under a virtual X server.
# Needs a build of the programs: bash docs/screenshots/make_screenshots.sh [BUILD_DIR]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build/dev}" && pwd)"
cmake --build "$build" --target make_screenshots sim_gateway >/dev/null
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x800x24" \
    "$build/docs/screenshots/make_screenshots" "$build/bin/sim_gateway" "$here"
