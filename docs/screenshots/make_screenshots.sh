#!/usr/bin/env bash
# Remakes the README's screenshots in docs/screenshots under a virtual X server.
# Needs a build of the programs: bash docs/screenshots/make_screenshots.sh [BUILD_DIR]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build/dev}" && pwd)"
cmake --build "$build" --target configurator_ui updater_ui sim_gateway >/dev/null

tool="$(mktemp -d)/make_screenshots"
# The button pictures are compiled into an object library of their own.
mapfile -t resources < <(find "$build/configurator" -path '*resources*' -name 'qrc_*.o')
# shellcheck disable=SC2046
g++ -std=c++17 -fPIC -o "$tool" "$here/make_screenshots.cpp" \
    -I"$root/core" -I"$root/core/serial" -I"$root/common_ui" -I"$root/configurator" \
    -I"$root/updater" \
    $(pkg-config --cflags Qt6Widgets Qt6SerialPort Qt6Xml) \
    "${resources[@]}" "$build/configurator/libconfigurator_ui.a" "$build/updater/libupdater_ui.a" \
    "$build/common_ui/libcommon_ui.a" "$build/core/libcore_serial.a" "$build/core/libcore.a" \
    $(pkg-config --libs Qt6Widgets Qt6SerialPort Qt6Xml) -lpthread
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24" "$tool" "$build/bin/sim_gateway" "$here"
rm -rf "$(dirname "$tool")"
