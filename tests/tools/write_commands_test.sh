#!/usr/bin/env bash
# The zantiff tool's writing commands end to end: PNG pages in and out again must keep their pixels;
# copies keep pages and metadata.
# Usage: write_commands_test.sh ZANTIFF SAMPLE MAKE_INPUTS (libtiff's tools on the PATH)
. "$(dirname "$0")/common.sh"
sample=$2
make_inputs=$3
# libtiff's tiffcp copies TIFF $1 without failing or complaining.
libtiff_reads() { tiffcp "$1" "$work/check.tif" 2>"$work/err" && [ ! -s "$work/err" ] || fail "$1: libtiff: $(head -3 "$work/err")"; }
"$tool" decode "$sample" --page 1 -o "$work/rgb.png"
"$tool" decode "$sample" --page 2 -o "$work/palette.png"
# Lossless encodings give back the same PNG, page by page.
for compression in none packbits lzw deflate; do
  "$tool" encode "$work/rgb.png" "$work/palette.png" -o "$work/$compression.tif" --compression "$compression" --dpi 300
  [ "$(pages "$work/$compression.tif")" = 2 ] || fail "$compression: pages"
  lists "$work/$compression.tif" "Resolution: 300, 300 pixels/inch"
  decodes_as "$work/rgb.png" "$work/$compression.tif" --page 1
  decodes_as "$work/palette.png" "$work/$compression.tif" --page 2
done
# Bilevel noise codes longer than it is: Group 3 and 4 pages of several strips still decode, with
# libtiff's tools too, and copies keep the bilevel compression (PackBits, which the writer has not
# for bilevel pages, is said to become G4).
"$make_inputs" noise 1000 700 "$work/noise.tif"
"$tool" decode "$work/noise.tif" -o "$work/noise.png"
for compression in g3 g4; do
  "$tool" encode "$work/noise.png" "$work/noise.png" -o "$work/noise-$compression.tif" --compression "$compression"
  libtiff_reads "$work/noise-$compression.tif"
  decodes_as "$work/noise.png" "$work/noise-$compression.tif" --page 1
  decodes_as "$work/noise.png" "$work/noise-$compression.tif" --page 2
done
tiffcp -c packbits "$work/noise.tif" "$work/noise-packbits.tif"
tiffcp "$sample,0" "$work/noise-g4.tif,0" "$work/mixed.tif"
expect 0 copy "$work/mixed.tif" -o "$work/mixed-copy.tif"
libtiff_reads "$work/mixed-copy.tif"
decodes_as "$work/noise.png" "$work/mixed-copy.tif" --page 2
lists "$work/mixed-copy.tif" "Compression Scheme: CCITT Group 4"
expect 0 copy "$work/noise-packbits.tif" -o "$work/packbits-copy.tif"
grep -q "no packbits compression for this page; written as g4" "$work/err" || fail "copy: the change is not said"
# Predictor, one-call frame and JPEG encodings: their tags, and the pixels of the lossless ones.
"$tool" encode "$work/rgb.png" -o "$work/predictor.tif" --compression lzw --predictor
lists "$work/predictor.tif" "Predictor: horizontal"
decodes_as "$work/rgb.png" "$work/predictor.tif"
"$tool" encode "$work/rgb.png" -o "$work/frame.tif" --frame
lists "$work/frame.tif" "Compression Scheme: PackBits"
decodes_as "$work/rgb.png" "$work/frame.tif"
"$tool" encode "$work/rgb.png" -o "$work/jpeg.tif" --compression jpeg
lists "$work/jpeg.tif" "Compression Scheme: JPEG"
# A JPEG stream taken from a page and stored again comes back byte for byte, and keeps its pixels;
# added to an existing file, the other pages stay.
"$tool" jpeg "$work/jpeg.tif" -o "$work/page.jpg"
expect 0 wrap "$work/page.jpg" -o "$work/wrapped.tif" --dpi 150
lists "$work/wrapped.tif" "Resolution: 150, 150 pixels/inch"
"$tool" jpeg "$work/wrapped.tif" -o - | cmp -s - "$work/page.jpg" || fail "wrap: stream changed"
expect 0 wrap "$work/page.jpg" -o "$work/lzw.tif" --append
[ "$(pages "$work/lzw.tif")" = 3 ] || fail "wrap --append: pages"
decodes_as "$work/rgb.png" "$work/lzw.tif" --page 1
refused "JPEG" wrap "$work/rgb.png" -o "$work/x.tif"  # not a JPEG: the reader's reason
# A Group 4 stream stored again decodes to the same pixels (the page made with libtiff's tools:
# dithered, and relabelled min-is-white).
tiffcp "$sample,0" "$work/first.tif"
tiff2bw "$work/first.tif" "$work/grey.tif"
tiffdither -c g4 "$work/grey.tif" "$work/g4.tif"
tiffset -s 262 0 "$work/g4.tif"
"$tool" g4 "$work/g4.tif" -o "$work/page.g4"
set -- $(tiffinfo "$work/g4.tif" 2>/dev/null | sed -n 's/.*Image Width: \([0-9]*\) Image Length: \([0-9]*\).*/\1 \2/p')
"$tool" wrap-g4 "$work/page.g4" --width "$1" --height "$2" --white-is-zero -o "$work/rewrapped.tif"
"$tool" decode "$work/g4.tif" -o "$work/a.png"
decodes_as "$work/a.png" "$work/rewrapped.tif"
# A copy keeps every page and the description of the first.
"$tool" copy "$sample" -o "$work/copy.tif" --compression lzw
[ "$(pages "$sample")" = "$(pages "$work/copy.tif")" ] || fail "copy: pages"
"$tool" info "$sample" --json | grep -A1 '"ImageDescription"' >"$work/a"
"$tool" info "$work/copy.tif" --json | grep -A1 '"ImageDescription"' >"$work/b" || true
same "$work/a" "$work/b" "copy: description"
expect 1 encode "$work/missing.png" -o "$work/x.tif"
[ -s "$work/err" ] || fail "no message for a missing input"
echo "write commands: ok"
