#!/usr/bin/env bash
# Saves a PNG of the main window for four device states: no device, a device in loader
# mode without firmware, an uninitialized device and an initialized device with both
# storages (USB flash private disk mounted).
#   scripts/screenshots/main-window.sh [OUTPUT_DIRECTORY]   (default: screenshots/main-window)
# Uses the release build directory (build/, or QUORLIN_BUILD_DIR), configuring it when
# needed; the manager runs under xvfb-run on emulated devices (--emulate=STATE_FILE).
set -euo pipefail
cd "$(dirname "$0")/../.."

out=${1:-screenshots/main-window}
dir=${QUORLIN_BUILD_DIR:-build}
[ -f "$dir/CMakeCache.txt" ] || cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "${QUORLIN_JOBS:-$(nproc)}" --target quorlin-manager emulated_device_state
mkdir -p "$out"
out=$(cd "$out" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A private runtime directory: a manager the user is running is not woken instead.
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}

shoot() {  # NAME MANAGER-ARGUMENTS...
    local name=$1
    shift
    QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x900x24" \
        "$dir/app/quorlin-manager" "$@" "--grab=$out/$name.png"
}

# Without --emulate the real transport runs; this machine has no Quorlin device.
shoot no-device
for kind in loader uninitialized initialized; do
    "$dir/tests/app/emulated_device_state" "$work/$kind.state" "$kind"
    shoot "$kind" "--emulate=$work/$kind.state"
done
ls "$out"
