#!/usr/bin/env bash
# Configures and builds one flavour of the project.
#   scripts/build.sh [release|asan|tsan] [TARGET...]   (default: release, every target)
# release -> build/, asan -> build-asan/ (AddressSanitizer + UBSan), tsan -> build-tsan/
# (ThreadSanitizer, no GUI: protocol library, emulator, device model, engine, transactions).
set -euo pipefail
cd "$(dirname "$0")/.."

flavour=${1:-release}
shift || true
targets=()
for target in "$@"; do
    targets+=(--target "$target")
done
jobs=${QUORLIN_JOBS:-$(nproc)}
case "$flavour" in
    release) dir=build;      args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
    asan)    dir=build-asan; args=(-DCMAKE_BUILD_TYPE=Debug -DQUORLIN_SANITIZE=address,undefined -DQUORLIN_WERROR=ON) ;;
    tsan)    dir=build-tsan; args=(-DCMAKE_BUILD_TYPE=Debug -DQUORLIN_SANITIZE=thread -DQUORLIN_BUILD_GUI=OFF -DQUORLIN_WERROR=ON) ;;
    *) echo "usage: $0 [release|asan|tsan]" >&2; exit 2 ;;
esac

cmake -S . -B "$dir" "${args[@]}" >/dev/null
cmake --build "$dir" -j "$jobs" "${targets[@]}"
