#!/usr/bin/env bash
# Saves a PNG of the storage management dialog for each action and while the device
# works (read back from the screen), and of the read-only mode dialog, on an emulated
# device: in English and Russian, at QT_SCALE_FACTOR=2, and on an 800x600 screen.
#   scripts/screenshots/storage-dialogs.sh [OUTPUT_DIRECTORY]   (default: screenshots/storage)
# Uses the release build directory (build/, or QUORLIN_BUILD_DIR), configuring it when
# needed; runs under xvfb-run so that real fonts and window activation are used.
set -euo pipefail
cd "$(dirname "$0")/../.."

out=${1:-screenshots/storage}
dir=${QUORLIN_BUILD_DIR:-build}
[ -f "$dir/CMakeCache.txt" ] || cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "${QUORLIN_JOBS:-$(nproc)}" --target storage_screenshots
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
tool="$dir/tests/provisioning/storage_screenshots"

shoot() {  # SUBDIRECTORY SCREEN [LANGUAGE] (QT_SCALE_FACTOR from the caller)
    mkdir -p "$out/$1"
    QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 $2x24" "$tool" "$out/$1" ${3:-}
}

shoot en 1280x1024
shoot ru 1280x1024 ru_RU
QT_SCALE_FACTOR=2 shoot en-scale-2 1920x1200
QT_SCALE_FACTOR=2 shoot ru-scale-2 1920x1200 ru_RU
shoot ru-800x600 800x600 ru_RU
ls -R "$out"
