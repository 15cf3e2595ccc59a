#!/usr/bin/env bash
# The zantiff tool's page commands end to end, checked with libtiff's tiffinfo.
# Usage: page_commands_test.sh ZANTIFF MAKE_INPUTS
. "$(dirname "$0")/common.sh"
make_inputs=$2
"$make_inputs" multipage "$work/multi.tif"
[ "$(pages "$work/multi.tif")" -eq 200 ] || fail "input has not 200 pages"
expect 0 split "$work/multi.tif" -o "$work/page"
[ -f "$work/page0200.tif" ] && [ ! -f "$work/page0201.tif" ] || fail "split did not write 200 files"
[ "$(pages "$work/page0007.tif")" -eq 1 ] || fail "a split page is not a one-page TIFF"
"$tool" extract "$work/multi.tif" 3 -o "$work/three.tif"
same "$work/three.tif" "$work/page0003.tif" "extract and split differ for page 3"
refused "Specified page beyond" extract "$work/multi.tif" 201 -o "$work/none.tif"
[ ! -e "$work/none.tif" ] || fail "a failed extraction left its file"
cp "$work/page0001.tif" "$work/joined.tif"
"$tool" append "$work/joined.tif" "$work/page0002.tif" "$work/three.tif"
[ "$(pages "$work/joined.tif")" -eq 3 ] || fail "append did not give 3 pages"
"$tool" set-tags "$work/three.tif" ImageDescription="set by the tool" 282=150 PageNumber=1,3
lists "$work/three.tif" "ImageDescription: set by the tool" "Resolution: 150" "Page Number: 1-3"
expect 1 set-tags "$work/three.tif" NoSuchTag=1
# Several files at once (for batch jobs): each described or split, and the status names the files
# that failed.
expect 0 split "$work/three.tif" "$work/joined.tif" -o "$work/many_"
[ -f "$work/many_three_0001.tif" ] && [ -f "$work/many_joined_0003.tif" ] || fail "split of several files"
refused "info failed for 1 of 3 file(s): $work/missing.tif" info "$work/three.tif" "$work/missing.tif" "$work/joined.tif" --json
[ "$(grep -c '^{"file":' "$work/out")" = 2 ] || fail "info: not one line a file"
echo "page commands: ok"
