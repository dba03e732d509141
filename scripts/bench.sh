#!/usr/bin/env bash
# Builds a Release and runs the benchmarks against the simulated gateway paced at 115200
# baud: bench_flash (a 131072-byte image written and read back by the worker, plus the idle
# worker's CPU time), bench_update (a full update run) and bench_service (a backup of both
# regions and a compare, reads only). Each takes about 70 s and ends with the line "ratio R":
# wall time over the line-time limit, target at most 1.25 (bench_service: 1.15).
# Name benchmarks to run only those: bash scripts/bench.sh bench_flash
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
benchmarks=("$@")
[ ${#benchmarks[@]} -gt 0 ] || benchmarks=(bench_flash bench_update bench_service)

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_GUI=OFF >/dev/null
cmake --build build/bench -j "$(nproc)" --target sim_gateway "${benchmarks[@]}"
for benchmark in "${benchmarks[@]}"; do
    echo "== $benchmark"
    "build/bench/bench/$benchmark"
done
