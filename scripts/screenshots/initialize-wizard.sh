#!/usr/bin/env bash
# Saves a PNG of every page of the device initialization wizard, walked on an emulated
# device (generated keys with a backup, no alarm PIN).
#   scripts/screenshots/initialize-wizard.sh [OUTPUT_DIRECTORY]   (default: screenshots/initialize-wizard)
# Uses the release build directory (build/, or QUORLIN_BUILD_DIR), configuring it when
# needed; runs under xvfb-run so that real fonts and window activation are used.
set -euo pipefail
cd "$(dirname "$0")/../.."

out=${1:-screenshots/initialize-wizard}
dir=${QUORLIN_BUILD_DIR:-build}
[ -f "$dir/CMakeCache.txt" ] || cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "${QUORLIN_JOBS:-$(nproc)}" --target initialize_screenshots
mkdir -p "$out"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
# In English and in Russian: the manual's pictures in help/images/LANGUAGE/ come from here
# (1-CryptographicKeySourcePage.png is initialize-wizard.png).
LANG=en_US.UTF-8 QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" "$dir/tests/provisioning/initialize_screenshots" "$out"
LANG=ru_RU.UTF-8 QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" "$dir/tests/provisioning/initialize_screenshots" "$out/ru"
ls -R "$out"
