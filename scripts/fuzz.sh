#!/usr/bin/env bash
# Builds every libFuzzer target (fuzz/fuzz_<name>.cpp) with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer in build/fuzz, then runs each for FUZZ_SECONDS seconds
# (default 30). Fails when a target does not build or the fuzzer finds a crash, a hang or a
# failed check; the input that did it is left in build/fuzz/artifacts/.
#   FUZZ_SECONDS=300 scripts/fuzz.sh            # all targets, five minutes each
#   scripts/fuzz.sh fuzz_pargen                 # only the named targets
# Seeds come from fuzz/corpus/<name>/ and a dictionary from fuzz/<name>.dict when present;
# the growing corpus stays in build/fuzz/corpus/<name>/ between runs.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
seconds=${FUZZ_SECONDS:-30}
dir=build/fuzz
jobs=$(nproc)

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for source in fuzz/fuzz_*.cpp; do
        [ -e "$source" ] || continue
        targets+=("$(basename "$source" .cpp)")
    done
fi
if [ ${#targets[@]} -eq 0 ]; then
    echo "No fuzz targets in fuzz/." >&2
    exit 1
fi

echo "== Building ${targets[*]}"
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DBUILD_FUZZERS=ON -DBUILD_GUI=OFF \
    -DSANITIZE=address,undefined,fuzzer-no-link >/dev/null
cmake --build "$dir" -j "$jobs" --target "${targets[@]}"

export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
mkdir -p "$dir/artifacts"
failed=()
for target in "${targets[@]}"; do
    corpus="$dir/corpus/$target"
    mkdir -p "$corpus"
    options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$dir/artifacts/$target-")
    if [ -f "fuzz/$target.dict" ]; then
        options+=(-dict="fuzz/$target.dict")
    fi
    seeds=()
    if [ -d "fuzz/corpus/$target" ]; then
        seeds+=("fuzz/corpus/$target")
    fi
    echo "== Fuzzing $target for $seconds s"
    if ! "$dir/fuzz/$target" "${options[@]}" "$corpus" "${seeds[@]}"; then
        failed+=("$target")
    fi
done

if [ ${#failed[@]} -ne 0 ]; then
    echo "Fuzzing found faults in: ${failed[*]} (inputs in $dir/artifacts/)" >&2
    exit 1
fi
echo "== Fuzzing passed: ${targets[*]}"
