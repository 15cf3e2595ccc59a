#!/usr/bin/env bash
# The zantiff tool never destroys a user's file, and keeps to Unix habits: an output that is an
# input is refused before anything is opened, a failed command leaves the destination as it was and
# no partial output, "-" is standard input or output, usage errors exit with 64.
# Usage: files_and_habits_test.sh ZANTIFF SAMPLE (libtiff's tools on the PATH)
# shellcheck disable=SC2086 # the commands of the tables are split into words
. "$(dirname "$0")/common.sh"
sample=$2
cp "$sample" "$work/a.tif"
cp "$sample" "$work/keep.tif"
ln -s a.tif "$work/link.tif"
"$tool" decode "$sample" -o "$work/rgb.png"
# An output that is one of the inputs, under any name, is refused and the file stays whole.
for command in "extract $work/a.tif 2 -o $work/a.tif" "extract $work/link.tif 2 -o $work/a.tif" \
               "extract $work/a.tif 2 -o $work/link.tif" "copy $work/a.tif -o $work/a.tif" \
               "decode $work/a.tif -o $work/link.tif" "encode $work/rgb.png $work/a.tif -o $work/a.tif"; do
  refused "is the same file as the input" $command
done
same "$work/a.tif" "$work/keep.tif" "an input was changed"
[ -L "$work/link.tif" ] || fail "the link was replaced"
# A failed command leaves an existing destination as it was, and a new one not at all; a read-only
# destination is refused.
for command in "extract $work/a.tif 9" "encode $work/rgb.png $work/missing.png" "wrap $work/rgb.png"; do
  cp "$work/keep.tif" "$work/existing.tif"
  expect 1 $command -o "$work/existing.tif"
  same "$work/existing.tif" "$work/keep.tif" "zantiff $command changed its destination"
  expect 1 $command -o "$work/new.tif"
  [ ! -e "$work/new.tif" ] || fail "zantiff $command left a file"
done
expect 1 append "$work/existing.tif" "$work/rgb.png"
same "$work/existing.tif" "$work/keep.tif" "a failed append changed its destination"
chmod a-w "$work/existing.tif"
refused "read-only" extract "$work/a.tif" 2 -o "$work/existing.tif"
same "$work/existing.tif" "$work/keep.tif" "a read-only destination was changed"
chmod u+w "$work/existing.tif"
ls -A "$work" | grep -q "zantiff-" && fail "a temporary file was left behind"
# A file appended to itself gets its pages twice.
expect 0 append "$work/existing.tif" "$work/existing.tif"
[ "$(pages "$work/existing.tif")" = 6 ] || fail "a file appended to itself"
# Standard input and output.
expect 0 extract "$work/a.tif" 2 -o "$work/two.tif"
"$tool" extract - 2 -o - <"$work/a.tif" | cmp -s - "$work/two.tif" || fail "extract through pipes differs"
"$tool" info - <"$work/a.tif" | grep -q "^pages: *3" || fail "info of standard input"
"$tool" decode - --page 1 -o - <"$work/a.tif" | cmp -s - "$work/rgb.png" || fail "decode through pipes differs"
"$tool" encode - -o - <"$work/rgb.png" >"$work/piped.tif"
decodes_as "$work/rgb.png" "$work/piped.tif"
"$tool" jpeg "$work/a.tif" -o - >/dev/null 2>&1 && fail "an LZW page passed as JPEG to standard output"
# Folders of a split prefix are made; pages are counted from 1.
expect 0 split "$work/a.tif" -o "$work/new/folder/page"
[ -f "$work/new/folder/page0003.tif" ] || fail "split did not make its folder"
for command in "info $work/a.tif --page 0" "info $work/a.tif --page -1" "extract $work/a.tif 0 -o $work/x.tif" \
               "decode $work/a.tif --page 0 -o $work/x.png" "encode --nonsense -o $work/x.tif" "extract $work/a.tif" \
               "encode $work/rgb.png -o $work/x.tif --compression zip"; do
  expect 64 $command
done
[ ! -e "$work/x.tif" ] || fail "a usage error left a file"
# Messages name the file and page, and say what the page has.
tiffcp -c none "$work/a.tif,2" "$work/p2.tif"
tiffset -s 258 32 "$work/p2.tif" 2>/dev/null || true
refused "p2.tif, page 1: error: Only supports .* (the page has 32 bits per sample)" decode "$work/p2.tif" -o "$work/deep.png"
echo "files and habits: ok"
