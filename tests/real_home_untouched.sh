#!/bin/sh
# Around the whole suite: "snapshot" before the first test notes what the user's real home
# holds, "check" after the last one fails when a test added anything to it or changed
# anything in the folders where programs keep settings, caches and data (outside CI: what
# this project's programs and tests would write there). Every test runs with a home of its
# own (private_home.sh); this catches one that finds the real one anyway.
#   real_home_untouched.sh snapshot|check STATE_DIR
set -eu
mode=$1
state=$2
home=${HOME:?}
listing() {
    # The home's own entries, and every file and folder below the places Qt writes to.
    {
        find "$home" -mindepth 1 -maxdepth 1
        for dir in .config .cache .local/share .local/state; do
            [ -d "$home/$dir" ] && find "$home/$dir" -xdev
        done
    } 2>/dev/null | LC_ALL=C sort
}
case $mode in
snapshot)
    mkdir -p "$state"
    listing >"$state/home-before"
    touch "$state/home-stamp"
    ;;
check)
    [ -f "$state/home-stamp" ] || { echo "no snapshot in $state"; exit 1; }
    listing >"$state/home-after"
    added=$(LC_ALL=C comm -13 "$state/home-before" "$state/home-after")
    changed=$(for dir in .config .cache .local/share .local/state; do
        [ -d "$home/$dir" ] && find "$home/$dir" -xdev -type f -newer "$state/home-stamp"
    done 2>/dev/null || true)
    # On a desktop the user's own programs write into these folders while the tests run:
    # outside CI only what this project's programs and tests (and Qt for them) would write
    # counts.
    if [ "${CI:-}" != true ]; then
        ours='QtProject|\.qttest|quorlin|/(tst|e2e|tsan|fuzz|umockdev|mock|emulator|bench)_[^/]*|help_screenshots|single_instance_helper|emulated_device_state'
        added=$(printf '%s\n' "$added" | grep -E "$ours" || true)
        changed=$(printf '%s\n' "$changed" | grep -E "$ours" || true)
    fi
    if [ -n "$added$changed" ]; then
        echo "the tests wrote into the real home $home:"
        printf '%s\n' "$added" "$changed" | grep -v '^$' | LC_ALL=C sort -u
        exit 1
    fi
    echo "the real home $home is as it was before the tests"
    ;;
*) echo "usage: $0 snapshot|check STATE_DIR" >&2; exit 2 ;;
esac
