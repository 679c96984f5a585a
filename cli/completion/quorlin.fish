# fish completion for quorlin, the Quorlin command-line program

# The ids and labels of the connected devices (of the emulated one with --emulate), from
# `quorlin list --json`, when it answers within a second.
function __quorlin_devices
    set -l words (commandline -opc)
    set -l emulate
    for word in $words[2..-1]
        switch $word
            case --emulate
                set emulate --emulate
            case '--emulate=*'
                set -l state (string replace -- --emulate= '' $word)
                if test -f "$state"
                    set emulate --emulate=$state
                else
                    set emulate --emulate
                end
        end
    end
    timeout 1 $words[1] $emulate list --json 2>/dev/null </dev/null \
        | string match -r -g '^ *"(?:id|label)": "(.*)",?$' \
        | string replace -a '\\"' '"' | string replace -a '\\\\' '\\'
end

set -l commands list info encrypt decrypt keys logins log corporate label readonly pin storage disk firmware init provision
complete -c quorlin -f
complete -c quorlin -l emulate -r -F -d 'Work on an emulated device (state file after =)'
complete -c quorlin -l pin-fd -x -d 'Read PINs from a file descriptor'
complete -c quorlin -s h -l help -d 'Show the usage and exit'
complete -c quorlin -s v -l version -d 'Show the version and exit'
complete -c quorlin -n "not __fish_seen_subcommand_from $commands" -a list -d 'Every connected device'
complete -c quorlin -n "not __fish_seen_subcommand_from $commands" -a info -d 'One device in detail'
complete -c quorlin -n "not __fish_seen_subcommand_from $commands" -a encrypt -d 'Encrypt files through the device'
complete -c quorlin -n "not __fish_seen_subcommand_from $commands" -a decrypt -d 'Decrypt files through the device'
complete -c quorlin -n "not __fish_seen_subcommand_from $commands" -a keys -d 'Synchro keys and corporate key groups'
complete -c quorlin -n "not __fish_seen_subcommand_from $commands" -a logins -d 'Login entries'
complete -c quorlin -n "not __fish_seen_subcommand_from $commands" -a log -d "The device's event log"
complete -c quorlin -n "not __fish_seen_subcommand_from $commands" -a corporate -d 'Corporate key database files'
complete -c quorlin -n "not __fish_seen_subcommand_from $commands" -a label -d "Set the device's label"
complete -c quorlin -n "not __fish_seen_subcommand_from $commands" -a readonly -d 'Switch read only mode'
complete -c quorlin -n "not __fish_seen_subcommand_from $commands" -a pin -d 'Change a PIN, unblock the user PIN'
complete -c quorlin -n "not __fish_seen_subcommand_from $commands" -a storage -d 'Initialize, format or relabel a storage'
complete -c quorlin -n "not __fish_seen_subcommand_from $commands" -a disk -d 'Mount or unmount a private disk'
complete -c quorlin -n "not __fish_seen_subcommand_from $commands" -a firmware -d 'Update the firmware from an image file'
complete -c quorlin -n "not __fish_seen_subcommand_from $commands" -a init -d 'Initialize a device (erases it)'
complete -c quorlin -n "not __fish_seen_subcommand_from $commands" -a provision -d 'Make devices as a profile says, in parallel'
complete -c quorlin -n "__fish_seen_subcommand_from info encrypt decrypt keys logins log corporate label readonly pin storage disk firmware init provision" -s d -l device -x -a '(__quorlin_devices)' -d 'Device: unique id or label'
complete -c quorlin -n "__fish_seen_subcommand_from list info keys logins log corporate label readonly storage disk firmware init provision" -l json -d 'JSON output'
complete -c quorlin -n "__fish_seen_subcommand_from log" -l csv -d 'CSV output'
complete -c quorlin -n "__fish_seen_subcommand_from encrypt" -l key -x -a 'random synchro: corporate:' -d 'The key'
complete -c quorlin -n "__fish_seen_subcommand_from decrypt" -l key -x -a 'synchro:' -d 'The synchro key'
complete -c quorlin -n "__fish_seen_subcommand_from encrypt decrypt" -s o -l output -r -F -d 'Output file or folder'
complete -c quorlin -n "__fish_seen_subcommand_from encrypt decrypt" -s r -l recursive -d 'Folders with everything below them'
complete -c quorlin -n "__fish_seen_subcommand_from encrypt decrypt" -l force -d 'Replace existing outputs'
complete -c quorlin -n "__fish_seen_subcommand_from encrypt decrypt" -F
complete -c quorlin -n "__fish_seen_subcommand_from keys; and not __fish_seen_subcommand_from list synchro" -a 'list synchro'
complete -c quorlin -n "__fish_seen_subcommand_from synchro; and not __fish_seen_subcommand_from add delete" -a 'add delete'
complete -c quorlin -n "__fish_seen_subcommand_from synchro" -l algorithm -x -a 'first second third' -d 'add: the algorithm'
complete -c quorlin -n "__fish_seen_subcommand_from synchro" -l slot -x -d 'delete: the key in this slot'
complete -c quorlin -n "__fish_seen_subcommand_from synchro logins" -s y -l yes -d 'delete: without asking first'
complete -c quorlin -n "__fish_seen_subcommand_from logins; and not __fish_seen_subcommand_from list show add edit delete copy group" -a 'list show add edit delete copy group'
complete -c quorlin -n "__fish_seen_subcommand_from logins; and __fish_seen_subcommand_from group; and not __fish_seen_subcommand_from list add relabel delete" -a 'list add relabel delete'
complete -c quorlin -n "__fish_seen_subcommand_from logins" -l all -d 'delete: every entry (of --group)'
complete -c quorlin -n "__fish_seen_subcommand_from logins" -l field -x -a 'password login' -d 'copy: what to copy'
complete -c quorlin -n "__fish_seen_subcommand_from logins" -l group -x -d 'A group, by label or number'
complete -c quorlin -n "__fish_seen_subcommand_from logins" -l login -x -d 'The login'
complete -c quorlin -n "__fish_seen_subcommand_from logins" -l website -x -d 'The website'
complete -c quorlin -n "__fish_seen_subcommand_from logins" -l description -x -d 'edit: a new description'
complete -c quorlin -n "__fish_seen_subcommand_from logins" -l password -d 'show: the password too'
complete -c quorlin -n "__fish_seen_subcommand_from logins" -l new-password -d 'edit: a new password'
complete -c quorlin -n "__fish_seen_subcommand_from corporate; and not __fish_seen_subcommand_from list apply" -a 'list apply'
complete -c quorlin -n "__fish_seen_subcommand_from corporate; and __fish_seen_subcommand_from list apply" -F
complete -c quorlin -l all-devices -n "__fish_seen_subcommand_from corporate provision" -d 'Every connected device'
complete -c quorlin -n "__fish_seen_subcommand_from label; and not __fish_seen_subcommand_from set" -a set
complete -c quorlin -n "__fish_seen_subcommand_from readonly; and not __fish_seen_subcommand_from on off" -a 'on off'
complete -c quorlin -n "__fish_seen_subcommand_from readonly" -l admin -d 'By the administrator PIN'
complete -c quorlin -n "__fish_seen_subcommand_from readonly" -l user-may-change -x -a 'yes no' -d 'Whether the user may switch it'
complete -c quorlin -n "__fish_seen_subcommand_from pin; and not __fish_seen_subcommand_from change unblock" -a 'change unblock'
complete -c quorlin -n "__fish_seen_subcommand_from change; and not __fish_seen_subcommand_from user admin alarm" -a 'user admin alarm'
complete -c quorlin -n "__fish_seen_subcommand_from unblock; and not __fish_seen_subcommand_from user admin" -a 'user admin'
complete -c quorlin -n "__fish_seen_subcommand_from storage; and not __fish_seen_subcommand_from init format relabel" -a 'init format relabel'
complete -c quorlin -n "__fish_seen_subcommand_from disk; and not __fish_seen_subcommand_from mount unmount" -a 'mount unmount'
complete -c quorlin -n "__fish_seen_subcommand_from storage disk; and __fish_seen_subcommand_from init format relabel mount unmount" -a 'usb sd'
complete -c quorlin -n "__fish_seen_subcommand_from storage" -l private-size -x -d 'init: private disk size in MiB'
complete -c quorlin -n "__fish_seen_subcommand_from storage" -l public-label -x -d 'Public disk label'
complete -c quorlin -n "__fish_seen_subcommand_from storage" -l private-label -x -d 'Private disk label'
complete -c quorlin -n "__fish_seen_subcommand_from storage" -l yes -d 'Erase without asking'
complete -c quorlin -n "__fish_seen_subcommand_from firmware; and not __fish_seen_subcommand_from update info" -a 'update info'
complete -c quorlin -n "__fish_seen_subcommand_from firmware; and __fish_seen_subcommand_from update info" -F
complete -c quorlin -n "__fish_seen_subcommand_from firmware" -l yes -d 'update: without asking first'
# init is a command of its own, and storage's first action too.
set -l init_command "__fish_seen_subcommand_from init; and not __fish_seen_subcommand_from storage"
complete -c quorlin -n "$init_command" -l backup -r -F -d 'Generate the keys, back them up to this file'
complete -c quorlin -n "$init_command" -l no-backup -d 'Generate the keys without a backup'
complete -c quorlin -n "$init_command" -l keys-from -r -F -d 'Load the keys from a key backup'
complete -c quorlin -n "$init_command" -l force -d 'Replace an existing backup file'
complete -c quorlin -n "$init_command" -l label -x -d "The device's label"
complete -c quorlin -n "$init_command" -l alarm-pin -d 'Also set an alarm PIN'
complete -c quorlin -n "$init_command" -l yes -d 'Initialize an initialized device again without asking'
complete -c quorlin -n "__fish_seen_subcommand_from provision" -F -d 'Profile'
complete -c quorlin -n "__fish_seen_subcommand_from provision" -l yes -d 'Erase without asking'
