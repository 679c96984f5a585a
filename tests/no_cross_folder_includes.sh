#!/bin/sh
# Fails when a file under the tests folder includes another test folder's file, by a
# relative path ("../pin/X.h") or one from the top ("tests/pin/X.h"): what tests of
# several folders share lives in tests/support and is included as "support/NAME.h".
#   no_cross_folder_includes.sh TESTS_DIR
set -eu
dir=${1:?usage: $0 TESTS_DIR}
found=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"(\.\./|tests/)' "$dir" \
            --include='*.cpp' --include='*.h' --include='*.c' || true)
if [ -n "$found" ]; then
    echo "includes of another test folder's files (move what they share to tests/support):" >&2
    echo "$found" >&2
    exit 1
fi
