#!/usr/bin/env bash
# Builds the Debian package of the manager: a release build for the /usr prefix in
# build-package/, packed by CPack (dependencies from dpkg-shlibdeps), and checks its
# contents. The .deb lands in build-package/.
#   scripts/package.sh
# To try it on this machine:  sudo dpkg -i build-package/quorlin-manager_*.deb  and
# sudo dpkg -r quorlin-manager  to remove it again.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
dir=build-package
jobs=${QUORLIN_JOBS:-$(nproc)}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DQUORLIN_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$jobs"
(cd "$dir" && cpack -G DEB)
deb=$(ls -t "$dir"/quorlin-manager_*.deb | head -n 1)
programs=$(sed -n 's/^QUORLIN_PROGRAMS:INTERNAL=//p' "$dir/CMakeCache.txt" | tr ';' ' ')
tests/packaging/check_package.sh "$dir" "$programs" "$deb"
echo "$deb"
