#!/usr/bin/env bash
# Saves a PNG of every PIN reset dialog form (and a wrong-PIN retry), of the device label
# dialog and of the private disk dialog for mounting and unmounting, on an emulated device.
#   scripts/screenshots/dialogs.sh [OUTPUT_DIRECTORY]   (default: screenshots/dialogs)
# Uses the release build directory (build/, or QUORLIN_BUILD_DIR), configuring it when
# needed; runs under xvfb-run so that real fonts and window activation are used.
set -euo pipefail
cd "$(dirname "$0")/../.."

out=${1:-screenshots/dialogs}
dir=${QUORLIN_BUILD_DIR:-build}
[ -f "$dir/CMakeCache.txt" ] || cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "${QUORLIN_JOBS:-$(nproc)}" --target dialog_screenshots
mkdir -p "$out"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
# In English and in Russian: the manual's pictures in help/images/LANGUAGE/ come from here
# (device-label.png and private-disks-mount.png are label-dialog.png and private-disk.png).
LANG=en_US.UTF-8 QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" "$dir/tests/provisioning/dialog_screenshots" "$out"
LANG=ru_RU.UTF-8 QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" "$dir/tests/provisioning/dialog_screenshots" "$out/ru"
ls -R "$out"
