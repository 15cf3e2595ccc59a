#!/usr/bin/env bash
# The zantiff tool never destroys a user's file, and keeps to Unix habits:
# an output that is an input is refused before anything is opened, a
# failed command leaves the destination as it was and no partial output,
# "-" is standard input or output, usage errors exit with 64.
# Usage: files_and_habits_test.sh ZANTIFF SAMPLE (libtiff's tools on the PATH)
set -euo pipefail
tool=$1
sample=$2
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
pages() { tiffinfo "$1" 2>/dev/null | grep -c "^TIFF Directory" || true; }
# Runs the tool expecting status $1; the rest are its arguments.
expect() {
  local want=$1 got=0
  shift
  "$tool" "$@" >"$work/out" 2>"$work/err" || got=$?
  [ "$got" = "$want" ] || fail "zantiff $* exited with $got, not $want: $(cat "$work/err")"
}

cp "$sample" "$work/a.tif"
cp "$sample" "$work/keep.tif"
ln -s a.tif "$work/link.tif"
"$tool" decode "$sample" -o "$work/rgb.png"

# An output that is one of the inputs, under any name, is refused and the
# file stays whole.
expect 1 extract "$work/a.tif" 2 -o "$work/a.tif"
expect 1 extract "$work/link.tif" 2 -o "$work/a.tif"
expect 1 extract "$work/a.tif" 2 -o "$work/link.tif"
expect 1 copy "$work/a.tif" -o "$work/a.tif"
expect 1 decode "$work/a.tif" -o "$work/link.tif"
expect 1 encode "$work/rgb.png" "$work/a.tif" -o "$work/a.tif"
grep -q "is the same file as the input" "$work/err" || fail "no reason for an output that is an input"
cmp -s "$work/a.tif" "$work/keep.tif" || fail "an input was changed"
[ -L "$work/link.tif" ] || fail "the link was replaced"

# A failed command leaves an existing destination as it was, and a new one
# not at all; a read-only destination is refused.
cp "$work/keep.tif" "$work/existing.tif"
expect 1 extract "$work/a.tif" 9 -o "$work/existing.tif"
cmp -s "$work/existing.tif" "$work/keep.tif" || fail "a failed extraction changed its destination"
expect 1 extract "$work/a.tif" 9 -o "$work/new.tif"
[ ! -e "$work/new.tif" ] || fail "a failed extraction left a file"
chmod a-w "$work/existing.tif"
expect 1 extract "$work/a.tif" 2 -o "$work/existing.tif"
grep -q "read-only" "$work/err" || fail "no reason for a read-only destination"
cmp -s "$work/existing.tif" "$work/keep.tif" || fail "a read-only destination was changed"
chmod u+w "$work/existing.tif"
expect 1 encode "$work/rgb.png" "$work/missing.png" -o "$work/existing.tif"
cmp -s "$work/existing.tif" "$work/keep.tif" || fail "a failed encode changed its destination"
expect 1 encode "$work/rgb.png" "$work/missing.png" -o "$work/partial.tif"
[ ! -e "$work/partial.tif" ] || fail "a failed encode left a partial file"
expect 1 wrap "$work/rgb.png" -o "$work/wrapped.tif"
[ ! -e "$work/wrapped.tif" ] || fail "a refused wrap left a file"
expect 1 append "$work/existing.tif" "$work/rgb.png"
cmp -s "$work/existing.tif" "$work/keep.tif" || fail "a failed append changed its destination"
ls -A "$work" | grep -q "zantiff-" && fail "a temporary file was left behind"
# A file appended to itself gets its pages twice.
expect 0 append "$work/existing.tif" "$work/existing.tif"
[ "$(pages "$work/existing.tif")" = 6 ] || fail "a file appended to itself"

# Standard input and output.
expect 0 extract "$work/a.tif" 2 -o "$work/two.tif"
"$tool" extract - 2 -o - <"$work/a.tif" >"$work/piped.tif"
cmp -s "$work/piped.tif" "$work/two.tif" || fail "extract through pipes differs"
"$tool" info - <"$work/a.tif" | grep -q "^pages: *3" || fail "info of standard input"
"$tool" decode - --page 1 -o - <"$work/a.tif" >"$work/piped.png"
cmp -s "$work/piped.png" "$work/rgb.png" || fail "decode through pipes differs"
"$tool" encode - -o - <"$work/rgb.png" >"$work/piped-encoded.tif"
"$tool" decode "$work/piped-encoded.tif" -o "$work/back.png"
cmp -s "$work/back.png" "$work/rgb.png" || fail "encode through pipes differs"
"$tool" jpeg "$work/a.tif" -o - >/dev/null 2>&1 && fail "an LZW page passed as JPEG to standard output"

# Folders of a split prefix are made; pages are counted from 1.
expect 0 split "$work/a.tif" -o "$work/new/folder/page"
[ -f "$work/new/folder/page0003.tif" ] || fail "split did not make its folder"
for command in "info $work/a.tif --page 0" "info $work/a.tif --page -1" "extract $work/a.tif 0 -o $work/x.tif" \
               "decode $work/a.tif --page 0 -o $work/x.png" "encode --nonsense -o $work/x.tif" "extract $work/a.tif" \
               "encode $work/rgb.png -o $work/x.tif --compression zip"; do
  # shellcheck disable=SC2086
  expect 64 $command
done
[ ! -e "$work/x.tif" ] || fail "a usage error left a file"

# Messages name the file and page, and say what the page has.
tiffcp -c none "$work/a.tif,2" "$work/p2.tif"
tiffset -s 258 32 "$work/p2.tif" 2>/dev/null || true
if "$tool" decode "$work/p2.tif" -o "$work/deep.png" 2>"$work/err"; then fail "32-bit page decoded"; fi
grep -q "p2.tif, page 1: error: Only supports .* (the page has 32 bits per sample)" "$work/err" ||
  fail "the message names no file, page or depth: $(cat "$work/err")"
echo "files and habits: ok"
