#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test with CTest.
#   1. the core and its unit tests under ThreadSanitizer (build/tsan);
#   2. everything under AddressSanitizer and UndefinedBehaviorSanitizer (build/test);
#   3. everything cross-built for Windows x86_64 with mingw-w64 against the Qt kit in
#      ../shared/qt6-mingw (build/win; the kit is unpacked there once);
#   4. one CTest run over builds 2 and 3: the Linux tests on the offscreen platform, the
#      Windows tests (prefix win_) under wine64 on a virtual X display, and the packed program
#      folders of both platforms.
# Each part prints its time. Ends with CTest's summary of the run over both platforms and
# exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/deps.sh
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

part_start=$SECONDS
part_done() { # name
    echo "== $1: $((SECONDS - part_start)) s"
    part_start=$SECONDS
}

# A compiler cache when the machine has one: the three builds then redo only what changed.
launcher=()
if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=1
fi

configure() { # dir, extra cmake arguments...
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja "${launcher[@]}" "$@" >/dev/null
}

echo "== ThreadSanitizer: core and unit tests"
configure build/tsan -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=thread -DBUILD_GUI=OFF -DCMAKE_CXX_FLAGS_DEBUG="-g -O1"
# Only the test programs that run here (a test's name is its program's name), not every unit
# test, tool and benchmark.
mapfile -t tsan_tests < <(ctest --test-dir build/tsan -L tsan -N | sed -n 's/^ *Test *#[0-9]*: //p')
[ ${#tsan_tests[@]} -gt 0 ] || { echo "No tests labelled tsan in build/tsan" >&2; exit 1; }
cmake --build build/tsan -j "$jobs" --target "${tsan_tests[@]}"
ctest --test-dir build/tsan -L tsan --output-on-failure -j "$jobs"
part_done "ThreadSanitizer build and tests"

echo "== AddressSanitizer and UndefinedBehaviorSanitizer: everything"
configure build/test -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=address,undefined -DCMAKE_CXX_FLAGS_DEBUG="-g -O1"
cmake --build build/test -j "$jobs"
part_done "Linux build (ASan, UBSan)"

echo "== Windows x86_64: cross build"
kit_dir=${QT_MINGW_KIT_DIR:-$root/../shared/qt6-mingw}
kit_archive=$kit_dir/qt6.4.2-mingw64-posix.tar.xz
[ -f "$kit_archive" ] || { echo "The Qt kit for Windows is missing: $kit_archive (see its README)" >&2; exit 1; }
kit_sum=$(sha256sum "$kit_archive" | cut -d' ' -f1)
grep -q "$kit_sum" "$kit_dir/SHA256SUMS" || { echo "$kit_archive does not match $kit_dir/SHA256SUMS" >&2; exit 1; }
mkdir -p build/win
if [ ! -f "build/win/qt6-mingw/.unpacked-$kit_sum" ]; then
    rm -rf build/win/qt6-mingw
    tar -xJf "$kit_archive" -C build/win
    touch "build/win/qt6-mingw/.unpacked-$kit_sum"
fi
configure build/win -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$kit_dir/toolchain-mingw64-posix.cmake" \
    -DCMAKE_PREFIX_PATH="$root/build/win/qt6-mingw" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
cmake --build build/win -j "$jobs"
part_done "Windows cross build"

echo "== Tests of both platforms (Windows under wine64)"
# One CTest project over both builds, so that one summary covers both platforms.
mkdir -p build/all
printf 'subdirs("%s" "%s")\n' "$root/build/test" "$root/build/win" >build/all/CTestTestfile.cmake
export WINEPREFIX=$root/build/win/wine-prefix
# One virtual X display for the whole run. The Wine prefix is made first (once, slow and
# noisy); Wine's server is ended before the display goes away.
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    packaging/windows/wine-run.sh "$WINEPREFIX" || exit 1
    status=0
    ctest --test-dir build/all --output-on-failure -j "$1" || status=$?
    /usr/lib/wine/wineserver -k 2>/dev/null || wineserver -k 2>/dev/null || true
    exit $status' _ "$jobs"
