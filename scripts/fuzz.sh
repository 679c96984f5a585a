#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer (AddressSanitizer + UBSan) in build-fuzz/
# and runs each for a while on its corpus in tests/fuzz/corpus/NAME/. New inputs that
# reach new code are kept there, then the corpus is merged down to the inputs that
# matter. A crash is saved as build-fuzz/crashes/NAME/crash-* and stops the run with
# the reproducer's path; replay it with build-fuzz/tests/fuzz/NAME FILE.
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [NAME...]   (default 60 s, every target)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
clang=${QUORLIN_CLANG:-clang++-14}
if ! command -v "$clang" >/dev/null; then
    echo "$clang not found (Debian package clang-14)" >&2
    exit 2
fi
clang_c=${clang/clang++/clang}
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for source in tests/fuzz/fuzz_*.cpp; do
        targets+=("$(basename "$source" .cpp)")
    done
fi

dir=build-fuzz
jobs=${QUORLIN_JOBS:-$(nproc)}
# Coverage for libFuzzer in every library; the fuzzer's own main only in the targets.
cmake -S . -B "$dir" -DCMAKE_C_COMPILER="$clang_c" -DCMAKE_CXX_COMPILER="$clang" \
    -DCMAKE_BUILD_TYPE=Debug -DQUORLIN_SANITIZE=address,undefined -DQUORLIN_FUZZ=ON \
    -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
build_targets=()
for name in "${targets[@]}"; do
    build_targets+=(--target "$name")
done
cmake --build "$dir" -j "$jobs" "${build_targets[@]}"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp
for name in "${targets[@]}"; do
    corpus=tests/fuzz/corpus/$name
    crashes=$dir/crashes/$name
    mkdir -p "$corpus" "$crashes"
    echo "== $name: $seconds s"
    if ! "$dir/tests/fuzz/$name" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
            -max_len=70000 -print_final_stats=1 -artifact_prefix="$crashes/" "$corpus" \
            2>"$dir/$name.log"; then
        tail -n 60 "$dir/$name.log"
        echo "$name: crash, reproducer in $crashes/" >&2
        exit 1
    fi
    grep -E '^stat::(number_of_executed_units|peak_rss_mb|new_units_added)' "$dir/$name.log" || true
    # Keep only the inputs that add coverage.
    merged=$(mktemp -d)
    "$dir/tests/fuzz/$name" -merge=1 -max_len=70000 "$merged" "$corpus" 2>"$dir/$name.merge.log"
    rm -f "$corpus"/*
    cp "$merged"/* "$corpus"/
    rm -rf "$merged"
    echo "$name: $(ls "$corpus" | wc -l) inputs in $corpus"
done
