#!/usr/bin/env bash
# Saves a PNG of every page of the device initialization wizard and of the main window
# after it, on the first use of a new emulated device through the real transport: the
# end-to-end test e2e_first_use run under quorlin-emulator (mocked SCSI generic nodes).
#   scripts/screenshots/first-use.sh [OUTPUT_DIRECTORY]   (default: screenshots/first-use)
# Uses the release build directory (build/, or QUORLIN_BUILD_DIR), configuring it when
# needed; runs under xvfb-run so that real fonts and window activation are used.
set -euo pipefail
cd "$(dirname "$0")/../.."

out=${1:-screenshots/first-use}
dir=${QUORLIN_BUILD_DIR:-build}
[ -f "$dir/CMakeCache.txt" ] || cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "${QUORLIN_JOBS:-$(nproc)}" --target e2e_first_use quorlin-emulator
mkdir -p "$out"
out=$(cd "$out" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$dir/emulator/quorlin-emulator" -- "$dir/tests/app/e2e_first_use" --screenshots "$out"
ls "$out"
