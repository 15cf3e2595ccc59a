#!/usr/bin/env bash
# The zantiff tool's reading commands end to end on the project's sample.
# Usage: read_commands_test.sh ZANTIFF SAMPLE CORPUS
. "$(dirname "$0")/common.sh"
sample=$2
corpus=$3
expect 0 info "$sample"
grep -q "^pages: *3" "$work/out" || fail "page count"
grep -q "imageType: *RGB" "$work/out" || fail "first page type"
expect 0 info "$sample" --page 2 --json
grep -q '"imageType": "palette"' "$work/out" || fail "JSON of page 2"
grep -q '"name": "ImageDescription"' "$work/out" || fail "metadata in JSON"
"$tool" decode "$sample" --page 1 -o "$work/p1.png"
"$tool" decode "$sample" --page 3 -o "$work/p3.png"
head -c 8 "$work/p1.png" | od -An -c | grep -q "P   N   G" || fail "page 1 is no PNG"
# 16-bit grey: PNG colour type 0 and bit depth 16 at bytes 24-25 of the header.
[ "$(od -An -tu1 -j24 -N2 "$work/p3.png" | tr -s ' ')" = " 16 0" ] || fail "page 3 is no 16-bit grey PNG"
# The whole page in one call gives the same pixels as its lines.
decodes_as "$work/p1.png" "$sample" --page 1 --frame
decodes_as "$work/p3.png" "$sample" --page 3 --frame
# Pages of other compressions cannot be passed through: a reason, a failing status and no file.
refused "cannot be passed through as JPEG" jpeg "$sample" --page 1 -o "$work/p1.jpg"
[ ! -e "$work/p1.jpg" ] || fail "a refused JPEG left a file"
expect 1 g4 "$sample" --page 1 -o "$work/p1.g4"
# The first page fed in pieces (from a file, and through a pipe) gives the same lines; a cut stream
# says how far it got and fails.
decodes_as "$work/p1.png" "$sample" --stream
cat "$sample" | decodes_as "$work/p1.png" - --stream --chunk 7
head -c 5000 "$sample" | refused "the input ended after" decode --stream - -o "$work/cut.png"
# Separate planes of YCbCr come as RGB lines, in pieces as well.
planar="$corpus/libtiff.net/flower-ycbcr-separate-08.tif"
if [ -f "$planar" ]; then
  "$tool" decode "$planar" -o "$work/planar.png"
  decodes_as "$work/planar.png" "$planar" --stream --chunk 333
fi
# Texts that are not UTF-8 (Latin-1 is common) are transcoded for JSON.
cp "$sample" "$work/latin1.tif"
tiffset -s 270 "$(printf 'caf\351')" "$work/latin1.tif"
expect 0 info "$work/latin1.tif" --json
grep -q "\"imageDescription\": \"café\"" "$work/out" || fail "the description is not transcoded"
refused "Unable to access target page." info "$sample" --page 9
echo "read commands: ok"
