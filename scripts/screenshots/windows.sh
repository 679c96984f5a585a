#!/usr/bin/env bash
# Saves pictures of the whole screen with the main window, the PIN dialogs and the
# initialization wizard placed as the program places them, in three settings: a scale
# factor of 2 on a 1280x1024 screen, an 800x600 screen and a dark palette.
#   scripts/screenshots/windows.sh [OUTPUT_DIRECTORY]   (default: screenshots/windows)
# Uses the release build directory (build/, or QUORLIN_BUILD_DIR), configuring it when
# needed; runs under xvfb-run so that real fonts, screens and window activation are used.
set -euo pipefail
cd "$(dirname "$0")/../.."

out=${1:-screenshots/windows}
dir=${QUORLIN_BUILD_DIR:-build}
[ -f "$dir/CMakeCache.txt" ] || cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "${QUORLIN_JOBS:-$(nproc)}" --target window_screenshots
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}

shoot() {  # NAME SCREEN [OPTIONS...]
    local name=$1 screen=$2
    shift 2
    mkdir -p "$out/$name"
    QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 ${screen}x24" \
        "$dir/tests/app/window_screenshots" "$out/$name" "$@"
}

QT_SCALE_FACTOR=2 shoot scale-2-1280x1024 1280x1024
shoot 800x600 800x600
shoot dark-1280x1024 1280x1024 --dark
ls "$out"/*
