# shellcheck shell=bash
# Set-up shared by the tool scripts, sourced first: strict mode, the tool binary ($1), a work folder
# that goes at exit, and checks that stop the script with their reason.
set -euo pipefail
tool=$1
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
pages() { tiffinfo "$1" 2>/dev/null | grep -c "^TIFF Directory" || true; }  # as libtiff counts them
same() { cmp -s "$1" "$2" || fail "$3"; }  # the same bytes, or fail with reason $3
# Runs the tool expecting exit status $1 (the rest are its arguments); its output lands in
# $work/out, its messages in $work/err.
expect() {
  local want=$1 got=0; shift
  "$tool" "$@" >"$work/out" 2>"$work/err" || got=$?
  [ "$got" = "$want" ] || fail "zantiff $* exited with $got, not $want: $(cat "$work/err")"
}
# Runs the tool expecting it to fail (status 1) with a message matching $1.
refused() {
  local message=$1; shift
  expect 1 "$@"
  grep -q -- "$message" "$work/err" || fail "zantiff $*: no message \"$message\" in: $(cat "$work/err")"
}
# libtiff's listing of TIFF $1 has a line matching each further pattern.
lists() { local f=$1 p; shift; for p; do tiffinfo "$f" 2>/dev/null | grep -q -- "$p" || fail "$f: tiffinfo lists no \"$p\""; done; }
# TIFF $2, decoded with the further decode arguments, gives the same PNG as $1.
decodes_as() {
  local png=$1 tiff=$2; shift 2
  "$tool" decode "$tiff" "$@" -o "$work/back.png"
  same "$work/back.png" "$png" "$tiff $* does not decode as $png"
}
