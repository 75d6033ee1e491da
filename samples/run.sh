#!/usr/bin/env bash
# Installs the Debian packages the programs need when missing, builds both programs
# (alone, into build-samples/: no test or benchmark library is needed), prints the sample texts with FOLIOS (into a printer file, and again into a PDF
# whose first page pdftoppm draws as page.png, the README's picture), draws the sample
# printer capture with zdos-print (escp-page.png, the README's other picture) and catalogues the
# two sample disks with ARKIV. Everything they write lands in one fresh output folder (or $1).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$(mktemp -d /tmp/zdos-sample.XXXXXX)}"
mkdir -p "$out"
build="$root/build-samples"
"$root/.ci/setup" programs   # the build's packages, when missing
cmake -S "$root" -B "$build" -DZDOS_TESTS=OFF -DZDOS_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target folios arkiv zdos-print >/dev/null

echo "== FOLIOS: *.TXT of samples/texts on drive C:, printer $out/PRN.TXT"
ZDOS_C="$root/samples/texts" ZDOS_CURRENT=C ZDOS_PRN="$out/PRN.TXT" "$build/folios" '*.TXT'

echo "== FOLIOS into a PDF: the same printout as $out/listing.pdf, its page 1 drawn as $out/page.png"
ZDOS_C="$root/samples/texts" ZDOS_CURRENT=C ZDOS_PRN="$out/listing.pdf" "$build/folios" '*.TXT' >/dev/null
if command -v pdftoppm >/dev/null; then
  pdftoppm -png -r 60 -f 1 -l 1 -singlefile "$out/listing.pdf" "$out/page"
else
  echo "(no pdftoppm: install poppler-utils for the picture)"
fi

echo "== zdos-print: the capture samples/captures/sales.prn as $out/sales.pdf, drawn as $out/escp-page.png"
"$build/zdos-print" "$root/samples/captures/sales.prn" -o "$out/sales.pdf"
if command -v pdftoppm >/dev/null; then
  pdftoppm -png -r 50 -f 1 -l 1 -singlefile "$out/sales.pdf" "$out/escp-page"
fi

echo "== ARKIV /S: disks B: and D:, listing on drive A: ($out), keys from samples/disks/keys"
ZDOS_A="$out" ZDOS_B="$root/samples/disks/disk1" ZDOS_D="$root/samples/disks/disk2" ZDOS_CURRENT=A \
    "$build/arkiv" /S < "$root/samples/disks/keys" | sed 's/\x1bE//g' | tr -d '\r'
echo
echo "== $out/ARKIV01.DAT"
tr -d '\r\032' < "$out/ARKIV01.DAT"
echo "== $out/PRN.TXT: $(wc -c < "$out/PRN.TXT") bytes, $(tr -cd '\f' < "$out/PRN.TXT" | wc -c) form feeds"
