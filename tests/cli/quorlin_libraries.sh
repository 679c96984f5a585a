#!/bin/bash
# quorlin runs without a display: neither it nor anything it loads while it works is a
# widget, GUI, window-system or help library, and it knows no manual to read.
#   quorlin_libraries.sh QUORLIN
set -u
quorlin=$(readlink -f "$1")
forbidden='libQt5(Gui|Widgets|Help|Svg|XcbQpa|DBus)|libX11|libxcb|libGL|libEGL|libfontconfig|libfreetype|libpng'
failures=0

# Linked, directly or through another library.
linked=$(ldd "$quorlin" | awk '{ print $1 }')
if grep -E "$forbidden" <<<"$linked"; then
    echo "FAIL: $quorlin is linked with the libraries above" >&2
    failures=$((failures + 1))
fi

# Loaded while it lists an emulated device (plugins and other libraries opened at run time
# included): the dynamic loader names each file it maps.
state=$(mktemp -d)
trap 'rm -rf "$state"' EXIT
loaded=$(cd "$state" && LD_DEBUG=files "$quorlin" --emulate list 2>&1 >/dev/null \
    | sed -n 's/.*file=\([^ ]*\).*/\1/p' | sort -u)
if [ -z "$loaded" ]; then
    echo "FAIL: the dynamic loader named no file (LD_DEBUG ignored?)" >&2
    failures=$((failures + 1))
elif grep -E "$forbidden" <<<"$loaded"; then
    echo "FAIL: $quorlin loaded the libraries above while it ran" >&2
    failures=$((failures + 1))
fi

# The manual is a Qt help collection (help.qhc, quorlin-manager.qch): no name of one in
# the program.
if grep -a -o -E '[A-Za-z0-9_-]*\.(qhc|qch)\b' "$quorlin"; then
    echo "FAIL: $quorlin names a help collection" >&2
    failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] && echo "PASS: quorlin loads no widget, GUI or help library and names no manual"
exit "$failures"
