#!/usr/bin/env bash
# Builds the Debian package from a configured build with CPack and checks its contents
# (dpkg-deb -c), its dependencies (dpkg-shlibdeps) and its maintainer scripts.
#   check_package.sh BUILD_DIR "PROGRAM..." [DEB]   (DEB: check this package instead)
set -euo pipefail
build=$(cd "$1" && pwd)
programs=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=expected_files.sh
. "$here/expected_files.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -n "${3:-}" ]; then
    deb=$3
else
    (cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" \
        -D CPACK_PACKAGING_INSTALL_PREFIX=/usr >"$work/log" 2>&1) || { cat "$work/log"; exit 1; }
    deb=$(ls "$work"/out/*.deb)
fi

status=0
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./||' >"$work/contents"
# shellcheck disable=SC2086
for file in $(expected_files $programs); do
    grep -qx "usr/$file" "$work/contents" || { echo "not in the package: /usr/$file"; status=1; }
done
if grep -v '^usr/' "$work/contents" | grep -qv '^$'; then
    echo "outside /usr:"; grep -v '^usr/' "$work/contents"; status=1
fi
depends=$(dpkg-deb -f "$deb" Depends)
for library in libqt5widgets5 libudev1 libsgutils2; do
    echo "$depends" | grep -q "$library" || { echo "Depends lacks $library: $depends"; status=1; }
done
dpkg-deb -e "$deb" "$work/control"
grep -q 'udevadm control --reload' "$work/control/postinst" || { echo "postinst reloads no rule"; status=1; }
[ -x "$work/control/postinst" ] || { echo "postinst not executable"; status=1; }
# Without udevadm, and with one that fails, the scripts still succeed (an install in a
# container or a chroot must not fail over it). Neither touches this machine's udev.
mkdir -p "$work/bin/failing"
printf '#!/bin/sh\nexit 1\n' >"$work/bin/failing/udevadm"
chmod +x "$work/bin/failing/udevadm"
for script in postinst postrm; do
    action=configure
    [ $script = postrm ] && action=remove
    PATH="$work/bin" /bin/sh "$work/control/$script" $action || { echo "$script fails without udevadm"; status=1; }
    PATH="$work/bin/failing:/bin" /bin/sh "$work/control/$script" $action \
        || { echo "$script fails when udevadm fails"; status=1; }
done

# The programs are hardened as Debian builds them, read from the packed ELF files:
# position-independent, full RELRO (bound at start), stack protector, control-flow
# protection, and the checked glibc functions of _FORTIFY_SOURCE (not in a sanitizer build,
# which cannot have them). Control-flow protection shows as endbr64 at every function's
# entry (Debian 12's own start files lack the IBT note, so the linked program never has
# it). Stack clash protection leaves no mark in the file: the build's flags are checked.
sanitize=$(sed -n 's/^QUORLIN_SANITIZE:STRING=//p' "$build/CMakeCache.txt")
dpkg-deb -x "$deb" "$work/root"
for program in $programs; do
    elf=$work/root/usr/bin/$program
    headers=$(readelf -lhdW "$elf")
    symbols=$(readelf --dyn-syms -W "$elf")
    branches=$(objdump -d --no-show-raw-insn "$elf" | grep -c endbr64 || true)
    grep -q 'Type: *DYN' <<<"$headers" || { echo "$program: not position-independent"; status=1; }
    grep -q 'GNU_RELRO' <<<"$headers" || { echo "$program: no RELRO"; status=1; }
    grep -Eq 'FLAGS.*BIND_NOW|FLAGS_1.*NOW' <<<"$headers" || { echo "$program: not bound at start (BIND_NOW)"; status=1; }
    grep -q '__stack_chk_fail' <<<"$symbols" || { echo "$program: no stack protector"; status=1; }
    [ "$branches" -gt 100 ] || { echo "$program: no control-flow protection ($branches endbr64)"; status=1; }
    if [ -z "$sanitize" ]; then
        grep -Eq '__[a-z_]+_chk@' <<<"$symbols" || { echo "$program: no checked functions (_FORTIFY_SOURCE)"; status=1; }
    fi
done
grep -q -- '-fstack-clash-protection' "$build/app/CMakeFiles/quorlin-manager.dir/flags.make" \
    || { echo "built without -fstack-clash-protection"; status=1; }

# Lintian: no error and no warning (those that do not apply are overridden in the package,
# each with its reason). A sanitizer build cannot have the checked functions.
if command -v lintian >/dev/null; then
    suppress=""
    [ -n "$sanitize" ] && suppress="--suppress-tags hardening-no-fortify-functions"
    # shellcheck disable=SC2086
    if ! lintian --fail-on error,warning $suppress "$deb" >"$work/lintian" 2>&1; then
        echo "lintian:"; cat "$work/lintian"; status=1
    fi
else
    echo "lintian is not installed: package lintian"; status=1
fi
[ $status = 0 ] && echo "$(basename "$deb"): $(wc -l <"$work/contents") entries, Depends: $depends"
exit $status
