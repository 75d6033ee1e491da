#!/usr/bin/env bash
# ARKIV's start and its two whole runs of the speed goals, for two or more builds side by
# side in one run (the mean elapsed time of N runs, best of several rounds), the rounds interleaved
# so that a change in the machine's load falls on every build alike:
#   arkiv --version beside /bin/true;
#   ARKIV over a folder of 1,981 files beside `ls -l` of it into a file;
#   ARKIV /S over a zip of 1,500 DOS files (made by zip) beside `unzip -l` of it.
# Usage: bench/start_builds.sh [-r N] [-k ROUNDS] ARKIV_BINARY...
# Needs zip, unzip and bc. Leaves nothing behind.
set -euo pipefail
repeats=30
rounds=3
while getopts r:k: option; do
    case "$option" in
    r) repeats="$OPTARG" ;;
    k) rounds="$OPTARG" ;;
    *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || { echo "usage: $0 [-r N] [-k ROUNDS] ARKIV_BINARY..." >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/arkiv-builds-XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/a" "$work/b" "$work/zip" "$work/out"
for ((i = 0; i < 1981; ++i)); do
    : >"$work/b/F$((1000000 + (i * 7919) % 9000000)).TXT"
done
for ((i = 0; i < 1500; ++i)); do
    head -c $((i % 97 * 11)) /dev/zero | tr '\0' z >"$work/zip/F$i.TXT"
done
(cd "$work/zip" && zip -q -X ../files.zip ./*.TXT)
printf 'b\r\003 N' >"$work/keys.folder"
printf 'A\r\003 N' >"$work/keys.zip"

# The mean elapsed milliseconds of $repeats runs of the command, its input and output as
# given (one warm-up run first).
measure() {
    local input="$1" output="$2" start end n
    shift 2
    "$@" <"$input" >"$output" 2>/dev/null || true
    start=$(date +%s%N)
    for ((n = 0; n < repeats; ++n)); do "$@" <"$input" >"$output" 2>/dev/null || true; done
    end=$(date +%s%N)
    echo "scale=2; ($end - $start) / $repeats / 1000000" | bc
}

declare -A sum
for ((round = 1; round <= rounds; ++round)); do
    for binary in "$@"; do
        sum["$binary version"]+=" $(measure /dev/null /dev/null "$binary" --version)"
        # The settings exported in the substitution's own subshell: no env program between.
        sum["$binary folder"]+=" $(export ZDOS_A="$work/a" ZDOS_B="$work/b" ZDOS_CURRENT=A TZ=UTC
            measure "$work/keys.folder" /dev/null "$binary")"
        sum["$binary zip"]+=" $(export ZDOS_A="$work/files.zip" ZDOS_C="$work/out" ZDOS_CURRENT=C TZ=UTC
            measure "$work/keys.zip" /dev/null "$binary" /S)"
    done
    sum["true"]+=" $(measure /dev/null /dev/null /bin/true)"
    sum["ls"]+=" $(measure /dev/null "$work/ls.out" ls -l "$work/b")"
    sum["unzip"]+=" $(measure /dev/null /dev/null unzip -l "$work/files.zip")"
done

best() { tr ' ' '\n' <<<"$1" | grep . | sort -n | head -1; }
echo "Machine: $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg); $(uname -sr); $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "Best of $rounds rounds of $repeats runs each (mean ms per run)."
echo
echo "| build | --version | /bin/true | folder of 1,981 | ls -l | / ls -l | zip of 1,500 | unzip -l | / unzip -l |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
t=$(best "${sum[true]}") l=$(best "${sum[ls]}") u=$(best "${sum[unzip]}")
for binary in "$@"; do
    v=$(best "${sum[$binary version]}") f=$(best "${sum[$binary folder]}") z=$(best "${sum[$binary zip]}")
    printf '| %s | %s | %s | %s | %s | %.2f | %s | %s | %.2f |\n' "$binary" "$v" "$t" "$f" "$l" \
        "$(echo "$f / $l" | bc -l)" "$z" "$u" "$(echo "$z / $u" | bc -l)"
done
