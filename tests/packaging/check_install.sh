#!/usr/bin/env bash
# Installs the build into DESTDIR with another prefix and checks that every file lands
# below DESTDIR/PREFIX (nothing in the system's folders) and that the desktop entry and
# the AppStream metainfo validate.
#   check_install.sh BUILD_DIR "PROGRAM..." [HELP]   (HELP: 1 when a help collection is built)
set -euo pipefail
build=$1
programs=$2
help=${3:-0}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=expected_files.sh
. "$here/expected_files.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=/opt/quorlin-test
DESTDIR="$work/root" cmake --install "$build" --prefix "$prefix" >"$work/log" 2>&1 \
    || { cat "$work/log"; exit 1; }

status=0
outside=$(cd "$work/root" && find . -type f | sed 's|^\./|/|' | grep -v "^$prefix/" || true)
if [ -n "$outside" ]; then
    echo "installed outside the prefix:"; echo "$outside"; status=1
fi
# shellcheck disable=SC2086
for file in $(expected_files $programs); do
    [ -f "$work/root$prefix/$file" ] || { echo "missing: $prefix/$file"; status=1; }
done
# The manual is below share/, nothing beside bin/.
if [ "$help" = 1 ] && ! ls "$work/root$prefix"/share/quorlin-manager/help/*/help.qhc >/dev/null 2>&1; then
    echo "missing: $prefix/share/quorlin-manager/help/LANGUAGE/help.qhc"; status=1
fi
[ ! -e "$work/root$prefix/help" ] || { echo "a help folder beside bin/: $prefix/help"; status=1; }
# The MIME type: a valid shared-mime-info file, and with it a database in a folder of our
# own knows a random-key container by its first bytes (any name) and a synchro-key stream
# by its name.
mime=$work/root$prefix/share/mime
xmllint --noout "$mime/packages/quorlin-manager.xml" || status=1
# xdg-mime asks gio on GNOME (the generic way asks file(1), which knows no MIME packages).
if command -v update-mime-database >/dev/null && command -v xdg-mime >/dev/null && command -v gio >/dev/null; then
    mkdir -p "$work/data/mime/packages"
    cp /usr/share/mime/packages/freedesktop.org.xml "$mime/packages/quorlin-manager.xml" "$work/data/mime/packages/"
    update-mime-database "$work/data/mime" >/dev/null 2>&1 || { echo "update-mime-database failed"; status=1; }
    printf 'qrls\0\0\0\1\377\377\377\377payload' >"$work/report"
    head -c 64 /dev/urandom >"$work/stream.crypt"
    for file in report stream.crypt; do
        type=$(XDG_DATA_HOME="$work/data" XDG_DATA_DIRS="$work/data" XDG_CURRENT_DESKTOP=GNOME \
            xdg-mime query filetype "$work/$file" 2>/dev/null || true)
        [ "$type" = application/x-quorlin-container ] \
            || { echo "$file is '$type', not application/x-quorlin-container"; status=1; }
    done
fi
for size in 16 48 256; do
    png="$work/root$prefix/share/icons/hicolor/${size}x${size}/apps/quorlin-manager.png"
    [ -f "$png" ] || continue
    if ! file "$png" | grep -q "PNG image data, $size x $size"; then
        echo "not a ${size}x${size} PNG: $png"; status=1
    fi
done
# The man pages format without warnings.
for program in $programs; do
    page="$work/root$prefix/share/man/man1/$program.1.gz"
    [ -f "$page" ] || continue
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || true)
    [ -z "$warnings" ] || { echo "man $program:"; echo "$warnings"; status=1; }
    if zgrep -q '@[A-Z_]*@' "$page"; then echo "unconfigured text in $page"; status=1; fi
done
# The program, its man page and its metainfo tell the same version.
version=$("$work/root$prefix/bin/quorlin-manager" --version | sed -n 's/^quorlin-manager //p')
zgrep -q "\"quorlin-manager $version\"" "$work/root$prefix/share/man/man1/quorlin-manager.1.gz" \
    || { echo "man page of another version than $version"; status=1; }
grep -q "<release version=\"$version\"" "$work/root$prefix/share/metainfo/org.quorlin.manager.metainfo.xml" \
    || { echo "metainfo of another version than $version"; status=1; }

# As root (who may write anywhere), the installed manager's help window leaves every
# installed file as it was: it works on a copy in the user's cache folder.
if [ "$(id -u)" = 0 ]; then
    installed=$work/root$prefix
    sums() { (cd "$installed" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum && find . | LC_ALL=C sort); }
    sums >"$work/before"
    QT_QPA_PLATFORM=offscreen timeout 120 "$installed/bin/quorlin-manager" --emulate --unattended --open-help \
        --grab="$work/window.png" >"$work/help-run" 2>&1 || { echo "the installed manager failed:"; cat "$work/help-run"; status=1; }
    sums >"$work/after"
    diff "$work/before" "$work/after" >"$work/changed" \
        || { echo "the installed manager's help changed the installed files:"; cat "$work/changed"; status=1; }
    ls "${XDG_CACHE_HOME:-$HOME/.cache}"/quorlin-manager/help/*/help.qhc >/dev/null 2>&1 \
        || { echo "no copy of the manual in the cache folder"; status=1; }
else
    echo "not root: the installed manager's help is not run as root"
fi

desktop-file-validate "$work/root$prefix/share/applications/quorlin-manager.desktop" || status=1
appstreamcli validate --no-net --explain "$work/root$prefix/share/metainfo/org.quorlin.manager.metainfo.xml" || status=1
[ $status = 0 ] && echo "install below $prefix: complete"
exit $status
