#!/usr/bin/env bash
# Renders every icon at 16, 24 and 32 pixels beside the logo and the banner into one
# PNG, to check the drawings by eye: contact-sheet.sh [output.png]
# Needs ImageMagick (montage, convert) besides rsvg-convert: apt-get install imagemagick.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-${TMPDIR:-/tmp}/quorlin-contact-sheet.png}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

tiles=()
for svg in "$here"/icons/*.svg; do
    name=$(basename "$svg" .svg)
    row=()
    for size in 16 24 32; do
        rsvg-convert -w "$size" -h "$size" "$svg" -o "$work/$name-$size.png"
        row+=("$work/$name-$size.png")
    done
    # One tile per icon: the three sizes side by side on a light background, labelled.
    montage "${row[@]}" -tile 3x1 -geometry +3+3 -background '#eeeeee' "$work/$name-row.png"
    convert "$work/$name-row.png" -background '#ffffff' -gravity center -extent 200x \
        "$work/$name-row.png"
    montage -label "$name" "$work/$name-row.png" -pointsize 9 -geometry +4+4 \
        -background '#ffffff' "$work/$name-tile.png"
    tiles+=("$work/$name-tile.png")
done
montage "${tiles[@]}" -tile 6x -geometry +2+2 -background '#ffffff' "$work/icons.png"

rsvg-convert -w 64 -h 64 "$here/logo.svg" -o "$work/logo.png"
rsvg-convert "$here/banner/nimbrelbanner.svg" -o "$work/banner.png"
montage "$work/logo.png" "$work/banner.png" -tile 2x1 -geometry +8+8 -background '#ffffff' \
    "$work/head.png"
convert "$work/head.png" "$work/icons.png" -background '#ffffff' -gravity west -append "$out"
echo "$out"
