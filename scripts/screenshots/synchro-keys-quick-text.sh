#!/usr/bin/env bash
# Saves a PNG of the synchro key manager (opened, after adding a key), of its adding
# dialog filled in, and of the quick text transformation dialog (source, encrypted,
# decrypted, by random and by synchro key), in English and in Russian, on a 1280x1024
# screen, at QT_SCALE_FACTOR=2 and on an 800x600 screen: the end-to-end test
# e2e_synchro_key_and_quick_text run under quorlin-emulator (mocked SCSI generic nodes).
#   scripts/screenshots/synchro-keys-quick-text.sh [OUTPUT_DIRECTORY]   (default: screenshots/synchro-keys-quick-text)
# Uses the release build directory (build/, or QUORLIN_BUILD_DIR), configuring it when
# needed; runs under xvfb-run so that real fonts and window activation are used.
set -euo pipefail
cd "$(dirname "$0")/../.."

out=${1:-screenshots/synchro-keys-quick-text}
dir=${QUORLIN_BUILD_DIR:-build}
[ -f "$dir/CMakeCache.txt" ] || cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "${QUORLIN_JOBS:-$(nproc)}" --target e2e_synchro_key_and_quick_text quorlin-emulator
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
        "$dir/emulator/quorlin-emulator" -- "$dir/tests/app/e2e_synchro_key_and_quick_text" \
        --screenshots "$out/$sub" --locale "$locale"
}

for locale in en ru; do
    shoot "$locale" 1280x1024 "$locale"
done
shoot scale-2 2560x2048 en QT_SCALE_FACTOR=2
shoot 800x600 800x600 ru
find "$out" -name '*.png' | sort
