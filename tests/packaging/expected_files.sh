# The files an install puts in place, relative to the prefix. Sourced by the checks.
# shellcheck disable=SC2034
expected_files() {  # PROGRAM...
    local program size
    for program in "$@"; do
        echo "bin/$program"
        echo "share/man/man1/$program.1.gz"
    done
    echo "lib/udev/rules.d/70-quorlin.rules"
    echo "lib/quorlin/quorlin-clipboard"
    echo "share/applications/quorlin-manager.desktop"
    echo "share/metainfo/org.quorlin.manager.metainfo.xml"
    for size in 16 22 24 32 48 64 128 256 512; do
        echo "share/icons/hicolor/${size}x${size}/apps/quorlin-manager.png"
    done
    echo "share/icons/hicolor/scalable/apps/quorlin-manager.svg"
    echo "share/icons/hicolor/scalable/mimetypes/application-x-quorlin-container.svg"
    echo "share/mime/packages/quorlin-manager.xml"
    echo "share/kio/servicemenus/quorlin-manager-encrypt.desktop"
    echo "share/doc/quorlin-manager/copyright"
    echo "share/doc/quorlin-manager/changelog.gz"
    echo "share/doc/quorlin-manager/PROVISIONING.md"
    echo "share/bash-completion/completions/quorlin"
    echo "share/zsh/vendor-completions/_quorlin"
    echo "share/fish/vendor_completions.d/quorlin.fish"
    for language in en ru; do
        echo "share/quorlin-manager/help/$language/help.qhc"
        echo "share/quorlin-manager/help/$language/quorlin-manager.qch"
    done
}
