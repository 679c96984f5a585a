#!/usr/bin/env bash
# Start-up time and idle CPU of the manager on one emulated device.
#   benchmarks/bench_startup.sh [--runs N] [--idle SECONDS]   (defaults 10 and 60)
# 1. Time from process start to the main window shown (--quit-when-shown), median of N
#    runs taking turns with a minimal Qt Widgets program (benchmarks/minimal_window);
#    prints both and their ratio.
# 2. CPU time used by a running manager with one emulated device over SECONDS of idling
#    (after 3 s to settle), as a share of one core, and its wakeups per second: the
#    context switches (voluntary and not) of all its threads over that time.
# Uses the release build directory (build/, or QUORLIN_BUILD_DIR); Qt's offscreen
# platform unless QT_QPA_PLATFORM is set.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=10
idle=60
while [ $# -gt 0 ]; do
    case $1 in
        --runs) runs=$2; shift 2 ;;
        --idle) idle=$2; shift 2 ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done

dir=${QUORLIN_BUILD_DIR:-build}
[ -f "$dir/CMakeCache.txt" ] || cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" -j "${QUORLIN_JOBS:-$(nproc)}" --target quorlin-manager minimal_window >/dev/null
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"  # never wakes a manager the user is running

# Milliseconds, to a tenth, from spawning the command to its first line "shown".
time_to_shown() {
    local start end line
    start=$(date +%s%N)
    while read -r line; do
        if [ "$line" = shown ]; then
            end=$(date +%s%N)
            break
        fi
    done < <("$@" 2>/dev/null)
    wait
    awk -v ns=$((end - start)) 'BEGIN { printf "%.1f\n", ns / 1e6 }'
}

median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# The two take turns, so that a busy moment of the machine falls on both.
for _ in $(seq "$runs"); do
    time_to_shown "$dir/benchmarks/minimal_window" >> "$work/minimal"
    time_to_shown "$dir/app/quorlin-manager" --emulate --quit-when-shown >> "$work/manager"
done
minimal=$(median < "$work/minimal")
manager=$(median < "$work/manager")
echo "start-up to window shown (median of $runs): manager ${manager} ms, minimal Qt window ${minimal} ms," \
     "ratio $(awk -v a="$manager" -v b="$minimal" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"

"$dir/app/quorlin-manager" --emulate --unattended >/dev/null 2>&1 &
pid=$!
sleep 3
ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
switches() { cat /proc/"$pid"/task/*/status 2>/dev/null | awk '/ctxt_switches/ { n += $2 } END { print n + 0 }'; }
before=$(ticks)
woken=$(switches)
sleep "$idle"
after=$(ticks)
woken=$(( $(switches) - woken ))
if ! kill "$pid" 2>/dev/null; then
    echo "the manager ended during the idle measurement" >&2
    exit 1
fi
wait "$pid" 2>/dev/null || true
hz=$(getconf CLK_TCK)
echo "idle CPU over ${idle} s with one emulated device: $(awk -v t=$((after - before)) -v hz="$hz" -v s="$idle" \
     'BEGIN { printf "%.2f s, %.3f%% of one core", t / hz, 100 * t / hz / s }')," \
     "$(awk -v w="$woken" -v s="$idle" 'BEGIN { printf "%.2f wakeups per second", w / s }')"
