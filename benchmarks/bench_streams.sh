#!/usr/bin/env bash
# Memory of quorlin's standard streams: peak resident memory of `quorlin encrypt - -o -`
# and `quorlin decrypt - -o -` (random key: a spool file, then the output; synchro key:
# straight through) on the emulated device for a small and a large stream, side by side.
# The two figures of each row should lie within 8 MiB of each other, whatever the size.
#   benchmarks/bench_streams.sh [--small MiB] [--large MiB]   (defaults 16 and 1024)
# Uses the release build directory (build/, or QUORLIN_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."

small=16
large=1024
while [ $# -gt 0 ]; do
    case $1 in
        --small) small=$2; shift 2 ;;
        --large) large=$2; shift 2 ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done

dir=${QUORLIN_BUILD_DIR:-build}
[ -f "$dir/CMakeCache.txt" ] || cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" -j "${QUORLIN_JOBS:-$(nproc)}" --target quorlin emulated_device_state >/dev/null
quorlin=$(realpath "$dir/cli/quorlin")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$dir/tests/app/emulated_device_state" "$work/device.state" initialized
echo 1234 > "$work/pin"

# Peak resident memory in KiB of quorlin ARGS, standard input from $1.
peak() {
    local input=$1
    shift
    /usr/bin/time -f %M -o "$work/peak" "$quorlin" --emulate="$work/device.state" --pin-fd 3 "$@" \
        <"$input" >/dev/null 3<"$work/pin"
    cat "$work/peak"
}

row() {
    local label=$1 direction=$2 key=$3
    local figures=() size
    for size in "$small" "$large"; do
        head -c "$((size * 1048576))" /dev/zero > "$work/plain"
        local input=$work/plain
        if [ "$direction" = decrypt ]; then
            "$quorlin" --emulate="$work/device.state" --pin-fd 3 encrypt --key "$key" -o "$work/sealed" \
                "$work/plain" 3<"$work/pin"
            input=$work/sealed
        fi
        figures+=("$(peak "$input" "$direction" --key "$key" -o - -)")
        rm -f "$work/plain" "$work/sealed"
    done
    echo "$label: peak resident memory ${small} MiB $((figures[0] / 1024)) MiB, ${large} MiB" \
         "$((figures[1] / 1024)) MiB (difference $(((figures[1] - figures[0]) / 1024)) MiB)"
}

row "encrypt by random key, stdin to stdout" encrypt random
row "decrypt by random key, stdin to stdout (spooled)" decrypt random
