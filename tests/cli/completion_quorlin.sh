#!/bin/bash
# The bash completion of quorlin offers the commands, each command's options and the
# actions of keys and corporate. bash-completion's helpers are stood in for, so the test
# needs only bash.
set -u
completion=$1
_init_completion() { cur=${COMP_WORDS[COMP_CWORD]}; prev=${COMP_WORDS[COMP_CWORD-1]}; words=("${COMP_WORDS[@]}"); cword=$COMP_CWORD; }
_filedir() { COMPREPLY=(FILES); }
compopt() { :; }
complete() { :; }
# shellcheck source=/dev/null
source "$completion"

failures=0
expect() {
    local wanted=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _quorlin
    local got="${COMPREPLY[*]-}"
    if [[ $got != "$wanted" ]]; then
        echo "FAIL: '$*' completes to '$got', not '$wanted'"
        ((failures++))
    fi
}

expect "list log" quorlin l
expect "corporate" quorlin --pin-fd 3 co
expect "--csv" quorlin log --c
expect "--all-devices" quorlin corporate apply db --al
expect "list apply" quorlin corporate ""
expect "FILES" quorlin corporate apply ""
expect "" quorlin corporate apply db.qrlc ""
expect "list" quorlin keys ""
expect "random" quorlin encrypt --key r
expect "FILES" quorlin -d X encrypt -r ""
expect "--recursive" quorlin decrypt --rec
expect "--force" quorlin encrypt --fo
expect "--emulate --emulate=" quorlin --emu

if ((failures)); then
    echo "$failures failed"
    exit 1
fi
echo "12 passed, 0 failed"
