#!/usr/bin/env bash
# quorlin against its yardsticks, in one run:
#   benchmarks/bench_cli.sh [--size MiB] [--runs N]   (defaults 256 and 10)
# 1. `quorlin encrypt` of a SIZE MiB file by random key on the emulated device against
#    `openssl enc -aes-256-ctr` of the same file (best of 3 each), and their ratio.
# 2. Start-up: `quorlin list` (the real transport, and --emulate) against a Qt Core
#    program that prints one line (benchmarks/minimal_core), median of N runs each.
# Uses the release build directory (build/, or QUORLIN_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."

size=256
runs=10
while [ $# -gt 0 ]; do
    case $1 in
        --size) size=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done

dir=${QUORLIN_BUILD_DIR:-build}
[ -f "$dir/CMakeCache.txt" ] || cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" -j "${QUORLIN_JOBS:-$(nproc)}" --target quorlin minimal_core emulated_device_state >/dev/null
quorlin=$dir/cli/quorlin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$dir/tests/app/emulated_device_state" "$work/device.state" initialized
head -c "$((size * 1048576))" /dev/urandom > "$work/plain"
echo 1234 > "$work/pin"

# Milliseconds one run of the command takes.
millis() {
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    echo $(( (end - start) / 1000000 ))
}
best() { sort -n | head -1; }
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

encrypt() { "$quorlin" --emulate="$work/device.state" --pin-fd 3 encrypt -o "$work/sealed" "$work/plain" 3<"$work/pin"; }
openssl_ctr() {
    openssl enc -aes-256-ctr -K "$(printf '%064d' 7)" -iv "$(printf '%032d' 3)" -in "$work/plain" -out "$work/ctr"
}
for _ in 1 2 3; do millis encrypt; done > "$work/quorlin-times"
for _ in 1 2 3; do millis openssl_ctr; done > "$work/openssl-times"
# A random-key container is the plaintext and a 12-byte header.
if [ "$(stat -c %s "$work/sealed")" -ne $((size * 1048576 + 12)) ]; then
    echo "quorlin encrypt wrote no whole container" >&2
    exit 1
fi
q=$(best < "$work/quorlin-times")
o=$(best < "$work/openssl-times")
echo "encrypt ${size} MiB (best of 3): quorlin on the emulated device ${q} ms," \
     "openssl enc -aes-256-ctr ${o} ms, ratio $(ratio "$q" "$o")"

for _ in $(seq "$runs"); do millis "$dir/benchmarks/minimal_core"; done > "$work/minimal"
for _ in $(seq "$runs"); do millis "$quorlin" list; done > "$work/list"
for _ in $(seq "$runs"); do millis "$quorlin" --emulate="$work/device.state" list; done > "$work/list-emulated"
m=$(median < "$work/minimal")
l=$(median < "$work/list")
e=$(median < "$work/list-emulated")
echo "start-up (median of $runs): quorlin list ${l} ms (ratio $(ratio "$l" "$m")), quorlin --emulate list" \
     "${e} ms (ratio $(ratio "$e" "$m")), minimal Qt Core program ${m} ms"
