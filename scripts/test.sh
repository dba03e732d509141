#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test with CTest on the offscreen platform.
#   1. the core and its unit tests under ThreadSanitizer (build/tsan);
#   2. everything under AddressSanitizer and UndefinedBehaviorSanitizer (build/test).
# Ends with CTest's summary of the full run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

configure() { # dir, extra cmake arguments...
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug "$@" >/dev/null
}

echo "== ThreadSanitizer: core and unit tests"
configure build/tsan -DSANITIZE=thread -DBUILD_GUI=OFF -DCMAKE_CXX_FLAGS_DEBUG="-g -O1"
cmake --build build/tsan -j "$jobs"
ctest --test-dir build/tsan -L tsan --output-on-failure -j "$jobs"

echo "== AddressSanitizer and UndefinedBehaviorSanitizer: everything"
configure build/test -DSANITIZE=address,undefined -DCMAKE_CXX_FLAGS_DEBUG="-g -O1"
cmake --build build/test -j "$jobs"
ctest --test-dir build/test --output-on-failure -j "$jobs"
