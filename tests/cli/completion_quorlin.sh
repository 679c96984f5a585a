#!/bin/bash
# The bash completion of quorlin offers the commands, each command's options, the actions
# of keys, logins and corporate, files after --emulate=, and the devices' ids and labels after -d.
# bash-completion's own _init_completion splits the words as in a shell (it must be
# installed: package bash-completion); file names are stood in for.
#   completion_quorlin.sh COMPLETION_FILE
set -u
completion=$1
helpers=/usr/share/bash-completion/bash_completion
if [[ ! -f $helpers ]]; then
    echo "SKIP: bash-completion is not installed ($helpers)"
    exit 77
fi
# shellcheck source=/dev/null
source "$helpers"
# shellcheck source=/dev/null
source "$completion"
_filedir() { COMPREPLY=(FILES); }
compopt() { :; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
passed=0
# expect WANTED WORD...: the last word is the one completed. "=" joined to a word is split
# off as the shell does (it is in COMP_WORDBREAKS).
expect() {
    local wanted=$1
    shift
    local line="$*" word
    COMP_WORDS=()
    for word in "$@"; do
        if [[ $word == --*=* ]]; then
            COMP_WORDS+=("${word%%=*}" "=" "${word#*=}")
        else
            COMP_WORDS+=("$word")
        fi
    done
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    _quorlin
    local got="${COMPREPLY[*]-}"
    if [[ $got != "$wanted" ]]; then
        echo "FAIL: '$*' completes to '$got', not '$wanted'"
        ((failures++))
    else
        ((passed++))
    fi
}

expect "list logins log label" quorlin l
expect "change unblock" quorlin pin ""
expect "user admin alarm" quorlin pin change ""
expect "user admin" quorlin -d X pin unblock ""
expect "usb sd" quorlin storage --private-size 16 init ""
expect "" quorlin storage init usb ""
expect "usb sd" quorlin disk mount usb ""
expect "update info" quorlin firmware ""
expect "FILES" quorlin -d X firmware update ""
expect "" quorlin firmware update image.bin ""
expect "--yes" quorlin firmware update image.bin --y
expect "--yes" quorlin storage format usb --y
expect "yes no" quorlin readonly on --admin --user-may-change ""
expect "on off" quorlin readonly ""
expect "corporate" quorlin --pin-fd 3 co
expect "--csv" quorlin log --c
expect "--all-devices" quorlin corporate apply db --al
expect "list apply" quorlin corporate ""
expect "FILES" quorlin corporate apply ""
expect "" quorlin corporate apply db.qrlc ""
expect "list synchro" quorlin keys ""
expect "add delete" quorlin keys synchro ""
expect "first second third" quorlin keys synchro add K --algorithm ""
expect "list show add edit delete copy group" quorlin logins ""
expect "list add relabel delete" quorlin logins group ""
expect "" quorlin logins group add ""
expect "password login" quorlin logins copy Mail --field ""
expect "--all" quorlin logins delete --al
expect "--new-password" quorlin logins edit Mail --new
expect "random" quorlin encrypt --key r
expect "FILES" quorlin -d X encrypt -r ""
expect "--recursive" quorlin decrypt --rec
expect "--force" quorlin encrypt --fo
expect "info init" quorlin in
expect "--backup" quorlin init --ba
expect "FILES" quorlin provision ""
expect "" quorlin provision fleet.ini ""
expect "--all-devices" quorlin provision fleet.ini --al
expect "pin provision" quorlin p
expect "FILES" quorlin init --keys-from ""
expect "" quorlin init --label ""
expect "--alarm-pin" quorlin init --backup keys.bin --al
expect "--emulate --emulate=" quorlin --emu
# A file after --emulate=, never a command.
expect "FILES" quorlin --emulate=de
expect "FILES" quorlin list --emulate=st

# -d and --device offer what `quorlin list --json` names; a label is offered as one word,
# quoted, and never run as a command.
devices=$work/devices
cat >"$devices" <<'JSON'
[
    {
        "id": "D124829DA187490E8DF46E2D",
        "label": "Office desk",
        "storages": [
            {
                "publicLabel": "NOT A DEVICE",
                "storage": "usb"
            }
        ]
    },
    {
        "id": "0A0B0C0D0E0F101112131415",
        "label": "$(touch WORK/ran)"
    }
]
JSON
sed -i "s|WORK|$work|" "$devices"
program=$work/quorlin
printf '#!/bin/sh\ncat "%s"\n' "$devices" >"$program"
chmod +x "$program"
expect "D124829DA187490E8DF46E2D Office\\ desk 0A0B0C0D0E0F101112131415 \\\$\\(touch\\ $work/ran\\)" "$program" info -d ""
expect "Office\\ desk" "$program" log --device Of
expect "D124829DA187490E8DF46E2D" "$program" -d D1
[[ -e $work/ran ]] && { echo "FAIL: a device label was run as a command"; ((failures++)); }
# The emulated device with --emulate; a state file that does not exist is not made.
printf '#!/bin/sh\n[ "$1" = --emulate ] && [ "$2" = list ] && cat "%s"\n' "$devices" >"$program"
expect "Office\\ desk" "$program" --emulate=$work/missing.state info -d O
[[ -e $work/missing.state ]] && { echo "FAIL: the listing made a state file"; ((failures++)); }
# A program that does not answer within a second offers nothing; one that fails neither.
printf '#!/bin/sh\nsleep 10\ncat "%s"\n' "$devices" >"$program"
expect "" "$program" info -d ""
printf '#!/bin/sh\nexit 1\n' >"$program"
expect "" "$program" info -d ""
expect "" "$work/no-such-program" info -d ""

echo "$passed passed, $failures failed"
((failures == 0))
