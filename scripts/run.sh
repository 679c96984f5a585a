#!/usr/bin/env bash
# Installs what is missing, builds the manager and starts it on an emulated device.
# The emulated device's state is kept in ~/.local/share/quorlin-manager/emulated-device
# so a demonstration continues across runs. Without a display it runs under xvfb-run.
#   scripts/run.sh [extra manager arguments]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh release quorlin-manager

state_dir=${XDG_DATA_HOME:-$HOME/.local/share}/quorlin-manager
mkdir -p "$state_dir"
command=(build/app/quorlin-manager "--emulate=$state_dir/emulated-device" "$@")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display: running under xvfb-run"
    # Nobody could answer the "System tray not found" box on a virtual display.
    exec xvfb-run -a "${command[@]}" --unattended
fi
exec "${command[@]}"
