#!/usr/bin/env bash
# Saves pictures of the event log window and the help window (start page, find in page,
# full-text search) in English and in Russian, each window alone and on the whole screen:
# on a 1280x1024 screen, at a scale factor of 2 and on an 800x600 screen.
#   scripts/screenshots/help.sh [OUTPUT_DIRECTORY]   (default: screenshots/help)
# Uses the release build directory (build/, or QUORLIN_BUILD_DIR), configuring it when
# needed; runs under xvfb-run so that real fonts, screens and window activation are used.
# The manual's own pictures of the event log and of the PIN dialogs are these (1280x1024/
# event-log.png, pin-dialog.png, pin-change.png), in help/images/LANGUAGE/.
set -euo pipefail
cd "$(dirname "$0")/../.."

out=${1:-screenshots/help}
dir=${QUORLIN_BUILD_DIR:-build}
[ -f "$dir/CMakeCache.txt" ] || cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "${QUORLIN_JOBS:-$(nproc)}" --target help_screenshots quorlin_help
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
shoot() {  # LANGUAGE NAME SCREEN
    local language=$1 name=$2 screen=$3
    mkdir -p "$out/$language/$name"
    # The help collection is copied: its search index is written beside it.
    mkdir -p "$work/$language-$name"
    cp "$dir/help/$language/help.qhc" "$dir/help/$language/quorlin-manager.qch" "$work/$language-$name/"
    LANG=$4 QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 ${screen}x24" \
        "$dir/tests/app/help_screenshots" "$out/$language/$name" "$work/$language-$name/help.qhc" --screen
}

for language in en ru; do
    locale=en_US.UTF-8
    [ "$language" = ru ] && locale=ru_RU.UTF-8
    shoot "$language" 1280x1024 1280x1024 "$locale"
    QT_SCALE_FACTOR=2 shoot "$language" scale-2 1280x1024 "$locale"
    shoot "$language" 800x600 800x600 "$locale"
done
ls -R "$out"
