#!/usr/bin/env bash
# Saves a PNG of the authentication data storage dialog (all entries; a group with a
# copied password counting down, the clipboard taken by another program, the entries
# hidden once the user PIN is locked) and of its entry and group forms, on an emulated device,
# at normal size, at QT_SCALE_FACTOR=2 and on an 800x600 screen (also in Russian); each run prints the
# windows' sizes against the screen and fails when one does not fit.
#   scripts/screenshots/logins.sh [OUTPUT_DIRECTORY]   (default: screenshots/logins)
# Uses the release build directory (build/, or QUORLIN_BUILD_DIR), configuring it when
# needed; runs under xvfb-run so that real fonts and window activation are used.
set -euo pipefail
cd "$(dirname "$0")/../.."

out=${1:-screenshots/logins}
dir=${QUORLIN_BUILD_DIR:-build}
[ -f "$dir/CMakeCache.txt" ] || cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "${QUORLIN_JOBS:-$(nproc)}" --target logins_screenshots
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
status=0
shoot() {  # SUBDIRECTORY SCREEN [VARIABLE=VALUE] [LOCALE]
    mkdir -p "$out/$1"
    env QT_QPA_PLATFORM=xcb ${3:-} xvfb-run -a -s "-screen 0 $2x24" \
        "$dir/tests/keystores/logins_screenshots" "$out/$1" ${4:-} || status=1
}
shoot normal 1280x1024
shoot scale-2 2560x2048 QT_SCALE_FACTOR=2
shoot small 800x600
shoot small-ru 800x600 "" ru_RU
ls -R "$out"
exit $status
