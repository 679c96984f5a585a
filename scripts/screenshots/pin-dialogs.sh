#!/usr/bin/env bash
# Saves a PNG of every PIN dialog form, plus a wrong-PIN retry and the upper-case keyboard.
#   scripts/screenshots/pin-dialogs.sh [OUTPUT_DIRECTORY]   (default: screenshots/pin)
# Uses the release build directory (build/), configuring it when needed; runs under
# xvfb-run so that real fonts and window activation are used.
set -euo pipefail
cd "$(dirname "$0")/../.."

out=${1:-screenshots/pin}
dir=${QUORLIN_BUILD_DIR:-build}
[ -f "$dir/CMakeCache.txt" ] || cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "${QUORLIN_JOBS:-$(nproc)}" --target pin_screenshots
mkdir -p "$out"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" "$dir/tests/pin/pin_screenshots" "$out"
ls "$out"
