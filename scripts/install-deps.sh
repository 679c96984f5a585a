#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs to build, test and run.
# Idempotent: does nothing when everything is installed. Uses sudo when not root.
set -euo pipefail

packages=(
    build-essential cmake pkg-config
    qtbase5-dev qttools5-dev qttools5-dev-tools libqt5help5 qhelpgenerator-qt5 libqt5svg5-dev
    qttranslations5-l10n
    libudev-dev libsgutils2-dev sg3-utils libssl-dev zlib1g-dev
    umockdev libumockdev-dev
    dbus-daemon at-spi2-core python3-pyatspi
    xvfb xauth x11-utils librsvg2-bin
    desktop-file-utils appstream dpkg-dev file man-db time lintian
    shared-mime-info libxml2-utils xdg-utils libglib2.0-bin bash-completion zsh fish
    clang-format-14
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
