#!/usr/bin/env bash
# Many small files: `quorlin encrypt -r` of a tree of N files of 4 KiB by random key on the
# emulated device, against `cp -r` of the same tree and `tar c | openssl enc -aes-256-ctr`,
# in one run, on a disk folder and on tmpfs:
#   benchmarks/bench_small_files.sh [--disk DIR] [--tmpfs DIR] [--counts "100 1000 10000"] [--runs N]
#                                   [--compare OTHER-QUORLIN]
# Prints, per place and N, the median of N runs (default 3) of each, the two ratios and
# quorlin's cost per file (which should stay flat as N grows). The programs take turns,
# run by run. --compare times another quorlin (an earlier build) in the same turns.
# Uses the release build directory (build/, or QUORLIN_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."

disk=${TMPDIR:-/tmp}
tmpfs=/dev/shm
counts="100 1000 10000"
runs=3
other=
while [ $# -gt 0 ]; do
    case $1 in
        --disk) disk=$2; shift 2 ;;
        --tmpfs) tmpfs=$2; shift 2 ;;
        --counts) counts=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --compare) other=$(realpath "$2"); shift 2 ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done

dir=${QUORLIN_BUILD_DIR:-build}
[ -f "$dir/CMakeCache.txt" ] || cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" -j "${QUORLIN_JOBS:-$(nproc)}" --target quorlin emulated_device_state >/dev/null
quorlin=$(realpath "$dir/cli/quorlin")
state_dir=$(mktemp -d)
"$dir/tests/app/emulated_device_state" "$state_dir/device.state" initialized
echo 1234 > "$state_dir/pin"

# Each run starts with nothing of the earlier ones left to write back (quorlin syncs its
# results once at the end; cp and tar do not sync at all).
millis() {
    local start end
    rm -rf "$work/copy" "$work/sealed" "$work/tree.tar.enc"
    sync
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    echo $(( (end - start) / 1000000 ))
}
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

work=
cleanup() { rm -rf "$state_dir" ${work:+"$work"}; }
trap cleanup EXIT

run_place() {
    local place=$1 label=$2 n
    [ -d "$place" ] || { echo "$label: $place is not a folder, left out"; return; }
    for n in $counts; do
        work=$(mktemp -d "$place/bench-small-files-XXXXXX")
        mkdir "$work/tree"
        # Files in folders of 100, as a tree of documents would be.
        local i
        for ((i = 0; i < n; i++)); do
            [ $((i % 100)) -eq 0 ] && mkdir -p "$work/tree/d$((i / 100))"
            head -c 4096 /dev/urandom > "$work/tree/d$((i / 100))/f$i"
        done
        sync
        copy() { cp -r "$work/tree" "$work/copy"; }
        tar_openssl() {
            tar cf - -C "$work" tree | openssl enc -aes-256-ctr -K "$(printf '%064d' 7)" \
                -iv "$(printf '%032d' 3)" -out "$work/tree.tar.enc"
        }
        encrypt() { seal "$quorlin"; }
        encrypt_other() { seal "$other"; }
        seal() {
            "$1" --emulate="$state_dir/device.state" --pin-fd 3 encrypt -r -o "$work/sealed" "$work/tree" \
                3<"$state_dir/pin"
        }
        local r
        : > "$work/other-times"
        for ((r = 0; r < runs; r++)); do
            millis copy >> "$work/cp-times"
            millis tar_openssl >> "$work/tar-times"
            millis encrypt >> "$work/quorlin-times"
            [ -z "$other" ] || millis encrypt_other >> "$work/other-times"
        done
        local made
        made=$(find "$work/sealed" -type f -name '*.crypt' | wc -l)
        if [ "$made" -ne "$n" ]; then
            echo "quorlin encrypt -r made $made containers of $n" >&2
            exit 1
        fi
        local c t q
        c=$(median < "$work/cp-times")
        t=$(median < "$work/tar-times")
        q=$(median < "$work/quorlin-times")
        echo "$label, $n files of 4 KiB (median of $runs): quorlin ${q} ms ($(awk -v q="$q" -v n="$n" \
            'BEGIN { printf "%.0f", q * 1000 / n }') us a file), cp -r ${c} ms (ratio $(ratio "$q" "$c"))," \
             "tar|openssl ${t} ms (ratio $(ratio "$q" "$t"))"
        if [ -n "$other" ]; then
            local o
            o=$(median < "$work/other-times")
            echo "  compared: $other ${o} ms ($(awk -v q="$o" -v n="$n" 'BEGIN { printf "%.0f", q * 1000 / n }')" \
                 "us a file), ratio cp -r $(ratio "$o" "$c"), ratio tar|openssl $(ratio "$o" "$t")"
        fi
        rm -rf "$work"
        work=
    done
}

run_place "$disk" "disk ($disk)"
run_place "$tmpfs" "tmpfs ($tmpfs)"
