#!/bin/sh
# Runs a test in a home of its own: HOME and the XDG folders point into a fresh temporary
# folder (the runtime folder private, mode 0700, as the single instance requires), removed
# afterwards, so that no test reads or writes the user's own settings, caches or data.
#   private_home.sh COMMAND [ARGUMENT...]
set -u
base=$(mktemp -d "${TMPDIR:-/tmp}/quorlin-test-home.XXXXXX") || exit 1
trap 'rm -rf "$base"' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
mkdir -m 0700 "$base/home" "$base/config" "$base/cache" "$base/data" "$base/runtime" || exit 1
export HOME="$base/home" XDG_CONFIG_HOME="$base/config" XDG_CACHE_HOME="$base/cache" \
    XDG_DATA_HOME="$base/data" XDG_RUNTIME_DIR="$base/runtime"
"$@"
