#!/usr/bin/env bash
# quorlin against its yardsticks, in one run:
#   benchmarks/bench_cli.sh [--size MiB] [--runs N]   (defaults 256 and 30)
# 1. `quorlin encrypt` of a SIZE MiB file by random key on the emulated device against
#    `openssl enc -aes-256-ctr` of the same file (best of 3 each), and their ratio.
# 2. Start-up: `quorlin list` (the real transport, and --emulate) against a Qt Core
#    program that prints one line (benchmarks/minimal_core), median of N runs each, the
#    three taking turns so that a busy moment of the machine falls on all of them.
# 3. Peak resident memory of `quorlin --emulate encrypt` of 1 MiB and of SIZE MiB, and the
#    same on the real transport under quorlin-emulator (GNU time's %M).
# Uses the release build directory (build/, or QUORLIN_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."

size=256
runs=30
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
# The real transport's figures need umockdev (quorlin-emulator); without it they are left out.
cmake --build "$dir" -j "${QUORLIN_JOBS:-$(nproc)}" --target quorlin-emulator >/dev/null 2>&1 || true
quorlin=$dir/cli/quorlin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$dir/tests/app/emulated_device_state" "$work/device.state" initialized
head -c "$((size * 1048576))" /dev/urandom > "$work/plain"
echo 1234 > "$work/pin"

# Milliseconds one run of the command takes (with a tenth for the start-up figures).
millis() {
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    echo $(( (end - start) / 1000000 ))
}
tenths() {
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    awk -v ns=$((end - start)) 'BEGIN { printf "%.1f\n", ns / 1e6 }'
}
best() { sort -n | head -1; }
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

encrypt() { "$quorlin" --emulate="$work/device.state" --pin-fd 3 encrypt -o "$work/sealed" "$work/plain" 3<"$work/pin"; }
openssl_ctr() {
    openssl enc -aes-256-ctr -K "$(printf '%064d' 7)" -iv "$(printf '%032d' 3)" -in "$work/plain" -out "$work/ctr"
}
# quorlin replaces an existing output only with --force: each run writes a new one.
for _ in 1 2 3; do rm -f "$work/sealed"; millis encrypt; done > "$work/quorlin-times"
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

for _ in $(seq "$runs"); do
    tenths "$dir/benchmarks/minimal_core" >> "$work/minimal"
    tenths "$quorlin" list >> "$work/list"
    tenths "$quorlin" --emulate="$work/device.state" list >> "$work/list-emulated"
done
m=$(median < "$work/minimal")
l=$(median < "$work/list")
e=$(median < "$work/list-emulated")
echo "start-up (median of $runs): quorlin list ${l} ms (ratio $(ratio "$l" "$m")), quorlin --emulate list" \
     "${e} ms (ratio $(ratio "$e" "$m")), minimal Qt Core program ${m} ms"

# Peak resident memory in MiB of an encryption of `$1` on the emulated device ("emulate")
# or on the real transport under quorlin-emulator ("real").
peak() {
    rm -f "$work/sealed"
    if [ "$2" = emulate ]; then
        /usr/bin/time -f %M -o "$work/peak" "$quorlin" --emulate="$work/device.state" --pin-fd 3 encrypt \
            -o "$work/sealed" "$1" 3<"$work/pin" >/dev/null
    else
        cp "$work/device.state" "$work/mocked.state"
        "$dir/emulator/quorlin-emulator" --state "$work/mocked.state" -- /usr/bin/time -f %M -o "$work/peak" \
            "$quorlin" --pin-fd 3 encrypt -o "$work/sealed" "$1" 3<"$work/pin" >/dev/null
    fi
    awk '{ printf "%.1f", $1 / 1024 }' "$work/peak"
}
if [ -x /usr/bin/time ]; then
    head -c 1048576 "$work/plain" > "$work/small"
    line="peak resident memory of quorlin encrypt: --emulate $(peak "$work/small" emulate) MiB at 1 MiB,"
    line+=" $(peak "$work/plain" emulate) MiB at ${size} MiB"
    if [ -x "$dir/emulator/quorlin-emulator" ]; then
        line+="; real transport (quorlin-emulator) $(peak "$work/small" real) MiB at 1 MiB,"
        line+=" $(peak "$work/plain" real) MiB at ${size} MiB"
    fi
    echo "$line"
else
    echo "no /usr/bin/time (Debian package time): peak memory not measured" >&2
fi
