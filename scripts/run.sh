#!/usr/bin/env bash
# Installs what is missing, builds the manager, quorlin, the emulator and the manual, and
# starts the manager on an emulated device. The emulated device's state is kept in
# ~/.local/share/quorlin-manager/emulated-device so a demonstration continues across runs.
# Without a display it runs on a virtual one (Xvfb) and says how to look at it.
# Builds with QUORLIN_JOBS parallel jobs, or all cores.
#   scripts/run.sh [extra manager arguments]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh release quorlin-manager quorlin quorlin-emulator quorlin_help

state_dir=${XDG_DATA_HOME:-$HOME/.local/share}/quorlin-manager
mkdir -p "$state_dir"
command=(build/app/quorlin-manager "--emulate=$state_dir/emulated-device" "$@")
echo "Built: build/app/quorlin-manager, build/cli/quorlin, build/emulator/quorlin-emulator, the manual in build/help/"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    # Nobody could answer the "System tray not found" box on a virtual display.
    exec xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
        echo "No display: the manager runs on the virtual X display $DISPLAY (Xvfb)."
        echo "A picture of it (package imagemagick):"
        echo "  DISPLAY=$DISPLAY XAUTHORITY=$XAUTHORITY import -window root screen.png"
        echo "Stop it with Ctrl+C (or: kill $$)."
        exec "$@" --unattended' run.sh "${command[@]}"
fi
exec "${command[@]}"
