#!/usr/bin/env bash
# Saves a PNG of every page of the firmware update wizard, walked on an emulated device
# from firmware 147 to 148, in English and in Russian, at twice the scale and on an
# 800x600 screen.
#   scripts/screenshots/firmware-update.sh [OUTPUT_DIRECTORY]   (default: screenshots/firmware-update)
# Uses the release build directory (build/, or QUORLIN_BUILD_DIR), configuring it when
# needed; runs under xvfb-run so that real fonts and window activation are used.
set -euo pipefail
cd "$(dirname "$0")/../.."

out=${1:-screenshots/firmware-update}
dir=${QUORLIN_BUILD_DIR:-build}
[ -f "$dir/CMakeCache.txt" ] || cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "${QUORLIN_JOBS:-$(nproc)}" --target firmware_screenshots
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
program="$dir/tests/provisioning/firmware_screenshots"

shoot() {  # NAME SCREEN [VARIABLE=VALUE...]
    local name=$1 screen=$2
    shift 2
    mkdir -p "$out/$name"
    env QT_QPA_PLATFORM=xcb "$@" xvfb-run -a -s "-screen 0 ${screen}x24" "$program" "$out/$name"
}
shoot en 1280x1024 LANG=C.UTF-8 LC_ALL=C.UTF-8
shoot ru 1280x1024 LANG=ru_RU.UTF-8 LC_ALL=ru_RU.UTF-8
shoot en-scale-2 1920x1080 LANG=C.UTF-8 LC_ALL=C.UTF-8 QT_SCALE_FACTOR=2
shoot ru-800x600 800x600 LANG=ru_RU.UTF-8 LC_ALL=ru_RU.UTF-8
ls -R "$out"
