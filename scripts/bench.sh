#!/usr/bin/env bash
# Builds a Release and runs the benchmarks against the simulated gateway paced at 115200
# baud: bench_flash (a 131072-byte image written and read back by the worker, plus the idle
# worker's CPU time), bench_update (a full update run) and bench_service (a backup of both
# regions and a compare, reads only). Each takes about 70 s and ends with the line "ratio R":
# wall time over the line-time limit, target at most 1.25 (bench_service: 1.15). bench_station
# (about 3 minutes) runs the production-line station with the real updater: one device, then
# eight at once ("ratio R": eight devices' time over one's, target at most 1.15), then eight
# tiles waiting ("waiting cpu P %" of one core, target under 5); it needs the programs with
# windows and so builds in build/bench-station. bench_speed (about 6 minutes) compares the
# faster transfers with the standard one: --fast over the limit (target at most 1.05), a
# re-flash and a bank.bin change with --changed-only --fast over the standard run (0.55 each),
# --changed-only on a blank device over the run without it (1.05), one acknowledgement lost
# in 20 over a clean --fast run (1.3); each case prints "NAME ratio R". bench_plantrecord
# (about 2 minutes) runs against a PostgreSQL server started for it: one row sent (target at
# most 50 ms), a label search in 100,000 rows (at most 100 ms), eight updates with and without
# the plant record ("ratio R", at most 1.02); it builds in build/bench-station too.
# Name benchmarks to run only those: bash scripts/bench.sh bench_flash
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
benchmarks=("$@")
[ ${#benchmarks[@]} -gt 0 ] || benchmarks=(bench_flash bench_update bench_service bench_speed bench_station bench_plantrecord)

for benchmark in "${benchmarks[@]}"; do
    if [ "$benchmark" = bench_station ] || [ "$benchmark" = bench_plantrecord ]; then
        build=build/bench-station
        cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    else
        build=build/bench
        cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_GUI=OFF >/dev/null
    fi
    cmake --build "$build" -j "$(nproc)" --target sim_gateway "$benchmark"
    echo "== $benchmark"
    if [ "$benchmark" = bench_plantrecord ]; then
        bash tests/support/with-plant-database.sh "$build/bench/$benchmark" "$PWD/$build/bin"
    else
        "$build/bench/$benchmark"
    fi
done
