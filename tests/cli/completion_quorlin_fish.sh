#!/bin/bash
# The fish completion of quorlin: files after --emulate=, the devices' ids and labels after
# -d (from `quorlin list --json` of a stand-in program), the commands.
#   completion_quorlin_fish.sh FISH COMPLETION_FILE
set -u
fish=$1
completion=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/here"
cat >"$work/bin/quorlin" <<'SH'
#!/bin/sh
[ "$1" = list ] || [ "$2" = list ] || exit 2
cat <<'JSON'
[
    {
        "id": "D124829DA187490E8DF46E2D",
        "label": "Office desk",
        "storages": [
            {
                "publicLabel": "NOT A DEVICE"
            }
        ]
    }
]
JSON
SH
chmod +x "$work/bin/quorlin"
touch "$work/here/demo.state" "$work/here/decoy.txt"

failures=0
expect() {  # WANTED LINE: the candidates (without descriptions), one a line, sorted
    local wanted=$1 line=$2 got
    got=$(cd "$work/here" && PATH="$work/bin:$PATH" "$fish" --no-config -c \
        "source '$completion'; complete -C '$line'" | cut -f1 | LC_ALL=C sort | tr '\n' ' ')
    if [[ $got != "$wanted" ]]; then
        echo "FAIL: '$line' completes to '$got', not '$wanted'"
        ((failures++))
    fi
}
expect "D124829DA187490E8DF46E2D Office desk " "quorlin info -d "
expect "Office desk " "quorlin log --device Of"
expect "--emulate=decoy.txt --emulate=demo.state " "quorlin --emulate=de"
expect "decrypt " "quorlin decr"
expect "info update " "quorlin firmware "
expect "decoy.txt demo.state " "quorlin firmware update de"
expect "--backup " "quorlin init --ba"
expect "sd usb " "quorlin storage init "
expect "sd usb " "quorlin disk mount "
expect "--all-devices " "quorlin provision --all"
((failures == 0)) && echo "fish completion: all passed"
((failures == 0))
