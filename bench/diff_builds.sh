#!/usr/bin/env bash
# Checks that FOLIOS prints the same bytes as an older commit does: builds the older
# commit (from `git archive`, in a temporary folder) and the current tree (build-bench),
# generates the benchmark's texts and the mixed-bytes text (make_texts), prints every
# text under each set of controls with both builds and compares the printer files. Then
# the same for ARKIV's listings: both builds catalogue the texts as a folder and packed
# by the archivers (zip, 7z, tar in its forms, a gzipped tar, LZH), on a FAT image and on
# an ISO image, and the listing files and console output are compared.
# Not run by CI (a few minutes on two cores at 40 MB).
# Usage: bench/diff_builds.sh [older commit, default main] [megabytes, default 40]
set -euo pipefail
cd "$(dirname "$0")/.."

old="${1:-main}"
megabytes="${2:-40}"
build="build-bench"
work="$(mktemp -d "${TMPDIR:-/tmp}/folios-diff-XXXXXX")"
trap 'rm -rf "$work"' EXIT

git archive "$old" | tar -x -C "$work" --one-top-level=old
cmake -S "$work/old" -B "$work/old/build" -DCMAKE_BUILD_TYPE=Release -DZDOS_TESTS=OFF -DZDOS_BENCH=OFF >/dev/null
cmake --build "$work/old/build" -j2 --target folios arkiv >/dev/null
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZDOS_TESTS=OFF -DZDOS_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target folios arkiv make_texts >/dev/null

mkdir -p "$work/c"
"$build/make_texts" "$work/c" "$megabytes" >/dev/null

controls=("" "/nln" "/nf" "/pf66:80" "/pf60:40" "/nln /pf60:40" "/pf60:95" "/pf60:97" "/pf60:17" "/pf60:9"
          "/pf60:8" "/pf60:1" "/pf60:0" "/nln /pf60:8" "/pf5:30" "/pf60:250" "/pf60:65535" "/rl1000:90000"
          "/rp200:3000")
failed=0
runs=0
for text in "$work"/c/*.TXT "*.TXT"; do
    name="$(basename "$text")"
    for control in "${controls[@]}"; do
        for which in old new; do
            binary="$work/old/build/folios"
            [ "$which" = new ] && binary="$build/folios"
            rm -f "$work/$which.prn"
            # shellcheck disable=SC2086  # the controls are separate words
            ZDOS_C="$work/c" ZDOS_CURRENT=C ZDOS_PRN="$work/$which.prn" TZ=UTC \
                "$binary" $control "$name" >"$work/$which.out" 2>&1
        done
        runs=$((runs + 1))
        if ! cmp -s "$work/old.prn" "$work/new.prn" || ! cmp -s "$work/old.out" "$work/new.out"; then
            echo "DIFFERENT: $name with '$control'"
            failed=1
        fi
    done
done
# ARKIV over the same texts in every kind of drive: the generated texts cut into members.
mkdir -p "$work/m"
for i in $(seq 0 199); do head -c $((200 + i * 37 % 2600)) "$work/c/BIG.TXT" | tail -c $((100 + i * 13 % 700)) > "$work/m/F$i.TXT"; done
cp "$work/c/MIXED.TXT" "$work/m/MIXED.TXT" 2>/dev/null || true
(
    cd "$work/m"
    zip -q -X ../m.zip ./*.TXT
    7zz a -bd -bso0 ../m.7z ./*.TXT
    tar --format=ustar -cf ../ustar.tar ./*.TXT
    tar --format=gnu -cf ../gnu.tar ./*.TXT
    tar --format=pax -cf ../pax.tar ./*.TXT
    tar -czf ../m.tgz ./*.TXT
    JAVA_TOOL_OPTIONS=-XX:-UsePerfData jlha a ../m.lzh ./*.TXT >/dev/null 2>&1
    mkfs.fat -C ../m.img 1440 >/dev/null
    mcopy -i ../m.img $(ls | head -150) ::/
    genisoimage -quiet -o ../m.iso .
) >/dev/null
for input in "$work/m" "$work"/m.zip "$work"/m.7z "$work"/*.tar "$work"/m.tgz "$work"/m.lzh "$work"/m.img "$work"/m.iso; do
    for which in old new; do
        binary="$work/old/build/arkiv"
        [ "$which" = new ] && binary="$build/arkiv"
        rm -rf "$work/out-$which" && mkdir "$work/out-$which"
        printf 'A\r\003 N' | ZDOS_A="$input" ZDOS_C="$work/out-$which" ZDOS_CURRENT=C TZ=UTC \
            "$binary" /S >"$work/$which.out" 2>&1
    done
    runs=$((runs + 1))
    if [ -z "$(ls "$work/out-new")" ]; then
        echo "NO LISTING: arkiv over $(basename "$input")"
        failed=1
    elif ! diff -r "$work/out-old" "$work/out-new" >/dev/null || ! cmp -s "$work/old.out" "$work/new.out"; then
        echo "DIFFERENT: arkiv over $(basename "$input")"
        failed=1
    fi
done
if [ "$failed" = 0 ]; then
    echo "same bytes: $runs runs (FOLIOS and ARKIV), $megabytes MB texts, $old against $(git rev-parse --short HEAD) (and its uncommitted changes)"
fi
exit "$failed"
