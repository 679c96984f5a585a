#!/usr/bin/env bash
# `quorlin provision` of 16 emulated devices against 1, in one run:
#   benchmarks/bench_provision.sh [--devices N] [--rounds N]   (defaults 16 and 5)
# Each round provisions one fresh device and then N fresh devices (in-process emulated
# devices: umockdev mocks at most 12) with the same profile: initialization with generated
# PINs and key backups, label, the USB flash laid out, a synchro key, read-only flags. The
# figure is the wall time of the N as a ratio of the one's (1.00x: the devices take no
# longer together than one alone, the ideal with one thread per device); the median of the
# rounds, lowest and highest beside it. The emulated device answers "processing" twice to
# each long command, as a real one does for seconds, and the library polls it once a
# second, so most of a device's time is waiting.
# Uses the release build directory (build/, or QUORLIN_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."

devices=16
rounds=5
while [ $# -gt 0 ]; do
    case $1 in
        --devices) devices=$2; shift 2 ;;
        --rounds) rounds=$2; shift 2 ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done

dir=${QUORLIN_BUILD_DIR:-build}
[ -f "$dir/CMakeCache.txt" ] || cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" -j "${QUORLIN_JOBS:-$(nproc)}" --target quorlin >/dev/null
quorlin=$dir/cli/quorlin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf 'a sentence the fleet shares\n' > "$work/shared.sentence"
chmod 600 "$work/shared.sentence"
cat > "$work/fleet.ini" <<PROFILE
[device]
label = Bench-{n}
[initialize]
pins = generate
folder = fleet
[storage usb]
private-size = 16
public-label = PUBLIC
private-label = PRIVATE
[synchro-key Shared]
sentence-file = shared.sentence
[read-only]
user-may-change = no
PROFILE

# Milliseconds `quorlin provision` takes on `count` fresh devices.
provision() {
    local count=$1 start end arguments=()
    rm -rf "$work/fleet" "$work"/*.state
    mkdir "$work/fleet"
    for i in $(seq "$count"); do
        arguments+=(--emulate="$work/$i.state")
    done
    start=$(date +%s%N)
    "$quorlin" "${arguments[@]}" provision "$work/fleet.ini" --all-devices --yes >"$work/out"
    end=$(date +%s%N)
    grep -q "^$count done, 0 skipped, 0 failed$" "$work/out" || { cat "$work/out" >&2; exit 1; }
    echo $(( (end - start) / 1000000 ))
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

ratios=()
ones=()
manys=()
for round in $(seq "$rounds"); do
    one=$(provision 1)
    many=$(provision "$devices")
    ones+=("$one")
    manys+=("$many")
    ratios+=("$(ratio "$many" "$one")")
    echo "round $round: 1 device $one ms, $devices devices $many ms, ${ratios[-1]}x"
done
sorted=$(printf '%s\n' "${ratios[@]}" | sort -n)
median=$(echo "$sorted" | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
echo "$devices devices / 1 device, wall time: ${median}x ($(echo "$sorted" | head -1)-$(echo "$sorted" | tail -1)), $(nproc) cores"
