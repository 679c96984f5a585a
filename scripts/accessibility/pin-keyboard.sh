#!/usr/bin/env bash
# Runs pin-keyboard.py against quorlin-manager on an emulated, initialized device (user
# PIN 1234), under Xvfb on a private session bus with an accessibility bus of its own;
# prints what a screen reader is told while the PIN is entered with key events alone.
#   scripts/accessibility/pin-keyboard.sh
# Needs at-spi2-core and python3-pyatspi; uses the build directory QUORLIN_BUILD_DIR
# (default build/). Run by hand: it is not one of the tests.
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=${QUORLIN_BUILD_DIR:-build}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime" HOME="$work" QT_QPA_PLATFORM=xcb
run() {
"$dir/tests/app/emulated_device_state" "$work/device.state" initialized
xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- bash -c '
    /usr/libexec/at-spi-bus-launcher --launch-immediately &
    sleep 1
    # Accessibility on, as a screen reader turns it on; the registry must run before the
    # program registers with it.
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
        string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null
    /usr/bin/python3 -c "import pyatspi; pyatspi.Registry.getDesktop(0).childCount"
    sleep 1
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$0" --emulate="$1" --unattended 2>"${TMPDIR:-/tmp}/pin-keyboard-manager.log" &
    manager=$!
    # pyatspi reads the desktop'"'"'s list of programs once: the manager must be on it by then.
    sleep 12
    status=0
    /usr/bin/python3 "$2" || status=$?
    kill $manager
    wait $manager 2>/dev/null || true
    exit $status' "$dir/app/quorlin-manager" "$work/device.state" scripts/accessibility/pin-keyboard.py
}
# The program does not always get onto a freshly started accessibility bus: a few tries.
for attempt in 1 2 3; do
    if run; then
        exit 0
    fi
done
exit 1
