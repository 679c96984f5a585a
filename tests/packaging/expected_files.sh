# The files an install puts in place, relative to the prefix. Sourced by the checks.
# shellcheck disable=SC2034
expected_files() {  # PROGRAM...
    local program size
    for program in "$@"; do
        echo "bin/$program"
        echo "share/man/man1/$program.1.gz"
    done
    echo "lib/udev/rules.d/70-quorlin.rules"
    echo "share/applications/quorlin-manager.desktop"
    echo "share/metainfo/org.quorlin.manager.metainfo.xml"
    for size in 16 22 24 32 48 64 128 256 512; do
        echo "share/icons/hicolor/${size}x${size}/apps/quorlin-manager.png"
    done
    echo "share/icons/hicolor/scalable/apps/quorlin-manager.svg"
}
