#!/usr/bin/env bash
# Installs what is missing, builds every test with AddressSanitizer and UBSan and runs
# them all, then builds the threaded code (protocol library, device model, engine,
# transactions; no GUI) with ThreadSanitizer and runs its tests. First of all it checks
# that the C++ sources are formatted with .clang-format (scripts/format.sh --check).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
jobs=${QUORLIN_JOBS:-$(nproc)}

scripts/format.sh --check

scripts/build.sh asan
(cd build-asan && ctest --output-on-failure -j "$jobs")

scripts/build.sh tsan
(cd build-tsan && ctest --output-on-failure -j "$jobs")
