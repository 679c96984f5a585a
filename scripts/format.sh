#!/usr/bin/env bash
# Formats the tracked C++ sources with .clang-format (clang-format 14: other versions lay
# some lines out differently).
#   scripts/format.sh          formats them in place
#   scripts/format.sh --check  changes nothing; lists the files not formatted and fails
# Without clang-format 14 the check is skipped (exit 0) with a line saying so.
set -euo pipefail
cd "$(dirname "$0")/.."

check=false
case "${1:-}" in
    "") ;;
    --check) check=true ;;
    *) echo "usage: scripts/format.sh [--check]" >&2; exit 2 ;;
esac

formatter=""
for candidate in clang-format-14 clang-format; do
    if command -v "$candidate" >/dev/null && "$candidate" --version | grep -q 'version 14\.'; then
        formatter=$candidate
        break
    fi
done
if [ -z "$formatter" ]; then
    if $check; then
        echo "format check skipped: clang-format 14 not found (scripts/install-deps.sh installs it)"
        exit 0
    fi
    echo "scripts/format.sh: clang-format 14 not found (scripts/install-deps.sh installs it)" >&2
    exit 1
fi

mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h')
jobs=${QUORLIN_JOBS:-$(nproc)}

if ! $check; then
    printf '%s\0' "${files[@]}" | xargs -0 -n 16 -P "$jobs" "$formatter" -i
    exit 0
fi

# One clang-format per file, so that the names printed by parallel runs never interleave.
unformatted=$(printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "$jobs" \
    sh -c '"$0" --dry-run -Werror "$1" >/dev/null 2>&1 || printf "%s\n" "$1"' "$formatter" | sort)
if [ -n "$unformatted" ]; then
    echo "Not formatted with .clang-format (run scripts/format.sh):"
    printf '%s\n' "$unformatted" | sed 's/^/  /'
    exit 1
fi
echo "format check: ${#files[@]} files formatted"
