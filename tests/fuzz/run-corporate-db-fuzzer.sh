#!/usr/bin/env bash
# Fuzzes the corporate key database reader with libFuzzer (clang) for a while.
#   tests/fuzz/run-corporate-db-fuzzer.sh [seconds]      (default 60)
# Builds into build-fuzz/ (or $QUORLIN_FUZZ_BUILD). Inputs it finds go to
# <build>/corporate_db_corpus, crashing ones to <build>/corporate_db_crashes; the seed
# corpus in tests/fuzz/corporate_db is only read. Exits non-zero on a crash.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
dir=${QUORLIN_FUZZ_BUILD:-build-fuzz}
cmake -S . -B "$dir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
    -DQUORLIN_SANITIZE=address,undefined -DQUORLIN_FUZZ=ON >/dev/null
cmake --build "$dir" -j "${QUORLIN_JOBS:-$(nproc)}" --target fuzz_corporate_db
mkdir -p "$dir/corporate_db_corpus" "$dir/corporate_db_crashes"
ASAN_OPTIONS=detect_leaks=1 "$dir/tests/fuzz/fuzz_corporate_db" -max_total_time="$seconds" -max_len=4096 \
    -artifact_prefix="$dir/corporate_db_crashes/" "$dir/corporate_db_corpus" tests/fuzz/corporate_db
