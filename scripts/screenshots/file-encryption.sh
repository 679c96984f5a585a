#!/usr/bin/env bash
# Saves a PNG of the file encryption dialog (encrypting a folder by synchro key, then
# decrypting it) and of the background-task window (completed, two pages, a large
# encryption running, the same canceled), in English and in Russian, on a 1280x1024
# screen, at QT_SCALE_FACTOR=2 and on an 800x600 screen: the end-to-end test
# e2e_file_encryption run under quorlin-emulator (mocked SCSI generic nodes).
#   scripts/screenshots/file-encryption.sh [OUTPUT_DIRECTORY]   (default: screenshots/file-encryption)
# Uses the release build directory (build/, or QUORLIN_BUILD_DIR), configuring it when
# needed; runs under xvfb-run so that real fonts and window activation are used.
set -euo pipefail
cd "$(dirname "$0")/../.."

out=${1:-screenshots/file-encryption}
dir=${QUORLIN_BUILD_DIR:-build}
[ -f "$dir/CMakeCache.txt" ] || cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "${QUORLIN_JOBS:-$(nproc)}" --target e2e_file_encryption quorlin-emulator
mkdir -p "$out"
out=$(cd "$out" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}

shoot() {  # SUBDIRECTORY SCREEN LOCALE [ENVIRONMENT...]
    local sub=$1 screen=$2 locale=$3
    shift 3
    mkdir -p "$out/$sub"
    env "$@" QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 ${screen}x24" \
        "$dir/emulator/quorlin-emulator" -- "$dir/tests/app/e2e_file_encryption" \
        --screenshots "$out/$sub" --locale "$locale"
}

for locale in en ru; do
    shoot . 1280x1024 "$locale"
done
shoot scale-2 2560x2048 en QT_SCALE_FACTOR=2
shoot 800x600 800x600 ru
find "$out" -name '*.png' | sort
